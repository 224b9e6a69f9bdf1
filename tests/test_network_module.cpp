// The network module as the core loads it: on first use only, from the core's own directory,
// once; and a clear error, never a crash, when it is missing or not ours. This test links the
// core alone (no QtNetwork, no test server), so the process maps QtNetwork only if the loader
// brings it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "base/errors.h"
#include "net/network_module.h"
#include "net/transport.h"
#include "shield/shield_api.h"
#include "task_wait.h"

using namespace std::chrono_literals;

namespace {

// Counts what the deferred transport makes and closes.
class CountingTransport final : public Transport {
public:
    explicit CountingTransport(int &closes) : m_closes(closes) {}
    std::unique_ptr<HttpReply> start(const HttpRequest &, bool) override
    {
        return std::make_unique<FailedReply>(std::make_exception_ptr(NetworkError(QStringLiteral("counted"))));
    }
    void close() override { ++m_closes; }

private:
    int &m_closes;
};

QString errorText(const std::unique_ptr<HttpReply> &reply)
{
    try {
        std::rethrow_exception(reply->error());
    } catch (const AppError &error) {
        return error.message();
    } catch (...) {
    }
    return {};
}

#ifdef Q_OS_WIN
constexpr char kAppLibrary[] = "libapp.dll";
#else
constexpr char kAppLibrary[] = "libapp.so";
#endif

bool mapped(const QByteArray &name)
{
#ifdef Q_OS_WIN
    // The core links QtNetwork there (the single-instance pipe): only our module's loading is seen.
    if (name.startsWith("libQt6Network"))
        return false;
    return GetModuleHandleW(reinterpret_cast<const wchar_t *>(QFile::decodeName(name).utf16())) != nullptr;
#endif
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

// The error of the first exchange through `transport`, as the clients meet it.
std::exception_ptr exchangeError(Transport &transport, const QString &url)
{
    HttpRequest request;
    request.url = QUrl(url);
    const std::unique_ptr<HttpReply> reply = transport.start(request);
    try {
        testnet::await(http::readBody(*reply, 5000ms));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

QString moduleErrorText(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const NetworkModuleError &e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("<not a NetworkModuleError: %1>").arg(describeException(std::current_exception()));
    }
    return QStringLiteral("<no error>");
}

// A loopback port that refuses connections: bound, never listening, held for the test.
class RefusingPort {
public:
    RefusingPort()
    {
#ifdef Q_OS_WIN
        WSADATA data;
        m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        using Length = int;
#else
        using Length = socklen_t;
#endif
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Length size = sizeof address;
        if (m_fd != Socket(-1) && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
#ifdef Q_OS_WIN
        if (m_fd != INVALID_SOCKET)
            ::closesocket(m_fd);
        if (m_started)
            WSACleanup();
#else
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }
    int port() const { return m_port; }

private:
#ifdef Q_OS_WIN
    using Socket = SOCKET;
    bool m_started = false;
#else
    using Socket = int;
#endif
    Socket m_fd = Socket(-1);
    int m_port = 0;
};

}  // namespace

class NetworkModuleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unusableModuleGivesAClearErrorWithItsPath_data()
    {
        QTest::addColumn<QByteArray>("content");  // of the file in the module's place
        QTest::addColumn<QString>("why");
        QTest::newRow("missing") << QByteArray() << QStringLiteral("no such file");
        QTest::newRow("not a library") << QByteArray("\x7f" "ELF but not really") << QString();
        QTest::newRow("another build") << QByteArray("foreign") << QStringLiteral("dunmarel_network_transport_v1");
    }
    void unusableModuleGivesAClearErrorWithItsPath()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, why);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(NetworkModule::fileName());
        if (content == "foreign") {
            QVERIFY(QFile::copy(QStringLiteral(DUNMAREL_FOREIGN_MODULE), path));
        } else if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }

        const NetworkModule module = NetworkModule::load(dir.path());
        QVERIFY(!module.loaded());
        QCOMPARE(module.path(), path);
        const QString message = moduleErrorText(module.error());
        QVERIFY2(message.contains(path), qPrintable(message));
        QVERIFY2(message.contains(why), qPrintable(message));

