// The home screen with many stored pairings (1,000 by default) in a memory store, in a real
// 1280x800 window: from the store's answer to the first frame that shows the cards, the
// overview requests the cards sent by then and after a second, every scroll step of 40 px
// (scrolled, what it queued run, and painted) through the whole grid, each key typed in the
// search field (filtered and painted), the summary line after a session learns something from
// a poll (until it is painted), and the resident memory.
// The pairings' clients answer from memory on the next turn (no server's work is counted).
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <list>
#include <cstdio>

#include "incidents/incident_routes.h"
#include "platform/memory_store.h"
#include "sessions/session_registry.h"
#include "shield_fakes.h"
#include "store/shield_store.h"
#include "ui/home/home_cards.h"
#include "ui/home/home_filter.h"
#include "ui/home/home_screen.h"
#include "ui/kit/fields.h"
#include "ui/kit/theme.h"
#include "ui/navigation.h"

using namespace Qt::StringLiterals;

namespace {

long long statusKb(const char *key)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The store's read waits for the gate.
class Gate : public QObject {
    Q_OBJECT
public:
    bool open = false;
    void release()
    {
        open = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

class HeldStore : public SecureKeyValue {
public:
    explicit HeldStore(QMap<QString, QString> entries) : inner(std::move(entries)) {}
    MemoryStore inner;
    Gate gate;
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (!gate.open)
            co_await qCoro(&gate, &Gate::opened);
        co_return co_await inner.read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override { return inner.write(key, value); }
    QCoro::Task<void> remove(QString key) override { return inner.remove(key); }
};

// Times the first paint pass that draws a card, up to its end.
class FrameWatch : public QObject {
public:
    QElapsedTimer *clock = nullptr;
    qint64 doneNs = -1;
    bool armed = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (armed && doneNs < 0 && event->type() == QEvent::Paint && qobject_cast<HomeCard *>(watched)) {
            armed = false;
            // Runs once the paint pass that holds this card is over.
            QTimer::singleShot(0, this, [this] { doneNs = clock->nsecsElapsed(); });
        }
        return false;
    }
};

double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min<qsizetype>(v.size() - 1, qsizetype(p * double(v.size() - 1) + 0.5))];
}

