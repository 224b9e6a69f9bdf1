#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

#include "cloud/cloud_models.h"
#include "cloud/cloud_project_wording.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/text.h"

// Pieces of the cloud project screen: the origin card, the finding tiles, the country chips,
// and the few text styles they share.

namespace projectui {

Ost::Tint signal(quint32 argb);
// Text that wraps at the width it gets (`maxLines` 0: as many lines as needed).
Ost::Text *line(const QString &text, const Ost::TextStyle &style, QWidget *parent, int maxLines = 0);
Ost::TextStyle prose();
Ost::TextStyle numbers(Ost::TextStyle style);  // tabular digits
Ost::TextStyle address();                      // monospace at 12.5

// Small boxes that wrap onto as many rows as they need, 8 apart.
class ChipFlow : public QWidget {
public:
    static constexpr int gap = 8;
    using QWidget::QWidget;
    void add(QWidget *chip) { m_chips << chip; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override { return {400, place(400, false)}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    int place(int width, bool apply) const;
    QList<QWidget *> m_chips;
};

// A chip that is only read: the text in a stadium with a line border.
Ost::Card *countryChip(const QString &text, QWidget *parent);

}  // namespace projectui

// What sits behind the edge, the customer's domain, the proofs of ownership and the buttons
// that change them.
class ProjectOriginCard : public Ost::Card {
    Q_OBJECT
public:
    ProjectOriginCard(const CloudProject &project, std::function<void(ProjectWording::OriginAction)> onAction,
                      QWidget *parent = nullptr);
    QList<Ost::Button *> buttons() const { return m_buttons; }
    // Every line of the card, in order (for reading back what it says).
    QStringList lines() const;

private:
    QList<Ost::Button *> m_buttons;
};

// One finding of the last security scan.
class ProjectFindingTile : public Ost::Card {
    Q_OBJECT
public:
    explicit ProjectFindingTile(const Finding &finding, QWidget *parent = nullptr);
    Ost::Pill *badge() const { return m_badge; }

private:
    Ost::Pill *m_badge;
};
