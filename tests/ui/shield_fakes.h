/*
 * rig() builds a ShieldApi over a FakeTransport and keeps a plain pointer to that transport, valid
 * while the api holds it. Each request the client starts becomes a FakeReply: a JSON request gets
 * its head, body and end from the answers table through a zero timer, so nothing arrives until the
 * event loop runs. A stream opened with status 200 gets just its head, and the test then feeds it
 * through streams, for instance with sseEvents(). The remaining helpers build shields, sessions
 * and incidents or search the widget tree.
 */
#pragma once

// Fakes for the shield screen tests: a scripted transport, an in-memory secure store, and small
// helpers to find what a screen shows.

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <memory>

#include "base/errors.h"
#include "net/transport.h"
#include "shield/shield_api.h"
#include "shield/shield_session.h"
#include "store/shield_store.h"
#include "ui/kit/text.h"
#include "ui/shield/shield_screen.h"

namespace shieldfakes {

using namespace std::chrono_literals;

inline QByteArray json(const QJsonValue &v)
{
    // A value that is neither array nor object is written as an empty object, because toObject()
    // returns one for it.
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

// ---- A scripted transport

class FakeReply final : public HttpReply {
public:
    bool headReceived() const override { return m_head; }
    int status() const override { return m_status; }
    QByteArray header(QByteArrayView name) const override
    {
        return name.compare("content-type", Qt::CaseInsensitive) == 0 ? m_type : QByteArray();
    }
    qint64 bytesAvailable() const override { return m_buffer.size(); }
    QByteArray read(qint64 max) override
    {
        const QByteArray out = m_buffer.left(max);
        // Drops what was handed out: after feeding abcdef, read(4) gives abcd and the next read(4)
        // gives ef. Finishing does not clear the buffer, so the rest can still be read.
        m_buffer.remove(0, out.size());
        return out;
    }
    bool isFinished() const override { return m_finished; }
    std::exception_ptr error() const override { return m_error; }
    void abort() override { fail(std::make_exception_ptr(NetworkError(QStringLiteral("closed")))); }

    void head(int status, QByteArray type = "application/json")
    {
        m_head = true;
        m_status = status;
        m_type = std::move(type);
        Q_EMIT changed();
    }
    void feed(const QByteArray &bytes)
    {
        m_buffer += bytes;
        Q_EMIT changed();
    }
    void end()
    {
        // Finishing is final: whichever of end() and fail() comes first decides the result, and
        // later calls to either emit nothing.
        if (m_finished)
            return;
        m_finished = true;
        Q_EMIT changed();
    }
    void fail(std::exception_ptr e)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_error = std::move(e);
        Q_EMIT changed();
    }

private:
    bool m_head = false;
    bool m_finished = false;
    int m_status = 0;
    QByteArray m_type;
    QByteArray m_buffer;
    std::exception_ptr m_error;
};

struct Answer {
    int status = 200;
    QByteArray body;
};

// Answers JSON requests from a table (by path without query; 404 when missing) on the next
// turn; stream requests stay open for the test to drive.
class FakeTransport final : public Transport {
public:
    // Keyed by path alone, so GET and POST on one path share an answer.
    QHash<QString, Answer> answers;
    int streamStatus = 200;
    bool hold = false;  // leave JSON requests unanswered
    // Guarded pointers, because start() gives ownership of the reply to the caller; an entry turns
    // null once that reply is destroyed.
    QList<QPointer<FakeReply>> streams;
    QStringList requests;  // "GET /api/overview"

