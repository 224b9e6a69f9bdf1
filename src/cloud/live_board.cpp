/*
 * Folds the events of the live feed into memory: rows newest first, per-tick series and
 * per-application histories. apply() sends each event to the handler for its kind. An attack adds
 * a row at once and counts as pending until the next tick, which writes it into the attempts
 * series together with that tick's skipped attempts. An action only changes rows already held, so
 * one that comes before its attack leaves no trace.
 */
#include "cloud/live_board.h"

#include <QSet>

#include <algorithm>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Applications the board keeps a history for. An account has a handful; a feed naming
// thousands is broken, and its idle histories are let go first.
constexpr qsizetype kMaxApps = 500;

void push(std::deque<qint64> &series, qint64 value, qsizetype limit)
{
    series.push_back(value);
    while (qsizetype(series.size()) > limit)
        series.pop_front();
}

} // namespace

// ---- LiveRow

LiveRow::LiveRow(LiveAttack attack, qint64 atMs)
    : m_app(attack.app()),
      m_host(attack.host()),
      m_ip(attack.ip()),
      m_atMs(atMs),
      m_enforced(attack.enforced())
{
    // Done last, since the fields above read from `attack`. m_attack is the first member declared,
    // so moving into it in the initializer list would empty the event before they read it.
    m_attack.emplace(std::move(attack));
}

LiveRow::LiveRow(qint64 count, QString app, QString host, qint64 atMs)
    : m_count(count), m_app(std::move(app)), m_host(std::move(host)), m_atMs(atMs)
{
}

QString LiveRow::outcome() const
{
    // Tested first, so an action cannot override it: a row with enforced false and a stored
    // "blocked" still shows "observed".
    if (m_attack && !m_enforced)
        return u"observed"_s;
    if (m_outcome)
        return *m_outcome;
    if (m_attack)
        return u"noted"_s;
    return QString();
}

// ---- LiveBoard

LiveBoard::LiveBoard(Clock now) : m_now(std::move(now)) {}

