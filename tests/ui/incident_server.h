/*
 * A test fills the table of RegisterServer, gives its api to the code under test and later reads
 * back what was requested. The table is looked up when a request arrives, so changing an answer
 * during a test affects the next request to that route. Shell supplies a page stack for screens to
 * open in, answerDialog() clicks through their dialogs, and the JSON builders produce bodies for
 * setJson().
 */
#pragma once

// A shield's incident register over the loopback HTTPS server: each route answers what the
// test set (status, body, delay) and every request is kept.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStackedWidget>

#include <chrono>
#include <memory>

#include "https_server.h"
#include "shield/shield_api.h"
#include "ui/kit/buttons.h"
#include "ui/kit/feedback.h"
#include "ui/navigation.h"

namespace incidentfixture {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

struct Answer {
    int status = 200;
    QByteArray body;
    std::chrono::milliseconds delay{0};
    bool json = true;
};

class RegisterServer {
public:
    // The handler captures this, so the object must stay where it was built: a copy or move would
    // leave the server calling the old one.
    RegisterServer()
        : server([this](testnet::Exchange &ex) { answer(ex); }),
          api(std::make_shared<ShieldApi>(server.base(), QStringLiteral("key-1")))
    {
    }

    // `route` is "METHOD /path" (the query left out).
    void set(const QByteArray &route, Answer a) { answers[route] = std::move(a); }
    void setJson(const QByteArray &route, const QJsonObject &o, std::chrono::milliseconds delay = 0ms)
    {
        // Replaces the whole entry: a delay set earlier for the route is dropped unless it is
        // given again.
        answers[route] = Answer{200, QJsonDocument(o).toJson(QJsonDocument::Compact), delay, true};
    }
    // Requests that change something (not a GET).
    QList<testnet::ReceivedRequest> changes() const
    {
        QList<testnet::ReceivedRequest> out;
        for (const auto &r : server.requests())
            if (r.method != "GET")
                out.append(r);
        return out;
    }
    int count(const QByteArray &route) const
    {
        int n = 0;
        for (const auto &r : server.requests())
            if (r.method + ' ' + r.path() == route)
                ++n;
        return n;
    }

    // Declared before api, whose constructor takes server.base(); members are built in declaration
    // order.
    testnet::HttpsServer server;
    std::shared_ptr<ShieldApi> api;
    QMap<QByteArray, Answer> answers;

private:
    void answer(testnet::Exchange &ex)
    {
        const QByteArray route = ex.request().method + ' ' + ex.request().path();
        // value() returns a copy and adds nothing to the table, so a route that was not set gets a
        // JSON 404.
        const Answer a = answers.value(route, Answer{404, R"({"error":"not found"})"});
        // A delayed send runs after this method has returned: the answer is therefore captured by
        // copy, while ex is held by reference and must live until then.
        auto send = [&ex, a] {
            if (a.json)
                ex.json(a.status, a.body);
            else
                ex.respond(a.status, a.body, {{"Content-Type", "text/plain"}});
        };
        if (a.delay.count() > 0)
            ex.after(a.delay, send);
        else
            send();
    }
};

// A window with the page stack and the messenger, as the shell has them.
struct Shell {
    // Order matters: home becomes a child of stack yet is also a member, so it has to be destroyed
    // first, which reverse member order ensures. Were stack to go first, it would delete home
    // itself.
    QStackedWidget stack;
    QWidget home;
    bool homeAdded = (stack.addWidget(&home), true);  // the first page, before the navigator
    Navigator nav{&stack};
    Messenger messenger{&stack};
    Shell()
    {
        stack.resize(900, 800);
        stack.show();
    }
    ~Shell()
    {
        // Closes pages from the top down to depth 1 while nav and stack still exist, since members
        // are destroyed after this body.
        while (nav.depth() > 1)
            nav.close(nav.top());
    }
    QString snackText() const
    {
        auto *bar = Ost::currentSnackBar(&stack);
        return bar && !bar->isClosing() ? bar->text() : QString();
    }
};

inline QJsonObject incidentJson(const QString &id, const QString &status, const QJsonObject &extra = {})
{
    QJsonObject o{{"id", id}, {"title", "Incident " + id}, {"status", status}, {"severity", "minor"},
                  {"detected_at", "2026-03-20T08:00:00Z"}};
    // insert() overwrites, so an extra severity of major replaces the minor above.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

inline QJsonObject registerJson(const QJsonArray &incidents, bool enabled = true)
{
    return QJsonObject{{"enabled", enabled}, {"auto", true}, {"incidents", incidents},
                       {"integrity", QJsonObject{{"ok", true}, {"entries", 42}}}};
}

// Clicks the action `label` of the dialog on top of `window`.
inline bool answerDialog(QWidget *window, const QString &label)
{
    const QList<Ost::Overlay *> open = Ost::Overlay::openIn(window);
    if (open.isEmpty())
        return false;
    for (auto *b : open.last()->findChildren<Ost::Button *>()) {
        if (b->text() == label) {
            b->click();
            return true;
        }
    }
    return false;
}

// An open incident with its four notices (the first sent, the second late), a note and a rule.
inline QJsonObject withNotices()
{
    // Detection stays at 08:00 from incidentJson(), so the first notice went out after four hours,
    // six before it was due. The late mark is plain data, not computed from the due time.
    return incidentJson(u"INC-7"_s, u"open"_s,
                        {{"notices", QJsonArray{QJsonObject{{"stage", "notice"}, {"due", "2026-03-20T18:00:00Z"},
                                                            {"sent_at", "2026-03-20T12:00:00Z"}, {"sent_by", "ostrevane"}},
                                                QJsonObject{{"stage", "declaration"}, {"due", "2026-03-21T20:00:00Z"},
                                                            {"late", true}},
                                                QJsonObject{{"stage", "detailed_report"}, {"due", "2026-03-24T18:00:00Z"}},
                                                QJsonObject{{"stage", "post_incident"}, {"due", "2026-04-23T18:00:00Z"}}}},
                         {"notes", QJsonArray{QJsonObject{{"time", "2026-03-20T09:00:00Z"}, {"by", "ostrevane"},
                                                          {"text", "Appel du prestataire"}}}},
                         {"rules", QJsonObject{{"waf.sqli", 12}}},
                         {"events", 14},
                         {"unblocked", 2},
                         {"opened_by", "ostrevane"}});
}

}  // namespace incidentfixture
