#pragma once

#include <QHash>
#include <QList>
#include <QWidget>

#include "base/app_api.h"
#include "sessions/pairing_overview.h"

class QHBoxLayout;

namespace Ost {
class Chip;
class SegmentedButton;
class Text;
class TextField;
}

inline constexpr auto searchLabel = u"Rechercher";
inline constexpr auto searchHint = u"Nom ou adresse";
inline constexpr auto sortLabel = u"Trier par";
inline constexpr auto noMatchText = u"Aucune association ne correspond.";

// The sort segments, in order.
QStringList homeSortLabels();  // "Nom", "Activité", "Ajout"
PairingSort homeSortAt(int index);
int homeSortIndex(PairingSort sort);

// Above the cards when there are many pairings: the line that sums them up, each part a filter
// chip ("3 sous attaque · 2 validations en attente · …"; pressed again, it shows them all), the
// search field and the sort. The screen owns the state; this only shows it and says what the
// user picked.
class APP_API HomeToolbar : public QWidget {
    Q_OBJECT
public:
    explicit HomeToolbar(QWidget *parent = nullptr);

    // The counts to show, with `active` pressed (kept in the line even at 0, so it can be let go).
    void setSummary(const PairingSummary &summary, PairingFilter active);
    // The line as shown: the parts in view joined by " · ", or "Rien à signaler", or nothing.
    QString lineText() const;

    Ost::Chip *part(PairingFilter part) const { return m_parts.value(part); }
    Ost::Text *calmText() const { return m_calm; }
    Ost::TextField *search() const { return m_search; }
    Ost::SegmentedButton *sort() const { return m_sort; }
    void setSort(PairingSort sort);

Q_SIGNALS:
    void filterChosen(PairingFilter filter);  // All: the pressed part let go
    void queryChanged(const QString &query);
    void sortChosen(PairingSort sort);

private:
    QWidget *m_line = nullptr;
    QHash<PairingFilter, Ost::Chip *> m_parts;
    QList<Ost::Text *> m_dots;  // between the parts
    Ost::Text *m_calm = nullptr;
    Ost::TextField *m_search = nullptr;
    Ost::SegmentedButton *m_sort = nullptr;
};