void spinUntil(const std::function<bool()> &done, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 1000;
    Ost::initThemeFixed(Ost::Brightness::Light);

    QList<Shield> shields;
    for (int i = 0; i < count; ++i) {
        const QString base = u"https://shield-%1.example.test"_s.arg(i);
        shields.append(Shield(base + u"#dev"_s, base, u"Boutique %1"_s.arg(i), u"inst"_s, u"dev"_s, u"key"_s));
    }
    auto backing = std::make_shared<HeldStore>(
        QMap<QString, QString>{{u"shields"_s, QString::fromUtf8(ShieldStore::listText(shields))}});
    ShieldStore store(backing);

    int overviews = 0;
    SessionRegistry::Options options;
    options.transport = [&overviews](const Shield &) -> std::unique_ptr<Transport> {
        auto t = std::make_unique<shieldfakes::FakeTransport>();
        t->answers.insert(u"/api/overview"_s,
                          {200, R"({"requests":1234567,"blocked":3210,"challenged":45,"bans_active":6,"mode":"enforce"})"});
        ++overviews;  // one client per card that fetched
        return t;
    };
    SessionRegistry sessions(options);

    QWidget window;
    window.resize(1280, 800);
    auto *col = new QVBoxLayout(&window);
    col->setContentsMargins(0, 0, 0, 0);
    auto *stack = new QStackedWidget(&window);
    col->addWidget(stack);
    const long long rssStart = statusKb("VmRSS:");
    auto *home = new HomeScreen(store, sessions, false);
    stack->addWidget(home);
    new Navigator(stack, &window);
    new Messenger(&window, &window);
    window.show();
    spinFor(300);  // the spinner's frames, then quiet

    QElapsedTimer clock;
    FrameWatch frames;
    frames.clock = &clock;
    qApp->installEventFilter(&frames);
    bool shown = false;
    QObject::connect(home, &HomeScreen::listShown, &window, [&] { shown = true; });
    const long long rssBefore = statusKb("VmRSS:");
    clock.start();
    frames.armed = true;
    backing->gate.release();
    spinUntil([&] { return frames.doneNs >= 0; });
    const double firstFrameMs = double(frames.doneNs) / 1e6;
    const int fetchedAtFrame = overviews;
    spinFor(1000);
    const int fetchedAfter = overviews;
    const long long rssShown = statusKb("VmRSS:");
    std::printf("%d pairings: store answer to the first frame with cards %.1f ms (list shown: %s)\n", count,
                firstFrameMs, shown ? "yes" : "no");
    std::printf("overview requests: %d at that frame, %d one second later\n", fetchedAtFrame, fetchedAfter);

    // Scrolling: the grid's scroll area, 40 px a step, each step run and painted as one frame.
    QScrollArea *area = nullptr;
    for (QScrollArea *a : home->findChildren<QScrollArea *>())
        if (a->isVisible())
            area = a;
    if (!area) {
        std::printf("no grid shown\n");
        return 1;
    }
    QScrollBar *bar = area->verticalScrollBar();
    QList<double> steps;
    QElapsedTimer step;
    for (int v = bar->minimum(); v < bar->maximum(); v += 40) {
        step.start();
        bar->setValue(v + 40);
        QCoreApplication::processEvents();
        window.repaint();
        steps << double(step.nsecsElapsed()) / 1e6;
    }
    spinFor(500);
    std::printf("scroll steps of 40 px: %lld frames, median %.2f ms, 95th percentile %.2f ms, worst %.2f ms "
                "(budget at 60 fps: 16.7 ms)\n",
                static_cast<long long>(steps.size()), percentile(steps, 0.5), percentile(steps, 0.95),
                percentile(steps, 1.0));
    std::printf("overview requests after scrolling to the end: %d\n", overviews);
    bar->setValue(0);
    spinFor(300);

    // Typing in the search field: each key, its filtering and the frame it gives.
    if (HomeToolbar *toolbar = home->toolbar()) {
        QLineEdit *edit = toolbar->search()->edit();
        edit->setFocus();
        QList<double> keys;
        for (const char c : QByteArray("boutique 99")) {
            step.start();
            QTest::keyClick(edit, c);
            QCoreApplication::processEvents();
            window.repaint();
            keys << double(step.nsecsElapsed()) / 1e6;
        }
        std::printf("typing \"boutique 99\" in the search: %lld keys, median %.2f ms, worst %.2f ms per key, "
                    "%lld cards left\n",
                    static_cast<long long>(keys.size()), percentile(keys, 0.5), percentile(keys, 1.0),
                    static_cast<long long>(home->shownOrder().size()));
        edit->clear();
        spinFor(200);

        // A session learns something (the watcher's poll): until the line says it, painted.
        QList<double> updates;
        std::list<ShieldLease> leases;
        for (int i = 0; i < 20; ++i) {
            leases.push_back(sessions.shield(shields[i], ShieldNeed::loads()));
            const QString before = toolbar->lineText();
            step.start();
            leases.back()->notePoll(std::nullopt, IncidentRegister(QJsonObject{{u"enabled"_s, true}, {u"open"_s, 1}}),
                                    true);
            while (toolbar->lineText() == before)
                QCoreApplication::processEvents();
            window.repaint();
            updates << double(step.nsecsElapsed()) / 1e6;
        }
        std::printf("summary line after a session's news: median %.2f ms, worst %.2f ms (\"%s\")\n",
                    percentile(updates, 0.5), percentile(updates, 1.0), qPrintable(toolbar->lineText()));
    }
    const long long rssEnd = statusKb("VmRSS:");
    std::printf("resident memory: %lld KiB before the screen, %lld KiB before the answer, %lld KiB shown, "
                "%lld KiB after scrolling, peak %lld KiB\n",
                rssStart, rssBefore, rssShown, rssEnd, statusKb("VmHWM:"));
    return 0;
}

#include "bench_home.moc"