        // A client over it fails each exchange with that error instead of ending the run.
        const std::unique_ptr<Transport> transport = module.newTransport();
        QCOMPARE(moduleErrorText(exchangeError(*transport, QStringLiteral("https://127.0.0.1:1/x"))), message);
        QCOMPARE(moduleErrorText(exchangeError(*transport, QStringLiteral("https://127.0.0.1:1/y"))), message);
    }

    void nothingIsSearched_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::newRow("unknown") << QString();
        QTest::newRow("relative") << QStringLiteral(".");
    }
    void nothingIsSearched()
    {
        QFETCH(QString, directory);
        // Even with a module in the working directory, a directory that is not absolute is refused.
        QTemporaryDir dir;
        QVERIFY(QFile::copy(QDir(NetworkModule::libraryDirectory()).filePath(NetworkModule::fileName()),
                            dir.filePath(NetworkModule::fileName())));
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const NetworkModule module = NetworkModule::load(directory);
        QDir::setCurrent(before);
        QVERIFY(!module.loaded());
        QVERIFY2(moduleErrorText(module.error()).contains(QStringLiteral("unknown")),
                 qPrintable(moduleErrorText(module.error())));
    }

    // Made at the first exchange, once; closed first, it makes nothing and fails as closed.
    void deferredTransportIsMadeAtItsFirstExchange()
    {
        int made = 0, closes = 0;
        const auto maker = [&] {
            ++made;
            return std::make_unique<CountingTransport>(closes);
        };
        DeferredTransport used(maker);
        QCOMPARE(made, 0);
        QCOMPARE(errorText(used.start(HttpRequest{})), QStringLiteral("counted"));
        QCOMPARE(errorText(used.start(HttpRequest{})), QStringLiteral("counted"));
        QCOMPARE(made, 1);
        used.close();
        QCOMPARE(closes, 1);
        QCOMPARE(errorText(used.start(HttpRequest{})), QStringLiteral("client closed"));
        QCOMPARE(made, 1);

        DeferredTransport unused(maker);
        unused.close();
        QCOMPARE(errorText(unused.start(HttpRequest{})), QStringLiteral("client closed"));
        QCOMPARE(made, 1);
        QVERIFY(!unused.made());
    }

    // A shield client that is made and closed without sending anything (a home card gone before
    // its first fetch) loads no network client. Runs before the module is first loaded.
    void shieldClientLoadsNothingBeforeItSends()
    {
        {
            ShieldApi api(QStringLiteral("https://127.0.0.1:9"), QStringLiteral("k"));
            api.close();
            const std::exception_ptr failure = testnet::failure(api.overview());
            QVERIFY(failure);
        }
        QVERIFY2(!mapped("libQt6Network"), "a client that sent nothing loaded the network client");
    }

    void realModuleLoadsOnFirstUseFromTheCoresDirectory()
    {
        const QString directory = NetworkModule::libraryDirectory();
        QVERIFY(QDir::isAbsolutePath(directory));
        QVERIFY(QFile::exists(QDir(directory).filePath(QString::fromLatin1(kAppLibrary))));
        const QByteArray modulePath = QFile::encodeName(QDir(directory).filePath(NetworkModule::fileName()));
        QVERIFY2(!mapped("libQt6Network"), "QtNetwork is mapped before any client exists");
        QVERIFY(!mapped(modulePath));

        const std::unique_ptr<Transport> first = newNetworkTransport();
        const NetworkModule &module = networkModule();
        QVERIFY2(module.loaded(), qPrintable(moduleErrorText(module.error())));
        QCOMPARE(module.path(), QDir(directory).filePath(NetworkModule::fileName()));
#ifndef Q_OS_WIN
        QVERIFY(mapped("libQt6Network"));
#endif
        QVERIFY(mapped(modulePath));
        // Later calls reuse the same load.
        QCOMPARE(&networkModule(), &module);
        const std::unique_ptr<Transport> second = newNetworkTransport();
        QVERIFY(second && second.get() != first.get());

        // Its clients work, and their failures are the core's own types.
        const RefusingPort refusing;
        QVERIFY(refusing.port() > 0);
        const std::exception_ptr refused
            = exchangeError(*second, QStringLiteral("https://127.0.0.1:%1/api/summary").arg(refusing.port()));
        bool network = false, moduleError = false;
        try {
            std::rethrow_exception(refused);
        } catch (const NetworkModuleError &) {
            moduleError = true;
        } catch (const NetworkError &) {
            network = true;
        } catch (...) {
        }
        QVERIFY(network && !moduleError);

        HttpRequest clear;
        clear.url = QUrl(QStringLiteral("http://127.0.0.1:%1/api/summary").arg(refusing.port()));
        clear.headers.emplaceBack("Authorization", "Bearer k");
        const std::unique_ptr<HttpReply> reply = first->start(clear);
        QVERIFY(reply->isFinished());
        QVERIFY_THROWS_EXCEPTION(InsecureAddressError, std::rethrow_exception(reply->error()));
    }
};

QTEST_GUILESS_MAIN(NetworkModuleTest)
#include "test_network_module.moc"
