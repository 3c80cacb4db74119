#pragma once
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

// The secure key store of the cloud account: the cloud key, the E2EE parameters and the E2EE
// key. The application's store is the system keyring (Secret Service through QtKeychain);
// tests install the in-memory store. Failures (no keyring running) are KivelError with the
// keyring's own message.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0; // nullopt when absent
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;

    static std::shared_ptr<SecretStore> instance(); // the keyring store unless one was set
    static void setInstance(std::shared_ptr<SecretStore> store);
};

// Each call answers or fails within `deadline`: a keyring that never answers (a service that
// took the bus name and hangs, a prompt nobody answers) fails the call with that cause.
class KeychainSecretStore : public SecretStore {
public:
    static constexpr std::chrono::milliseconds kDeadline{30000};
    explicit KeychainSecretStore(QString service = QStringLiteral("Kivel"), std::chrono::milliseconds deadline = kDeadline)
        : service_(std::move(service)), deadline_(deadline)
    {
    }
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString service_;
    std::chrono::milliseconds deadline_;
};

class MemorySecretStore : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QHash<QString, QString> values;
};
