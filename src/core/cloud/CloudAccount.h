#pragma once
#include "core/cloud/SecretStore.h"
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

// The account side of the cloud service page: the address allow-list, the account check,
// the E2EE password (key derivation and its records in the secure store), the reset and
// the clear-all request, and the text tool of the encryption test tab.
class CloudAccount : public QObject {
    Q_OBJECT
public:
    explicit CloudAccount(std::shared_ptr<SecretStore> store = SecretStore::instance(), QObject* parent = nullptr);

    // The service's domains and their subdomains over https, or a loopback address.
    static bool isAllowedCloudUrl(const QString& url);
    static QStringList allowedDomains();

    // A cloud key in a scanned text: query parameters, a query string, a JSON object, else the
    // whole text trimmed.
    static QString extractCloudKey(const QString& scanned);

    // The E2EE password file: the name it is offered under ("kivel_e2ee_password_<ms>.txt"),
    // and the write, which puts the password alone at `path` (a place the user picked, never a
    // temporary folder), readable by the owner only (0600, also when the file existed).
    // Throws KivelError.
    static QString passwordFileName();
    static void writePasswordFile(const QString& path, const QString& password);

    // What a request to the service gave: on failure, why (the status and what the service
    // said, or the network's message), in a form for the user.
    struct Answer {
        std::optional<Json> account; // GET /api/me: the account object, when the service gave one
        QString failure;             // "" on success
        bool ok() const { return failure.isEmpty(); }
    };
    // GET /api/me; success is a JSON object with an `id`.
    QCoro::Task<Answer> fetchUserInfo(QString baseUrl, QString cloudKey);
    // DELETE /api/messages/clear-all; success is any 2xx.
    QCoro::Task<Answer> clearAll(QString baseUrl, QString cloudKey);

    // Derives the key from the password (as typed) and stores e2ee_params and e2ee_key. The
    // salt comes from the user id when a cloud key is stored, else it is random.
    QCoro::Task<void> saveE2eePassword(QString password, QString userId);
    QCoro::Task<void> resetE2eePassword();
    // Whether usable parameters are stored; parameters of the retired cloud-key salt are deleted.
    QCoro::Task<bool> loadE2eeState(bool* retired = nullptr);

    struct ToolResult {
        bool ok = false;
        QString text;   // the result, or the error message
        bool noPassword = false; // refused because no E2EE password is set
    };
    // The encryption test tab. A nonce typed by the user is used with a throwaway key only,
    // never with the stored key: a repeated GCM nonce under the real key would expose it.
    QCoro::Task<ToolResult> testEncrypt(QString input, QString nonceField);
    QCoro::Task<ToolResult> testDecrypt(QString input, QString nonceField);

private:
    QCoro::Task<std::optional<QByteArray>> storedKey();
    std::shared_ptr<SecretStore> store_;
};
