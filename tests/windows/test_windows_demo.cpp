// The demo shield on Windows: its screen opens on the demo's data and its live view takes the
// events the demo's stream sends while it is shown (the stream's timer, the demo client and the
// screen's session, all on the Windows event loop).
#include <QTest>

#include "demo/demo.h"
#include "sessions/session_registry.h"
#include "shield_fakes.h"
#include "ui/kit/kit.h"
#include "ui/shield/shield_screen.h"
#include "ui/shield/shield_views.h"

using namespace Ost;
using namespace shieldfakes;

class TestWindowsDemo : public QObject {
    Q_OBJECT

    std::shared_ptr<MemoryStore> m_secure = std::make_shared<MemoryStore>();
    ShieldStore m_store{m_secure};

private Q_SLOTS:
    void initTestCase() { initThemeFixed(Brightness::Light); }

    void liveViewRuns()
    {
        SessionRegistry sessions;  // the demo pairing gets the demo client
        ShieldScreen screen(sessions, demoShield(), m_store, 3);
        screen.resize(700, 800);
        screen.show();
        auto *live = qobject_cast<LiveView *>(screen.currentView());
        QVERIFY(live);
        QTRY_VERIFY(!screen.events().isEmpty());  // the demo's recent events
        QTRY_VERIFY_WITH_TIMEOUT(live->list()->rowCount() > 0, 10000);
        const int before = screen.events().size();
        // The demo's stream sends one more every few seconds: it reaches the top of the list.
        QTRY_VERIFY_WITH_TIMEOUT(screen.events().size() > before, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(live->list()->rowCount(), screen.events().size(), 10000);
        QCOMPARE(live->list()->events().first().title(), screen.events().first().title());
    }
};

QTEST_MAIN(TestWindowsDemo)
#include "test_windows_demo.moc"
