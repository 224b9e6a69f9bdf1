#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QRandomGenerator>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "net/transport.h"
#include "store/shield_store.h"

// Demo mode: a built-in shield whose requests are answered inside the process from shipped data.

// The demo origin. Its host lies under the reserved .invalid domain, so no real request can
// ever reach it.
QString demoOrigin();

// The built-in demo pairing.
Shield demoShield();

// True when `url` parses and its host is the demo origin's host (any scheme, port, path).
bool isDemoUrl(const QString &url);

// Shared demo state: the asset cache (timestamps shifted so the data looks current), the demo
// bans and the alert preferences. One per process: changes survive closing and reopening the
// demo shield, not a restart.
class DemoData {
public:
    // Reads an asset's bytes by bare name ("events.json"); throws AppError when it is missing.
    using Loader = std::function<QByteArray(const QString &name)>;
    using Clock = std::function<QDateTime()>;  // now, in UTC

    explicit DemoData(Loader loader, Clock clock = {});

    static DemoData &instance();  // the process-wide one, over the application's resources
    static QByteArray resourceLoader(const QString &name);  // ":/assets/demo/" + name

    // The asset's text, cached; ".json" assets have every quoted timestamp moved by shift().
    // Throws AppError for a missing asset (nothing is cached then, so a later read retries).
    QByteArray raw(const QString &name);
    // raw() decoded; throws FormatError when it is not JSON.
    QJsonValue json(const QString &name);

    // (now - 180 s) - the latest timestamp of events.json, computed once; zero without any.
    std::chrono::milliseconds shift();

    // The first three actors that are not fingerprints get a six-hour automatic ban, once.
    // Throws when actors.json cannot be read; it is then tried again on the next call.
    void seedBans();

    const QJsonArray &bans() const { return m_bans; }
    void setBans(QJsonArray bans) { m_bans = std::move(bans); }
    const QJsonObject &prefs() const { return m_prefs; }
    void setPrefs(QJsonObject prefs) { m_prefs = std::move(prefs); }

    QDateTime now() const;
    const Clock &clock() const { return m_clock; }

private:
    Loader m_loader;
    Clock m_clock;
    QHash<QString, QByteArray> m_cache;
    QJsonArray m_bans;
    QJsonObject m_prefs;
    bool m_seeded = false;
    std::optional<std::chrono::milliseconds> m_shift;
};

// The latest quoted ISO-8601 UTC timestamp ("2025-03-01T10:00:00Z", fraction optional) in `text`.
// The zero time (year 1 or earlier) means "no time" and is never a timestamp here.
std::optional<QDateTime> latestTimestamp(const QByteArray &text);

// `text` with every quoted ISO-8601 UTC timestamp moved by `shift`, rewritten in UTC with
// milliseconds and quoted again. Zero times and impossible dates stay as written.
QByteArray shiftTimestamps(const QByteArray &text, std::chrono::milliseconds shift);

// UTC ISO-8601 text with milliseconds, as the demo writes every instant it makes.
QString demoIso(const QDateTime &time);

class DemoStreamReply;

// The demo shield's HTTP client: answers every request from DemoData, on the next event-loop
// turn, never inside start().
class DemoClient final : public Transport {
public:
    explicit DemoClient(DemoData &data,
                        std::chrono::milliseconds streamInterval = std::chrono::seconds(7));
    ~DemoClient() override;  // closes every stream still open

    std::unique_ptr<HttpReply> start(const HttpRequest &request, bool streaming = false) override;
    void close() override;

    int openStreams() const;  // streams whose timer still runs or is about to start

private:
    std::unique_ptr<HttpReply> answer(const HttpRequest &request, bool streaming);
    std::unique_ptr<HttpReply> openStream(bool streaming);

    DemoData &m_data;
    std::chrono::milliseconds m_interval;
    QRandomGenerator m_random;
    QList<QPointer<DemoStreamReply>> m_streams;
    bool m_closed = false;
};

// A demo transport over the process-wide demo data.
std::unique_ptr<Transport> newDemoTransport();
