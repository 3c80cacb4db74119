#include "BackupTestUtil.h"

#include "core/backup/BackupRestoreService.h"
#include "core/backup/BackupService.h"
#include "core/common/KivelError.h"
#include "core/store/DbConnectionEvents.h"
#include "core/store/PathUtils.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <functional>
#include <map>

// Data folders of the shapes that broke backups before: each is backed up, previewed, restored
// the page's way (the items a preview lists) into an empty folder and the default way over
// the same data, and must come back file by file and row by row. The sanitizer build runs
// every shape at a hundredth of its size: the paths taken are the same, the time is not.
namespace {

#ifdef KIVEL_SANITIZED_TESTS
constexpr qint64 kScale = 100;
#else
constexpr qint64 kScale = 1;
#endif
constexpr qint64 kMiB = 1024 * 1024;

using Digests = std::map<QString, QByteArray>;

// SHA-256 of every file below the documents folder but the database (compared by its rows).
Digests digestsOfDocuments()
{
    Digests out;
    const QString root = AppPaths::documentsDir();
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(root.size() + 1);
        if (rel.startsWith(QLatin1String("database/")) || rel.contains(QLatin1String(".kivel-copy-"))) continue;
        QFile f(path);
        QCryptographicHash h(QCryptographicHash::Sha256);
        out[rel] = f.open(QIODevice::ReadOnly) && h.addData(&f) ? h.result().toHex() : QByteArray("<unreadable>");
    }
    return out;
}

// A long chat's archived topic, written by the application's own writer: `bytes` of messages.
void writeLongChat(StorageService& s, const QString& chatId, qint64 bytes)
{
    Json chat = {{"id", ss(chatId)}, {"title", "long chat"}};
    s.saveChatMetaData(chat);
    Json messages = Json::array();
    const std::string body(64 * 1024, 'w');
    for (qint64 made = 0; made < bytes; made += qint64(body.size()))
        messages.push_back({{"role", messages.size() % 2 ? "assistant" : "user"}, {"content", body + std::to_string(made)}});
    s.saveChatHistory(chatId, messages, QStringLiteral("topic"));
}

// Every chat and message row, message ids aside (a restore gives rows new ids).
Json rowsOf(StorageService& s)
{
    SqliteDatabase& db = s.dbService().database();
    return {{"chats", db.query(QStringLiteral("SELECT id, title, created_at, updated_at, data FROM chats ORDER BY id"))},
            {"messages", db.query(QStringLiteral("SELECT chat_id, role, content, timestamp, sender, uuid, is_deleted FROM messages "
                                                 "ORDER BY chat_id, timestamp, content"))}};
}

class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override { PathUtils::init(); }
    StorageService storage;
    BackupService backup{storage};
    BackupRestoreService restorer{storage};

    void clearLocalData()
    {
        DbService::closeAll();
        QDir(AppPaths::documentsDir()).removeRecursively();
    }
};

} // namespace

TEST_F(RoundTrip, EveryShapeOfDataComesBackWhole)
{
    struct Case {
        const char* what;
        std::function<void(StorageService&)> make;
        const char* previewCategory; // an item the preview must list ("" for none)
    };
    const Case cases[] = {
        {"a zero-filled file past 64 MiB",
         [](StorageService&) {
             // Past 64 MiB at any scale: zeros deflate near 1:1000, as a bomb does.
             const qint64 size = std::max<qint64>(100 * kMiB / kScale, 65 * kMiB);
             const QString path = StorageService::getVectorBookDirectory() + "/preallocated.bin";
             QDir().mkpath(QFileInfo(path).absolutePath());
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ASSERT_TRUE(f.resize(size));
         },
         "knowledgeBooks"},
        {"a chat of 200 MB", [](StorageService& s) { writeLongChat(s, "chat200", 200 * kMiB / kScale); }, "chats"},
        {"a chat of 400 MB", [](StorageService& s) { writeLongChat(s, "chat400", 400 * kMiB / kScale); }, "chats"},
        {"a database of 300,000 rows, 90 % of its chats deleted, not vacuumed",
         [](StorageService& s) {
             // Rows as the application stores them, put in at once (its per-message path takes
             // minutes for this many).
             const int chats = int(3000 / kScale), perChat = 100;
             s.ensureDatabaseInitialized();
             SqliteDatabase& rowsDb = s.dbService().database();
             rowsDb.transaction([&] {
                 for (int c = 0; c < chats; ++c) {
                     const QString id = QStringLiteral("c%1").arg(c);
                     rowsDb.execute(QStringLiteral("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)"),
                                    {id, QStringLiteral("chat %1").arg(c), "2024-01-01T00:00:00", "2024-01-01T00:00:00",
                                     QStringLiteral("{\"id\":\"%1\"}").arg(id)});
                     for (int m = 0; m < perChat; ++m)
                         rowsDb.execute(QStringLiteral("INSERT INTO messages (chat_id, role, content, timestamp, uuid) VALUES (?, ?, ?, ?, ?)"),
                                        {id, m % 2 ? "assistant" : "user", QStringLiteral("message %1 of chat %2").arg(m).arg(c),
                                         QStringLiteral("2024-01-01T00:00:%1").arg(10000 + m), QStringLiteral("%1-%2").arg(c).arg(m)});
                 }
             });
             SqliteDatabase& db = s.dbService().database();
             db.execute(QStringLiteral("DELETE FROM messages WHERE CAST(substr(chat_id, 2) AS INTEGER) % 10 <> 0"));
             db.execute(QStringLiteral("DELETE FROM chats WHERE CAST(substr(id, 2) AS INTEGER) % 10 <> 0"));
             ASSERT_EQ(db.queryInt(QStringLiteral("SELECT COUNT(*) FROM messages")), qint64(chats / 10 * perChat));
         },
         "chats"},
        {"a story of 150 MB",
         [](StorageService& s) {
             Json story = {{"meta", {{"name", "long story"}, {"author", "me"}}}, {"nodes", Json::array()}};
             const std::string text(64 * 1024, 's');
             for (qint64 made = 0; made < 150 * kMiB / kScale; made += qint64(text.size())) story["nodes"].push_back({{"text", text}});
             s.addStoryConfig({{"id", "long"}, {"content", story.dump()}});
         },
         "stories"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearLocalData();
        c.make(storage);
        if (::testing::Test::HasFatalFailure()) return;
        const Digests files = digestsOfDocuments();
        const Json rows = rowsOf(storage);
        ASSERT_FALSE(files.empty() && rows["chats"].empty()) << "nothing to back up";

        QString zip;
        ASSERT_NO_THROW(zip = backup.createBackup(QString())) << "the backup said it failed";
        Json preview;
        ASSERT_NO_THROW(preview = backup.getBackupPreview(zip));
        if (*c.previewCategory) {
            EXPECT_FALSE(preview.value(c.previewCategory, Json::array()).empty()) << preview.dump().substr(0, 400);
        }

        // The page's way: every item the preview lists, into an empty folder.
        clearLocalData();
        ASSERT_TRUE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::detailedOptionsFor(preview)))
            << restorer.lastError().toStdString();
        EXPECT_EQ(restorer.notRestored(), QStringList());
        EXPECT_EQ(digestsOfDocuments(), files);
        EXPECT_EQ(rowsOf(storage), rows);

        // The default way, over the data it holds already.
        ASSERT_TRUE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions()))
            << restorer.lastError().toStdString();
        EXPECT_EQ(restorer.notRestored(), QStringList());
        EXPECT_EQ(digestsOfDocuments(), files);
        EXPECT_EQ(rowsOf(storage), rows);
        QFile::remove(zip);
    }
}
