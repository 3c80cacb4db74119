#pragma once
#include "core/cloud/CloudSyncService.h"
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

// What one sync action of a conversation ended with, for the page to show.
struct CloudSyncOutcome {
    enum class Kind { Info, Warning, Error };
    Kind kind = Kind::Info;
    QString message;
    bool success = false; // a successful end (the page records the sync time)
    int count = 0;
};

// The conversation's manual sync operations (full and incremental upload and download), the
// automatic download when a chat opens, and the chat list's cloud import. Widget-free; each
// operation builds its own client and ends in a CloudSyncOutcome.
class ChatCloudSync : public QObject {
    Q_OBJECT
public:
    explicit ChatCloudSync(std::shared_ptr<SecretStore> store = SecretStore::instance(),
                           Preferences& prefs = Preferences::instance(), QObject* parent = nullptr);

    // `onProgress(synced, total)` after each batch; return false to stop before the next one.
    QCoro::Task<CloudSyncOutcome> fullUpload(Json record, std::function<bool(int, int)> onProgress = {});
    QCoro::Task<CloudSyncOutcome> incrementalUpload(QString chatId);
    QCoro::Task<CloudSyncOutcome> fullDownload(QString chatId);
    QCoro::Task<CloudSyncOutcome> incrementalDownload(QString chatId);

    // At a chat's start when its record asks for automatic sync; silent, logs failures.
    static QCoro::Task<void> autoDownload(Json record, std::shared_ptr<SecretStore> store = SecretStore::instance());

    // The cursor of the next incremental download: the newest `updated_at` the server gave
    // for this chat, else the newest local timestamp, else "2020-01-01T00:00:00Z"; always
    // with a zone.
    static QString sinceFor(const QString& chatId);
    static QString withZone(const QString& time);

    // Cloud import: the listed chats as {id, title, exists, record}; an Error outcome when the
    // service is not set up or the listing failed.
    QCoro::Task<std::pair<CloudSyncOutcome, Json>> listForImport(QStringList localIds);
    // Stores the chosen records (existing ones updated, new ones added); the number stored.
    static int importChats(const Json& items, const QStringList& selectedIds);

    // The log page's text: the summary of the upload requests, else the download log.
    QString logText() const;
    void clearLogs();

private:
    QCoro::Task<bool> start(CloudSyncService& service);
    // Both downloads: everything, or what changed since the cursor.
    QCoro::Task<CloudSyncOutcome> download(QString chatId, bool incremental);
    void recordRequest(const QString& path, const Json& body);

    std::shared_ptr<SecretStore> store_;
    Preferences& prefs_;
    Json rawRequests_ = Json::array();
    QString textLog_;
};
