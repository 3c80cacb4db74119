#pragma once
#include "core/cloud/SecretStore.h"
#include "core/common/Json.h"
#include "core/store/Preferences.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// The client of the cloud sync service. Chat records and message texts leave the device only
// as AES-256-GCM cipher text under the E2EE key; ids, titles, roles, times and deletion flags
// travel in clear. One instance per action: build, init(), test isReady(), call.
// The network operations never raise: a refusal, a transport failure, a time-out or a wrong
// key all give the empty result (false, 0, []).
class CloudSyncService : public QObject {
    Q_OBJECT
public:
    explicit CloudSyncService(std::shared_ptr<SecretStore> store = SecretStore::instance(),
                              Preferences& prefs = Preferences::instance(), QObject* parent = nullptr);
    ~CloudSyncService() override;

    // Reads the base address, the cloud key and the E2EE material afresh. Throws when a store
    // read fails or the stored parameters or key do not decode.
    QCoro::Task<void> init();
    bool isReady() const { return hasClient_ && !key_.isEmpty() && params_.is_object(); }
    bool hasClient() const { return hasClient_; }
    // Why the last network operation gave its empty result ("" after a success): the status
    // or the transport's message, so callers tell a failure from "nothing there".
    QString lastError() const { return lastError_; }

    Json encryptData(const QString& plain) const;
    QString decryptData(const QString& cipher, const QString& nonce, const QString& alg) const;

    QCoro::Task<bool> syncChatMetadata(Json record);
    QCoro::Task<Json> listChats();
    QCoro::Task<bool> checkChatExists(QString chatId);
    QCoro::Task<int> syncMessages(QString chatId, Json messages);
    QCoro::Task<Json> downloadMessages(QString chatId);
    QCoro::Task<Json> downloadUpdatedMessages(QString chatId, QString since);

    // Told of every request before it is sent: the path and the body (null for GET).
    std::function<void(const QString& path, const Json& body)> requestObserver;

    // Why a request to the service failed, as the user reads it: the status with what the
    // service said ("HTTP 404 Not Found: no such route"; its JSON `error` or `message`, else the
    // first line of its text), and after a 404 the address that answered; or, with no answer at
    // all, the network's own message. `body` is what was read of the answer.
    static QString failureReason(const QNetworkReply& reply, const QByteArray& body);

    // An address the client talks to: https with a host, or a loopback address (any scheme
    // http/https) for a service on this computer.
    static bool isAllowedBaseUrl(const QString& url);
    // The record without provider keys: every member, at any depth, whose name is a key's
    // (isKeyName).
    static Json stripApiKeys(const Json& record);
    // A name the application gives a key or a credential, in any of the spellings it writes.
    static bool isKeyName(const std::string& name);
    // Puts back the keys of the local API configurations the record names by id.
    static Json reattachApiKeys(const Json& record, const Json& apiConfigs);

    // The service's answers, read under the E2EE key: the chat list (entries that do not
    // decrypt left out), the messages (likewise) and the number of messages a sync stored
    // (0 for anything but a whole number in range).
    static Json chatsOf(const Json& answer, const QByteArray& key);
    static Json messagesOf(const Json& answer, const QByteArray& key);
    static int syncedCountOf(const Json& answer);

private:
    struct Reply {
        int status = 0;
        Json body;      // parsed object, or null
        bool ok = false;
    };
    QCoro::Task<Reply> request(QByteArray verb, QString path, Json body,
                               QList<std::pair<QString, QString>> query = {});
    Json decodeMessages(const Reply& r) const;
    static QString decrypted(const QByteArray& key, const QString& cipher, const QString& nonce, const QString& alg);
    static QString segment(const QString& s);

    std::shared_ptr<SecretStore> store_;
    Preferences& prefs_;
    QNetworkAccessManager* nam_ = nullptr;
    bool hasClient_ = false;
    QString baseUrl_;
    QString cloudKey_;
    Json params_;
    QByteArray key_;
    QString lastError_;
};
