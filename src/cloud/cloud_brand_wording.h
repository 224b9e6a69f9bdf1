#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "cloud/cloud_models.h"

// Words and choices of the brand-watch section: every rule over the views, checked without a
// window. Texts follow the interface language.
namespace BrandWording {

inline constexpr quint32 red = 0xFFE5484D;
inline constexpr quint32 amber = 0xFFE6A23C;

// Most cards shown, folded and expanded.
inline constexpr int foldedCards = 30;
inline constexpr int expandedCards = 300;

QString heading();
QString riskText(const QString &risk);
// Red for "high", amber for "medium", nothing (the theme's outline colour) otherwise.
std::optional<quint32> riskColor(const QString &risk);
QString changeText(const QString &tokens);
QString secretText(const QString &kind);
// What the finding is, in one line.
QString brandLine(const BrandHit &hit);

// The text of a project on a shared domain.
QString sharedText(const QString &target);
// The status parts, joined by one space.
QString statusLine(const BrandView &view, const QDateTime &now);
// The counts of the last search; nothing before one finished.
std::optional<QString> countsLine(const BrandView &view);
// "Nothing found" when a search finished without any hit.
std::optional<QString> nothingFound(const BrandView &view);
// "Search" is allowed: not busy, no search running, no cool-down ahead.
bool canSearch(const BrandView &view, bool busy, const QDateTime &now);

// Whether a hit shows while folded: not low, not dismissed, not gone.
bool matters(const BrandHit &hit);
// The cards to draw, in server order.
QList<BrandHit> shownHits(const QList<BrandHit> &hits, bool expanded);
// The toggle under the cards, counting every hit a folded list leaves out; nothing when it
// leaves none out.
std::optional<QString> toggleText(const QList<BrandHit> &hits, bool expanded);

// The card of one hit.
bool faded(const BrandHit &hit);
QList<QString> labels(const BrandHit &hit);  // risk word, then the state word when there is one
QString name(const BrandHit &hit);
QString factsLine(const BrandHit &hit, const QDateTime &now);
std::optional<QString> changeLine(const BrandHit &hit, const QDateTime &now);

enum class Action { Watch, Dismiss, Restore, Request };
struct Button {
    Action action;
    QString label;
    QString state;  // sent by a decision; "" for the request
    bool operator==(const Button &) const = default;
};
QList<Button> buttons(const BrandHit &hit);

// The dialog after a request was copied.
QString evidenceTitle(bool leak);
QString evidenceBody(const QString &to);
QString evidenceClipboard(const BrandEvidence &evidence);
QString evidenceLang();
// A failure that is not the service's own message.
QString unreachable();

}  // namespace BrandWording
