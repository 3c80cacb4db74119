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

namespace {

constexpr int kEvents = int(30000 / kScale);
const char* const kRestoredKeys[] = {"api_configs", "role_configs", "mask_configs", "system_prompt", "max_tokens", "temperature",
                                     "enable_temperature", "custom_prompts", "injected_prompts", "home_api_urls", "moments_max_chat_records"};
// What the page's choice leaves unticked, and the files that belong to it.
const QStringList kUntickedFiles = {"chats/chat2.json",   "memories/chat2.json", "stories/story2.json",
                                    "eventbooks/saga.json", "avatars/role_10.png", "backgrounds/bob.jpg"};

Json sorted(Json rows)
{
    std::sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
    return rows;
}

// Every row a restore brings back, row ids aside: chats, messages, notebook rows, long-term
// memory rows (each with the message it names, by its id now) and moments.
Json allRowsOf(StorageService& s)
{
    SqliteDatabase& db = s.dbService().database();
    return {{"chats", sorted(db.query("SELECT id, title, data FROM chats"))},
            {"messages", sorted(db.query("SELECT chat_id, role, content, timestamp, uuid, is_deleted FROM messages"))},
            {"kvdata", sorted(db.query("SELECT chat_id, category, key, value FROM kvdata"))},
            {"memory", sorted(db.query("SELECT f.chat_id, f.content, m.content AS message FROM fts_messages f "
                                       "LEFT JOIN messages m ON m.id = CAST(f.message_id AS INTEGER) AND m.chat_id = f.chat_id"))},
            {"moments", sorted(db.query("SELECT id, content FROM moments"))}};
}

// `rows` without anything of `chatId` but its notebook rows (an item of their own).
Json withoutChat(Json rows, const char* chatId)
{
    for (const char* table : {"chats", "messages", "memory"}) {
        Json kept = Json::array();
        for (const Json& r : rows[table])
            if (r.value("chat_id", r.value("id", Json())) != chatId) kept.push_back(r);
        rows[table] = kept;
    }
    return rows;
}

Json restoredPreferences()
{
    const Json all = readJsonFile(Preferences::instance().filePath());
    Json out = Json::object();
    for (const char* k : kRestoredKeys)
        if (all.contains(k)) out[k] = all[k];
    return out;
}

Json eventsOf(const QString& path) { return readJsonFile(path).value("events", Json()); }

// A profile of everything a user chooses from: two roles with pictures under avatars/ and a
// background, a mask, two chats with their files, memory files and long-term memory rows, the
// archived topic of a chat that is gone, two stories, a knowledge book named with a bidi
// character and another, an event book of many events, notebook rows, a moment, preferences.
void makeProfile(StorageService& s)
{
    Preferences& p = s.preferences();
    s.saveRoleConfigs(Json::array({{{"id", "a1b2"}, {"name", "Ann"}, {"avatar", "rel://avatars/role_9.png"}, {"note", "backup"}},
                                   {{"id", "c3d4"}, {"name", "Bob"}, {"avatar", "rel://avatars/role_10.png"},
                                    {"background", "rel://backgrounds/bob.jpg"}, {"note", "backup"}}}));
    s.saveMaskConfigs(Json::array({{{"id", "m1"}, {"name", "Mia"}, {"avatar", "rel://avatars/mask_m1.png"}}}));
    p.setString("api_configs", R"([{"id":"api1","apiKey":"sk-round-trip","isActive":"true"}])");
    p.setString("system_prompt", "be kind");
    p.setInt("max_tokens", 4000);
    p.setDouble("temperature", 0.7);
    p.setBool("enable_temperature", true);
    p.setString("custom_prompts", R"({"k":"v"})");
    p.setString("injected_prompts", R"([{"id":1,"name":"inj"}])");
    p.setString("home_api_urls", R"([{"name":"hub","url":"https://hub.example"}])");
    p.setInt("moments_max_chat_records", 9);
    writeFile(docPath("avatars/role_9.png"), "ann's picture");
    writeFile(docPath("avatars/role_10.png"), "bob's picture");
    writeFile(docPath("backgrounds/bob.jpg"), "bob's background");
    writeFile(docPath("avatars/mask_m1.png"), "mia's picture");
    for (const char* n : {"1", "2"}) {
        const QString id = QStringLiteral("chat%1").arg(n);
        Json chat = {{"id", ss(id)}, {"title", ss("chat " + id)}};
        s.saveChatMetaData(chat);
        for (int i = 0; i < 3; ++i) {
            const qint64 mid = s.appendChatMessage(id, {{"role", "user"}, {"content", ss(QStringLiteral("%1 says %2").arg(id).arg(i))},
                                                         {"timestamp", ss(QStringLiteral("2024-01-01T00:00:0%1").arg(i))}});
            s.dbService().database().execute("INSERT INTO fts_messages (chat_id, message_id, role, content, processed_content, timestamp) "
                                             "VALUES (?, ?, 'user', ?, ?, '2024')",
                                             {id, QString::number(mid), QStringLiteral("%1 says %2").arg(id).arg(i), QStringLiteral("says")});
        }
        writeJsonFile(docPath("chats/" + id + ".json"), {{"id", ss(id)}, {"title", ss("chat " + id)}, {"v", "backup"}});
        writeJsonFile(docPath("memories/" + id + ".json"), Json::array({{{"content", ss("remembered of " + id)}}}));
        writeJsonFile(docPath(QStringLiteral("stories/story%1.json").arg(n)), {{"meta", {{"name", ss(QStringLiteral("Story %1").arg(n))}}}, {"v", "backup"}});
        s.dbService().setKvData(id, "cat", QStringLiteral("k%1").arg(n), "backup");
    }
    s.saveChatHistory("gone", Json::array({{{"role", "user"}, {"content", "an old topic"}}}), "old topic");
    const QString picked = AppPaths::tempDir() + "/picked";
    writeFile(picked + QString::fromUtf8("/report\u202Egpj.md"), "a report");
    writeFile(picked + "/notes.txt", "notes");
    ASSERT_EQ(s.addKnowledgeBook(picked + QString::fromUtf8("/report\u202Egpj.md")), "report_gpj.md");
    s.addKnowledgeBook(picked + "/notes.txt");
    Json book = {{"id", "saga"}, {"meta", {{"name", "Saga"}}}, {"events", Json::array()}};
    for (int i = 0; i < kEvents; ++i) book["events"].push_back({{"id", ss(QStringLiteral("e%1").arg(i))}, {"text", ss(QStringLiteral("event %1").arg(i))}});
    s.saveEventBook(book);
    s.createMoment({{"id", "mo1"}, {"role_id", "a1b2"}, {"role_name", "Ann"}, {"content", "a moment"}, {"timestamp", "2024"}, {"created_at", "2024"}});
}

// Local changes over a restored profile: every kind of item edited, ticked ones and unticked
// ones alike, and things only the local side has.
void editLocally(StorageService& s)
{
    Json roles = Json::parse(s.preferences().string("role_configs").toStdString());
    for (Json& r : roles) r["note"] = "local";
    s.saveRoleConfigs(roles);
    s.preferences().setString("system_prompt", "local prompt");
    writeFile(docPath("avatars/role_9.png"), "ann's local picture");
    writeFile(docPath("avatars/role_10.png"), "bob's local picture");
    for (const char* n : {"1", "2"}) {
        const QString id = QStringLiteral("chat%1").arg(n);
        writeJsonFile(docPath("chats/" + id + ".json"), {{"id", ss(id)}, {"title", ss("chat " + id)}, {"v", "local"}});
        writeJsonFile(docPath(QStringLiteral("stories/story%1.json").arg(n)), {{"meta", {{"name", ss(QStringLiteral("Story %1").arg(n))}}}, {"v", "local"}});
        // The chat was deleted here: its rows and memory rows are gone.
        SqliteDatabase& db = s.dbService().database();
        db.execute("DELETE FROM fts_messages WHERE chat_id = ?", {id});
        db.execute("DELETE FROM messages WHERE chat_id = ?", {id});
        db.execute("DELETE FROM chats WHERE id = ?", {id});
    }
    s.dbService().setKvData("chat1", "cat", "k1", "local");
    writeJsonFile(docPath("stories/mine.json"), {{"meta", {{"name", "Mine"}}}});
    Json chat = {{"id", "localchat"}, {"title", "local chat"}};
    s.saveChatMetaData(chat);
    s.appendChatMessage("localchat", {{"role", "user"}, {"content", "only here"}, {"timestamp", "2025-01-01T00:00:00"}});
    // One event edited, three added.
    Json book = s.getEventBooks()[0];
    book["events"][5]["text"] = "edited locally";
    for (const char* id : {"l1", "l2", "l3"}) book["events"].push_back({{"id", id}, {"text", "local event"}});
    s.saveEventBook(book);
}

} // namespace

// Every way a restore is made, into an empty folder and over data the user has changed since,
// brings back what was chosen, every file, row and preference of it, and leaves the rest as it
// was: the default way (every item) and the page's (its preview's items, some unticked).
TEST_F(RoundTrip, EveryRestorePathBringsBackWhatWasChosen)
{
    // Nothing of a profile, preferences included.
    auto clearAll = [&] {
        clearLocalData();
        for (const QString& k : storage.preferences().keys()) storage.preferences().remove(k);
    };
    clearAll();
    makeProfile(storage);
    if (::testing::Test::HasFatalFailure()) return;
    Digests backupFiles = digestsOfDocuments();
    const Json backupRows = allRowsOf(storage);
    const Json backupPrefs = restoredPreferences();
    const Json backupEvents = eventsOf(docPath("eventbooks/saga.json"));
    const Json backupRoles = Json::parse(storage.preferences().string("role_configs").toStdString());
    ASSERT_EQ(backupEvents.size(), size_t(kEvents));
    ASSERT_TRUE(backupFiles.count("vectorBook/report_gpj.md"));
    const QString zip = backup.createBackup(QString());
    const Json preview = backup.getBackupPreview(zip);
    Json page = BackupRestoreService::detailedOptionsFor(preview);
    for (const auto& [category, key] : std::vector<std::pair<const char*, const char*>>{
             {"roleConfigs", "c3d4:Bob"}, {"chats", "chat2:chat chat2"}, {"stories", "story2:Story 2"}, {"eventBooks", "saga:Saga"}}) {
        ASSERT_TRUE(page[category].contains(key)) << category << ": " << page[category].dump();
        page[category][key] = false;
    }
    bool topicListed = false;
    for (auto it = page["chats"].begin(); it != page["chats"].end(); ++it) topicListed = topicListed || qs(it.key()).endsWith(":old topic");
    ASSERT_TRUE(topicListed) << page["chats"].dump();

    auto restore = [&](const Json& detailed) {
        ASSERT_TRUE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), detailed)) << restorer.lastError().toStdString();
        EXPECT_EQ(restorer.notRestored(), QStringList());
    };
    // A profile restored the default way and then changed here: what the restores over data go over.
    Digests localFiles;
    Json localRows, localPrefs, localRoles, localEvents;
    auto makeLocal = [&] {
        clearAll();
        restore(BackupRestoreService::emptyDetailedOptions());
        editLocally(storage);
        localFiles = digestsOfDocuments();
        localRows = allRowsOf(storage);
        localPrefs = restoredPreferences();
        localRoles = Json::parse(storage.preferences().string("role_configs").toStdString());
        localEvents = eventsOf(docPath("eventbooks/saga.json"));
    };

    {
        SCOPED_TRACE("the default way, into an empty folder");
        clearAll();
        restore(BackupRestoreService::emptyDetailedOptions());
        EXPECT_EQ(digestsOfDocuments(), backupFiles);
        EXPECT_EQ(allRowsOf(storage), backupRows);
        EXPECT_EQ(restoredPreferences(), backupPrefs);
    }
    {
        SCOPED_TRACE("the page's way, into an empty folder");
        clearAll();
        restore(page);
        Digests expected = backupFiles;
        for (const QString& f : kUntickedFiles) expected.erase(f);
        EXPECT_EQ(digestsOfDocuments(), expected);
        EXPECT_EQ(allRowsOf(storage), withoutChat(backupRows, "chat2"));
        Json prefs = backupPrefs;
        prefs["role_configs"] = Json::array({backupRoles[0]}).dump();
        EXPECT_EQ(restoredPreferences(), prefs);
    }
    {
        SCOPED_TRACE("the default way, over data changed since");
        makeLocal();
        restore(BackupRestoreService::emptyDetailedOptions());
        Digests expected = backupFiles;
        expected["stories/mine.json"] = localFiles["stories/mine.json"];
        // The event book merges: each event of the backup's in its place, the local ones after.
        expected.erase("eventbooks/saga.json");
        Digests files = digestsOfDocuments();
        files.erase("eventbooks/saga.json");
        EXPECT_EQ(files, expected);
        Json events = backupEvents;
        for (size_t i = backupEvents.size(); i < localEvents.size(); ++i) events.push_back(localEvents[i]);
        EXPECT_EQ(eventsOf(docPath("eventbooks/saga.json")), events);
        Json rows = backupRows;
        for (const Json& r : localRows["chats"])
            if (r["id"] == "localchat") rows["chats"].push_back(r);
        for (const Json& r : localRows["messages"])
            if (r["chat_id"] == "localchat") rows["messages"].push_back(r);
        rows["chats"] = sorted(rows["chats"]);
        rows["messages"] = sorted(rows["messages"]);
        EXPECT_EQ(allRowsOf(storage), rows);
        EXPECT_EQ(restoredPreferences(), backupPrefs);
    }
    {
        SCOPED_TRACE("the page's way, over data changed since");
        makeLocal();
        const QByteArray localBook = [] {
            QFile f(docPath("eventbooks/saga.json"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        restore(page);
        // The ticked items are the backup's again, the unticked ones as they were here.
        Digests expected = localFiles;
        for (const auto& [name, digest] : backupFiles)
            if (!kUntickedFiles.contains(name)) expected[name] = digest;
        EXPECT_EQ(digestsOfDocuments(), expected);
        QFile book(docPath("eventbooks/saga.json"));
        ASSERT_TRUE(book.open(QIODevice::ReadOnly));
        EXPECT_TRUE(book.readAll() == localBook) << "the unticked event book was written";
        // chat1 comes back with its memory rows; chat2, deleted here and unticked, stays gone.
        Json rows = withoutChat(backupRows, "chat2");
        for (const Json& r : localRows["chats"])
            if (r["id"] == "localchat") rows["chats"].push_back(r);
        for (const Json& r : localRows["messages"])
            if (r["chat_id"] == "localchat") rows["messages"].push_back(r);
        rows["chats"] = sorted(rows["chats"]);
        rows["messages"] = sorted(rows["messages"]);
        EXPECT_EQ(allRowsOf(storage), rows);
        // Ann from the backup, Bob as he is here.
        Json prefs = backupPrefs;
        prefs["role_configs"] = Json::array({backupRoles[0], localRoles[1]}).dump();
        EXPECT_EQ(restoredPreferences(), prefs);
    }
    QFile::remove(zip);
}
