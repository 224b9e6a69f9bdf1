#pragma once

#include <QList>

#include <memory>

#include "base/app_api.h"
#include "sessions/pairing_overview.h"
#include "ui/kit/feedback.h"

namespace Ost {
class RowList;
class Text;
class TextField;
}
class SwitcherRows;

inline constexpr auto switcherLabel = u"Ouvrir une association";

// Ctrl+K: a panel over the window with a field and the pairings whose label or address holds
// what is typed (case and accents aside), by name. Up and Down (in the field or the list) move
// the chosen row, Enter opens it as a tap on its card would, Escape closes.
class APP_API QuickSwitcher : public Ost::Overlay {
    Q_OBJECT
public:
    QuickSwitcher(QWidget *context, const QList<Shield> &pairings);
    ~QuickSwitcher() override;

    Ost::TextField *field() const { return m_field; }
    Ost::RowList *list() const { return m_list; }
    Ost::Text *emptyText() const { return m_empty; }
    // The pairings listed now, in order, and the chosen one (-1: none).
    QList<Shield> shown() const;
    int current() const;
    // Opens the chosen row (the first when none is): emits chosen() and closes.
    void openCurrent();

Q_SIGNALS:
    void chosen(const Shield &shield);

protected:
    QRect panelRect() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void filter(const QString &query);

    PairingOverview m_overview;
    std::unique_ptr<SwitcherRows> m_rows;
    Ost::TextField *m_field = nullptr;
    Ost::RowList *m_list = nullptr;
    Ost::Text *m_empty = nullptr;
};