qint64 LiveBoard::nowMs() const
{
    return m_now ? m_now().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

bool LiveBoard::apply(const LiveEvent &event)
{
    switch (event.kind()) {
    case LiveEvent::Kind::Tick: return tick(static_cast<const LiveTick &>(event));
    case LiveEvent::Kind::Attack: return attack(static_cast<const LiveAttack &>(event));
    case LiveEvent::Kind::Action: return action(static_cast<const LiveAction &>(event));
    case LiveEvent::Kind::Hello:
    case LiveEvent::Kind::Notice:
    case LiveEvent::Kind::Status: break;
    }
    return false;
}

void LiveBoard::clear()
{
    m_rows.clear();
    m_requests.clear();
    m_blocked.clear();
    m_attempts.clear();
    m_history.clear();
    // m_total and m_serials are left out; restarting the serials would give a new row the number
    // of an old one.
    m_pending = 0;
}

void LiveBoard::insert(LiveRow row)
{
    row.m_serial = ++m_serials;
    m_rows.push_front(std::move(row));
    while (qsizetype(m_rows.size()) > kRows)
        m_rows.pop_back();
}

bool LiveBoard::tick(const LiveTick &tick)
{
    const QList<LiveTickApp> apps = tick.apps();
    std::optional<qint64> atMs;
    if (const auto s = tick.atSeconds())
        atMs = *s * 1000;
    qint64 sum = 0;
    for (const LiveTickApp &app : apps) {
        const qint64 skipped = app.skipped();
        // Negative counts are dropped as well, so sum stays at zero or above and max - sum cannot
        // overflow.
        if (skipped <= 0)
            continue;
        // The clock is read at most once, so all rows of a tick without a time share the same one.
        if (!atMs)
            atMs = nowMs();
        insert(LiveRow(skipped, app.id(), app.host(), *atMs));
        // Saturating: a feed sending absurd counts must not wrap the totals around.
        sum = skipped > std::numeric_limits<qint64>::max() - sum ? std::numeric_limits<qint64>::max()
                                                                 : sum + skipped;
    }
    const auto add = [](qint64 a, qint64 b) {
        return b > 0 && a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max()
                                                                   : a + b;
    };
    // Only sum is added, because attack() has already counted its attacks in the total. The
    // attempts series gets both: 2 pending attacks and 3 skipped attempts push 5 there and add 3
    // here.
    m_total = add(m_total, sum);
    push(m_requests, tick.requests(), kSeries);
    push(m_blocked, tick.blocked(), kSeries);
    push(m_attempts, add(m_pending, sum), kSeries);
    m_pending = 0;

    QSet<QString> mentioned;
    mentioned.reserve(apps.size());
    for (const LiveTickApp &app : apps) {
        const QString id = app.id();
        push(m_history[id], app.requests(), kHistory);
        mentioned.insert(id);
    }
    // Applications the tick left out get a 0, so a history holding just a 7 is all zeros after
    // five such ticks and can be dropped below.
    for (auto it = m_history.begin(); it != m_history.end(); ++it) {
        if (!mentioned.contains(it.key()))
            push(it.value(), 0, kHistory);
    }
    if (m_history.size() > kMaxApps) {
        m_history.removeIf([](const auto &entry) {
            const auto &h = entry.value();
            return std::all_of(h.begin(), h.end(), [](qint64 v) { return v == 0; });
        });
    }
    // Still too many: now even histories with traffic go, unless this tick named the application.
    if (m_history.size() > kMaxApps)
        m_history.removeIf([&](const auto &entry) { return !mentioned.contains(entry.key()); });
    return false;
}

bool LiveBoard::attack(const LiveAttack &attack)
{
    ++m_pending;
    if (m_total < std::numeric_limits<qint64>::max())
        ++m_total;
    const auto s = attack.atSeconds();
    insert(LiveRow(attack, s ? *s * 1000 : nowMs()));
    return true;
}

bool LiveBoard::action(const LiveAction &action)
{
    const QString ip = action.ip();
    // An empty address would match the rows whose own m_ip is empty.
    if (ip.isEmpty())
        return false;
    const QString app = action.app();
    const QString outcome = action.outcome();
    // Every matching row changes, not just the newest; an empty app matches the address in all
    // applications.
    for (LiveRow &row : m_rows) {
        if (!row.m_attack || row.m_ip != ip)
            continue;
        if (app.isEmpty() || row.m_app == app)
            row.m_outcome = outcome;
    }
    return false;
}

QList<qint64> LiveBoard::history(const QString &app) const
{
    const auto it = m_history.constFind(app);
    if (it == m_history.cend())
        return {};
    return QList<qint64>(it->begin(), it->end());
}

QList<QString> LiveBoard::historyApps() const
{
    QList<QString> ids = m_history.keys();
    // QHash gives its keys in no fixed order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

qint64 LiveBoard::attempts60() const
{
    qint64 sum = 0;
    for (qint64 v : m_attempts)
        sum = v > 0 && sum > std::numeric_limits<qint64>::max() - v ? std::numeric_limits<qint64>::max()
                                                                    : sum + v;
    return sum;
}

QList<qint64> LiveBoard::series(const std::deque<qint64> &values)
{
    QList<qint64> out;
    out.reserve(kSeries);
    for (qsizetype i = qsizetype(values.size()); i < kSeries; ++i)
        out.append(0);
    out.append(QList<qint64>(values.begin(), values.end()));
    return out;
}

double LiveBoard::average(const std::deque<qint64> &values)
{
    if (values.empty())
        return 0;
    // With just 2 and 4 held, n is 2 and the mean is 3.
    const qsizetype n = std::min<qsizetype>(qsizetype(values.size()), 5);
    double sum = 0;
    for (auto it = values.end() - n; it != values.end(); ++it)
        sum += double(*it);
    return sum / double(n);
}
