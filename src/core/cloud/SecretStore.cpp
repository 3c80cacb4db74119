#include "core/cloud/SecretStore.h"

#include "core/common/KivelError.h"
#include "core/common/SignalWait.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"

#include <QTimer>
#include <qt6keychain/keychain.h>

namespace {
std::shared_ptr<SecretStore>& slot()
{
    static std::shared_ptr<SecretStore> s;
    return s;
}
// Tests never reach the user's keyring: each starts with an empty store of its own.
const bool registered = (TestReset::add([] { slot() = std::make_shared<MemorySecretStore>(); }), true);

QCoro::Task<QKeychain::Job*> run(QKeychain::Job* job)
{
    job->setAutoDelete(false);
    // Started once this coroutine waits, so a job that fails at once is still heard.
    QTimer::singleShot(0, job, [job] { job->start(); });
    co_await SignalWait::next(job, &QKeychain::Job::finished);
    co_return job;
}

[[noreturn]] void fail(QKeychain::Job* job)
{
    const QString msg = tx("Secure key store failed: ", "安全存储失败: ") + job->errorString();
    throw KivelError(msg);
}
} // namespace

std::shared_ptr<SecretStore> SecretStore::instance()
{
    if (!slot()) slot() = std::make_shared<KeychainSecretStore>();
    return slot();
}

void SecretStore::setInstance(std::shared_ptr<SecretStore> store) { slot() = std::move(store); }

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key)
{
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(service_));
    job->setKey(key);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) fail(job.get());
    co_return job->textData();
}

QCoro::Task<void> KeychainSecretStore::write(QString key, QString value)
{
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(service_));
    job->setKey(key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError) fail(job.get());
}

QCoro::Task<void> KeychainSecretStore::remove(QString key)
{
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(service_));
    job->setKey(key);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) fail(job.get());
}

QCoro::Task<std::optional<QString>> MemorySecretStore::read(QString key)
{
    if (!values.contains(key)) co_return std::nullopt;
    co_return values.value(key);
}

QCoro::Task<void> MemorySecretStore::write(QString key, QString value)
{
    values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecretStore::remove(QString key)
{
    values.remove(key);
    co_return;
}
