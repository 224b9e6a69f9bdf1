#include "platform/keychain_store.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>

#include <QCoro/QCoroSignal>

#include <memory>

#include "base/errors.h"
#include "base/timing.h"

namespace {

enum class Outcome { Ok, NotFound, NoStore, Refused, Failed };

struct JobResult {
    Outcome outcome = Outcome::Failed;
    QString message;
    QString text;  // read jobs only
};

// libsecret reports a missing Secret Service as OtherError with the bus daemon's words, and
// a missing session bus with GIO's; neither is NoBackendAvailable.
bool saysNoService(const QString &message)
{
    return message.contains(QLatin1String("not provided by any .service files"))
           || message.contains(QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
           || message.contains(QLatin1String("Cannot autolaunch D-Bus"));
}

Outcome outcomeOf(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::NoError:
        return Outcome::Ok;
    case QKeychain::EntryNotFound:
        return Outcome::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return Outcome::NoStore;
    case QKeychain::AccessDeniedByUser:
        return Outcome::Refused;
    default:
        return saysNoService(job.errorString()) ? Outcome::NoStore : Outcome::Failed;
    }
}

// Runs one job to its end. The job is ours (no auto-delete), so it outlives its signal.
QCoro::Task<JobResult> runJob(std::unique_ptr<QKeychain::Job> job)
{
    job->setAutoDelete(false);
    auto finished = qCoro(job.get(), &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
    JobResult result{outcomeOf(*job), job->errorString(), {}};
    if (result.outcome == Outcome::Ok) {
        if (auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(job.get()))
            result.text = reader->textData();
    }
    co_return result;
}

QCoro::Task<JobResult> readOnce(QString service, QString key)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
    job->setKey(key);
    co_return co_await runJob(std::move(job));
}

QCoro::Task<JobResult> writeOnce(QString service, QString key, QString value)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service);
    job->setKey(key);
    job->setTextData(value);
    co_return co_await runJob(std::move(job));
}

QCoro::Task<JobResult> removeOnce(QString service, QString key)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(service);
    job->setKey(key);
    JobResult result = co_await runJob(std::move(job));
    if (result.outcome == Outcome::NotFound)
        result.outcome = Outcome::Ok;
    co_return result;
}

// A second try can help a keyring that is locked or still starting; a refusal by the user
// is final.
bool worthRetry(Outcome outcome) { return outcome == Outcome::Failed || outcome == Outcome::NoStore; }

PlatformError storeError(const char *action, const QString &key, const JobResult &result)
{
    return PlatformError(QStringLiteral("secure store: cannot %1 \"%2\": %3")
                             .arg(QLatin1String(action), key, result.message));
}

}  // namespace

KeychainStore::KeychainStore(QString service, std::chrono::milliseconds retryDelay)
    : m_service(std::move(service)), m_retryDelay(retryDelay)
{
}

QString KeychainStore::storedKey(const QString &key) const
{
#if defined(Q_OS_WIN)
    // Credential Manager names an entry by its key alone: keep ours apart from other programs'.
    return m_service + QLatin1Char('/') + key;
#else
    return key;
#endif
}

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key)
{
    // Copied, so nothing after a wait reads members.
    const QString service = m_service, stored = storedKey(key);
    const auto delay = m_retryDelay;
    for (int attempt = 0;; ++attempt) {
        const JobResult r = co_await readOnce(service, stored);
        if (r.outcome == Outcome::Ok)
            co_return r.text;
        if (r.outcome == Outcome::NotFound)
            co_return std::nullopt;
        if (attempt > 0 || !worthRetry(r.outcome))
            throw storeError("read", key, r);
        co_await sleepAtLeast(delay);
    }
}

QCoro::Task<void> KeychainStore::write(QString key, QString value)
{
    // The keychain stores UTF-8, where a lone surrogate turns silently into "?": refuse rather
    // than keep something else than what was given.
    if (!value.isValidUtf16())
        throw FormatError(QStringLiteral("secure store: the value of \"%1\" holds a lone surrogate").arg(key));
    // Copied, so nothing after a wait reads members.
    const QString service = m_service, stored = storedKey(key);
    const auto delay = m_retryDelay;
    for (int attempt = 0;; ++attempt) {
        const JobResult r = co_await writeOnce(service, stored, value);
        if (r.outcome == Outcome::Ok)
            co_return;
        if (attempt > 0 || !worthRetry(r.outcome))
            throw storeError("write", key, r);
        co_await sleepAtLeast(delay);
    }
}

QCoro::Task<void> KeychainStore::remove(QString key)
{
    // Copied, so nothing after a wait reads members.
    const QString service = m_service, stored = storedKey(key);
    const auto delay = m_retryDelay;
    for (int attempt = 0;; ++attempt) {
        const JobResult r = co_await removeOnce(service, stored);
        if (r.outcome == Outcome::Ok)
            co_return;
        if (attempt > 0 || !worthRetry(r.outcome))
            throw storeError("delete", key, r);
        co_await sleepAtLeast(delay);
    }
}

QCoro::Task<KeychainStore::Probe> KeychainStore::probe()
{
    // One write is the cheapest question that proves the store both answers and keeps things
    // (a keyring without a usable collection answers reads but refuses writes). The entry is
    // fixed and tiny, so concurrent starts simply write the same value.
    const QString key = storedKey(QStringLiteral("store-check"));
    const QString value = QStringLiteral("ok");
    const QString service = m_service;
    const auto delay = m_retryDelay;
    for (int attempt = 0;; ++attempt) {
        const JobResult r = co_await writeOnce(service, key, value);
        if (r.outcome == Outcome::Ok)
            co_return Probe{Availability::Ready, {}};
        // A keyring started with the session may not own its bus name yet: ask twice.
        if (attempt == 0 && worthRetry(r.outcome)) {
            co_await sleepAtLeast(delay);
            continue;
        }
        co_return Probe{r.outcome == Outcome::NoStore ? Availability::Missing : Availability::Failing,
                        r.message};
    }
}