    std::unique_ptr<HttpReply> start(const HttpRequest &request, bool) override
    {
        auto reply = std::make_unique<FakeReply>();
        const QString path = request.url.path();
        requests << QString::fromLatin1(request.method) + u' ' + path;
        QPointer<FakeReply> r(reply.get());
        if (path == QLatin1String("/api/stream")) {
            streams << r;
            // Read now, not in the timer: a later change of streamStatus affects streams opened
            // after it.
            const int status = streamStatus;
            // The zero delay lets the caller receive the reply and connect to it before the first
            // changed(). With the reply as context, the timer is dropped if the reply is destroyed
            // first.
            QTimer::singleShot(0, reply.get(), [r, status] {
                if (!r)
                    return;
                r->head(status, status == 200 ? "text/event-stream" : "application/json");
                if (status != 200)
                    r->end();
            });
        } else {
            const Answer a = answers.value(path, Answer{404, "{\"error\":\"introuvable\"}"});
            if (hold) {
                // Still listed as open, so close() aborts it and pending() counts it. Clearing
                // hold later does not answer it.
                m_open << r;
                return reply;
            }
            QTimer::singleShot(0, reply.get(), [r, a] {
                if (!r)
                    return;
                r->head(a.status);
                r->feed(a.body);
                r->end();
            });
        }
        m_open << r;
        return reply;
    }
    void close() override
    {
        for (const QPointer<FakeReply> &r : std::as_const(m_open)) {
            if (r)
                r->abort();
        }
    }
    int count(const QString &request) const { return int(requests.count(request)); }
    // Exchanges started and neither finished nor destroyed.
    int pending() const
    {
        int n = 0;
        // The bool adds 0 or 1. Open streams count too: one stream and one held request give 2.
        for (const QPointer<FakeReply> &r : m_open)
            n += r && !r->isFinished();
        return n;
    }

private:
    QList<QPointer<FakeReply>> m_open;
};

// The transport stays reachable from the test while the client owns it.
struct Rig {
    FakeTransport *transport = nullptr;
    std::shared_ptr<ShieldApi> api;
};

inline Rig rig(const QString &url = QStringLiteral("https://shield.example.test"))
{
    auto transport = std::make_unique<FakeTransport>();
    Rig r;
    // Taken before the move below, which leaves the local pointer null.
    r.transport = transport.get();
    r.api = std::make_shared<ShieldApi>(url, QStringLiteral("k"), std::move(transport));
    return r;
}

// A session over the rig's client that is never started: the views load through it.
inline std::shared_ptr<ShieldSession> session(const Rig &r)
{
    return std::make_shared<ShieldSession>(Shield(r.api->url() + QStringLiteral("#dev1"), r.api->url(),
                                                  QStringLiteral("Boutique"), QStringLiteral("inst"),
                                                  QStringLiteral("dev1"), r.api->key()),
                                           r.api);
}

inline QByteArray sseEvents(int from, int count, const QString &country = QStringLiteral("FR"))
{
    QByteArray out;
    // A from of 3 with a count of 2 gives the titles n3 and n4, so a next batch can start at 5
    // without repeats.
    for (int i = from; i < from + count; ++i) {
        const QJsonObject e{{"kind", "signal"},      {"action", "block"},       {"severity", "low"},
                            {"title", QStringLiteral("n%1").arg(i)}, {"country", country}, {"ip", "192.0.2.1"}};
        out += "data: " + json(e) + "\n";
    }
    return out;
}

class MemoryStore final : public SecureKeyValue {
public:
    QHash<QString, QString> values;
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // Tells a missing key (nullopt) from one stored with an empty value.
        if (!values.contains(key))
            co_return std::nullopt;
        co_return values.value(key);
    }
    // Nothing here suspends, and a QCoro task starts when called, so the value is stored before
    // the caller awaits.
    QCoro::Task<void> write(QString key, QString value) override
    {
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override
    {
        values.remove(key);
        co_return;
    }
};

inline Shield plainShield(const QString &url = QStringLiteral("https://shield.example.test"))
{
    return Shield(url + QStringLiteral("#dev1"), url, QStringLiteral("Boutique"), QStringLiteral("inst"),
                  QStringLiteral("dev1"), QStringLiteral("k"));
}

inline ShieldScreenTiming fast()
{
    ShieldScreenTiming t;
    // Retries come quickly, while side and poll are a minute long and do not elapse within a short
    // test.
    t.retry = 60ms;
    t.side = 60'000ms;
    t.poll = 60'000ms;
    return t;
}

// Texts shown by the Text widgets under `root`.
inline QStringList texts(const QWidget *root)
{
    QStringList out;
    for (const Ost::Text *t : root->findChildren<Ost::Text *>()) {
        // isVisibleTo() ignores whether the window itself is shown, so this also works on a window
        // that is still hidden; visibleChild() uses isVisible() and needs the window shown.
        if (t->isVisibleTo(root->window()))
            out << t->text();
    }
    return out;
}

template <class T>
T *visibleChild(const QWidget *root, const QString &name = {})
{
    for (T *w : root->findChildren<T *>(name)) {
        if (w->isVisible())
            return w;
    }
    return nullptr;
}

inline QJsonObject incident(const QString &id, const QString &status, const QJsonArray &notices = {})
{
    return {{"id", id},           {"title", QStringLiteral("Incident ") + id}, {"status", status},
            {"severity", "major"}, {"detected_at", "2025-03-14T02:40:08Z"},   {"notices", notices}};
}

}  // namespace shieldfakes
