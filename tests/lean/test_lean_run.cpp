// The program as a user starts it (start-up, the home screen, then the demo shield screen), with
// a check of what it has loaded: a run that moves no secret and talks to no server maps neither
// the crypto library nor QtNetwork, which together cost megabytes and milliseconds at every start.
// Then the crypto library and the network client are asked for, as the first secret and the first
// server would, and must arrive and work.
// Linked with the program's library alone: the test fixtures link OpenSSL, which would hide a fault.
#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include "base/errors.h"
#include "demo/demo.h"
#include "net/transport.h"
#include "platform/crypto_library.h"
#include "platform/secret_transfer.h"
#include "ui/app_main.h"
#include "ui/app_root.h"
#include "ui/home/home_screen.h"

namespace {

int g_failures = 0;

void check(bool ok, const char *what)
{
    std::fprintf(ok ? stdout : stderr, "%s: %s\n", ok ? "PASS" : "FAIL", what);
    if (!ok)
        ++g_failures;
}

bool mapped(const char *library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = maps.readAll();
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray file = line.mid(line.lastIndexOf('/') + 1);
        if (file.startsWith(library))
            return true;
    }
    return false;
}

OstrevaneApp *root()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *app = qobject_cast<OstrevaneApp *>(w))
            return app;
    return nullptr;
}

bool homeShown()
{
    OstrevaneApp *app = root();
    HomeScreen *home = app ? app->findChild<HomeScreen *>() : nullptr;
    return home && home->body() != HomeScreen::Body::Loading;
}

void finish()
{
    std::raise(SIGTERM);  // ends the run the way a session logout does
}

void onDemoShown()
{
    check(!mapped("libcrypto.so"), "the demo shield screen maps no crypto library");
    check(!mapped("libQt6Network.so"), "the demo shield screen maps no QtNetwork");
    check(!mapped("libZXing.so") && !mapped("libapp-qr.so"), "the demo shield screen maps no QR reader");
    check(!mapped("libQt6Multimedia.so"), "the demo shield screen maps no Qt Multimedia");
    try {
        const CryptoLibrary &crypto = cryptoLibrary();
        unsigned char bytes[16] = {};
        check(crypto.RAND_bytes(bytes, int(sizeof bytes)) == 1, "the crypto library, once asked for, works");
        check(&cryptoLibrary() == &crypto, "asking again gives the library already loaded");
        // A key pair as the keyring's session makes one: it keeps the group's prime in a static,
        // freed through the library as the run ends, so the library must outlive it.
        const SecretTransfer transfer;
        check(transfer.publicKey().size() == 128, "a key pair is made through the loaded library");
    } catch (const AppError &error) {
        std::fprintf(stderr, "crypto library: %s\n", qPrintable(error.message()));
        check(false, "the crypto library loads when asked for");
    }
    check(mapped("libcrypto.so"), "the crypto library is mapped once asked for");
    // The first client of a server loads the network module, and QtNetwork with it.
    const std::unique_ptr<Transport> transport = newNetworkTransport();
    check(transport != nullptr, "a network transport is made on demand");
    check(mapped("libQt6Network.so"), "QtNetwork is mapped once a network client is made");
    transport->close();
    finish();
}

void waitForHome(int triesLeft)
{
    if (homeShown()) {
        check(!mapped("libcrypto.so"), "start-up to the home screen maps no crypto library");
        check(!mapped("libQt6Network.so"), "start-up to the home screen maps no QtNetwork");
        check(!mapped("libZXing.so") && !mapped("libapp-qr.so"), "start-up to the home screen maps no QR reader");
        check(!mapped("libQt6Multimedia.so"), "start-up to the home screen maps no Qt Multimedia");
        openShield(demoShield(), root()->store(), root()->sessions(), 0);
        QTimer::singleShot(3000, qApp, onDemoShown);  // the screen's first loads and pulses
        return;
    }
    if (triesLeft == 0) {
        check(false, "the home screen shows within 20 s");
        finish();
        return;
    }
    QTimer::singleShot(20, qApp, [triesLeft] { waitForHome(triesLeft - 1); });
}

void install()
{
    QTimer::singleShot(0, qApp, [] { waitForHome(1000); });
}

}  // namespace
Q_COREAPP_STARTUP_FUNCTION(install)

int main(int argc, char **argv)
{
    qputenv("DUNMAREL_INSTANCE", "lean-run");
    const int status = runApp(argc, argv);
    check(status == 0, "the run ends with status 0");
    return g_failures == 0 ? 0 : 1;
}
