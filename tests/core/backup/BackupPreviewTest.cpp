/*
 * Builds small backup archives from files written to a temp folder, previews them through
 * BackupService and compares the returned JSON with exact expectations. Each test fills the
 * fixture folder, packs it with makeArchive and reads the preview; the later ones hand the same
 * archive to BackupRestoreService. Preview and restore share state on disk: a preview asked to
 * keep its database leaves it in the temp "preview" folder, and the restore may take it from
 * there. Database connections are therefore closed, and kept previews discarded, between one
 * restore and the next.
 */
#include "BackupTestUtil.h"

#include "core/backup/BackupRestoreService.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZip.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/PathUtils.h"

#include <QDateTime>
#include <QDirIterator>
#include <QScopeGuard>
#include <functional>

namespace {

// A hand-made archive of the backup layout: files under `dir`, plus an index.
QString makeArchive(const QString& dir, const Json& index, const QString& password = QString())
{
    // The index goes into the folder before the walk below, so it is packed like the other files.
    writeJsonFile(dir + "/index.json", index);
    std::vector<BackupZipWriter::Entry> entries;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        // Entry names are relative to the folder: the extra 1 drops the slash, so dir +
        // "/chats/both.json" is stored as "chats/both.json", the form the index uses.
        entries.push_back({p.mid(dir.size() + 1), p});
    }
    const QString zip = dir + ".zip";
    BackupZipWriter::write(zip, entries, password);
    return zip;
}

// The value is stored as JSON text inside JSON: the list [{"id":1}] becomes the string
// "[{\"id\":1}]", which the preview has to parse a second time.
Json prefString(const Json& value) { return {{"type", "String"}, {"value", value.dump()}}; }

// Runs the statements in one go and closes the connection before returning, so the database file
// can be packed right after.
void makeDatabase(const QString& path, const QString& sql)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto db = SqliteDatabase::open(path, SqliteDatabase::Options{false, false});
    db->exec(sql);
    db->close();
}

// Ends with a semicolon because tests append their INSERT statements straight to it. A message
// inserted without is_deleted counts as not deleted.
const char* kSchema = "CREATE TABLE chats (id TEXT PRIMARY KEY, title TEXT, created_at TEXT, updated_at TEXT, data TEXT);"
                      "CREATE TABLE messages (id INTEGER PRIMARY KEY, chat_id TEXT, role TEXT, content TEXT, timestamp TEXT, is_deleted INTEGER DEFAULT 0);";

class BackupPreviewTest : public ::testing::Test {
protected:
    void SetUp() override { PathUtils::init(); }
    StorageService storage;
    // Constructed from storage, so storage has to stay declared above it.
    BackupService service{storage};
    QString dir = AppPaths::tempDir() + "/fixture";
};

} // namespace

TEST_F(BackupPreviewTest, ChatsFromDatabaseAndFilesAreReconciled)
{
    // Three ways a row can carry its title: 'both' has it in the data JSON, which wins over the
    // title column; 'dbonly' has no data, so the column is used; 'broken' has data that does not
    // parse. That last row still counts in dbChatCount but gives no entry in the chats list.
    makeDatabase(dir + "/database/kivel_chat.db",
                 QString(kSchema) + "INSERT INTO chats VALUES ('both','Row title','','','{\"title\":\"Both\",\"role\":{\"name\":\"Ann\"}}');"
                                    "INSERT INTO chats VALUES ('dbonly','Only row',NULL,NULL,NULL);"
                                    "INSERT INTO chats VALUES ('broken','x',NULL,NULL,'{oops');"
                                    "INSERT INTO messages (chat_id, content, is_deleted) VALUES ('both','a',0),('both','b',1),('both','c',0);");
    // This file has no messages while the database has three for the same id, one of them deleted.
    // The expected messageCount of 2 shows that the database's count is the one reported.
    writeJsonFile(dir + "/chats/both.json", {{"id", "both"}, {"messages", Json::array()}});
    writeJsonFile(dir + "/chats/fileonly.json", {{"id", "fileonly"}, {"title", "F"}, {"role", {{"id", "r1"}, {"name", "Bea"}}}, {"messages", Json::array({1, 2})}});
    writeJsonFile(dir + "/chats/broken.json", {{"id", "broken"}});
    writeJsonFile(dir + "/chats/noid.json", {{"title", "no id"}});
    // A history file counts as a chat under the id written inside it, here "snap", not under the
    // name of its folder.
    writeJsonFile(dir + "/chats/fileonly/history/1.json", {{"id", "snap"}, {"messages", Json::array({1})}});
    // The index names fileonly.json twice. The repeat shows up in fileChatIds, but the chat is
    // listed only once.
    const QString zip = makeArchive(dir, {{"shared_preferences", Json::object()},
                                          {"files", {"chats/both.json", "chats/fileonly.json", "chats/fileonly.json", "chats/broken.json",
                                                     "chats/noid.json", "chats/fileonly/history/1.json", "database/kivel_chat.db"}}});
    const Json p = service.getBackupPreview(zip);
    EXPECT_EQ(p["hasDatabase"], true);
    EXPECT_EQ(p["dbChatCount"], 3);
    EXPECT_EQ(p["chats"], Json::parse(R"([
        {"id":"both","title":"Both","roleName":"Ann","messageCount":2,"fromDatabase":true,"fromFile":true},
        {"id":"dbonly","title":"Only row","roleName":"Unknown role","messageCount":0,"fromDatabase":true},
        {"id":"fileonly","title":"F","roleName":"Bea","messageCount":2,"fromFile":true},
        {"id":"snap","title":"Unknown Chat","roleName":"Unknown role","messageCount":1,"fromFile":true}])"));
    EXPECT_EQ(p["fileChatIds"], Json({"both", "fileonly", "fileonly", "broken", "snap"}));
    // Holds database chats that no file covers. 'broken' is left out, as a file carries its id.
    EXPECT_EQ(p["missingChats"], Json({"dbonly"}));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::tempDir() + "/preview"));
}

TEST_F(BackupPreviewTest, ItemsOfEveryCategory)
{
    writeJsonFile(dir + "/stories/my-story_42.json", {{"meta", {{"name", "Night Train"}, {"author", "Lin"}, {"detail", "A ride"}}}});
    writeJsonFile(dir + "/stories/plain.json", {{"title", "Top"}});
    // 1536 bytes are 1.5 times 1024, hence the expected "1.50 KB".
    writeFile(dir + "/vectorBook/notes.txt", QByteArray(1536, 'n'));
    // Only the last suffix is cut to make the id, so this file becomes "notes.txt.vector" and
    // stays distinct from "notes". Its few bytes round to "0.00 KB".
    writeJsonFile(dir + "/vectorBook/notes.txt.vector.json", Json::array());
    writeJsonFile(dir + "/eventbooks/e1.json", {{"meta", {{"name", "Quest"}, {"desp", "d"}}}, {"events", Json::array({1, 2})}});
    const Json prefs = {{"injected_prompts", prefString(Json::array({{{"id", 1}, {"title", "T"}}, {{"id", 2}}}))},
                        {"home_api_urls", prefString(Json::array({{{"url", "https://hub"}}}))},
                        {"api_configs", {{"type", "String"}, {"value", ""}}},
                        {"moments_max_chat_records", {{"type", "int"}, {"value", 7}}}};
    const QString zip = makeArchive(dir, {{"shared_preferences", prefs},
                                          {"files", {"stories/my-story_42.json", "stories/plain.json", "vectorBook/notes.txt",
                                                     "vectorBook/notes.txt.vector.json", "eventbooks/e1.json"}}});
    const Json p = service.getBackupPreview(zip);
    EXPECT_EQ(p["stories"], Json::parse(R"([
        {"id":"my-story_42","title":"Night Train","author":"Lin","description":"A ride"},
        {"id":"plain","title":"Top","author":"Unknown Author","description":""}])"));
    EXPECT_EQ(p["knowledgeBooks"], Json::parse(R"([
        {"id":"notes","fileName":"notes.txt","type":"txt","size":"1.50 KB"},
        {"id":"notes.txt.vector","fileName":"notes.txt.vector.json","type":"json","size":"0.00 KB"}])"));
    EXPECT_EQ(p["eventBooks"], Json::parse(R"([{"id":"e1","name":"Quest","description":"d","author":"","eventCount":2}])"));
    EXPECT_EQ(p["injectedPrompts"][0]["name"], "T");
    EXPECT_EQ(p["injectedPrompts"][1]["name"], "Unnamed Prompt");
    EXPECT_EQ(p["homeSettings"], Json::parse(R"([{"id":"0","name":"Unnamed API","url":"https://hub"}])"));
    EXPECT_TRUE(p["apiConfigs"].empty());
    EXPECT_EQ(p["momentsConfigs"], Json::parse(R"([{"id":"moments_config","name":"Moments Config","maxChatRecords":7,
        "enableImageGeneration":false,"unsplashAccessKey":"","selectedApiId":""}])"));
    EXPECT_EQ(p["hasDatabase"], false);
    // Without a database the key is absent, not an empty list, so a reader of the preview must
    // test for it first.
    EXPECT_FALSE(p.contains("missingChats"));
    // The selection built from the preview names the story by the id the restore reads.
    const Json sel = BackupRestoreService::detailedOptionsFor(p);
    // Selection keys join id and display name with a colon; for knowledge books the second part is
    // the file name.
    EXPECT_TRUE(sel["stories"].contains("my-story_42:Night Train"));
    EXPECT_TRUE(sel["knowledgeBooks"].contains("notes:notes.txt"));
}

TEST_F(BackupPreviewTest, FailuresRaiseAndLeaveNoWorkFolder)
{
    // Packed by hand, since makeArchive would add the index this test needs to be absent.
    writeFile(dir + "/chats/x.json", "{}");
    std::vector<BackupZipWriter::Entry> entries{{"chats/x.json", dir + "/chats/x.json"}};
    BackupZipWriter::write(dir + "/noindex.zip", entries, "");
    try {
        service.getBackupPreview(dir + "/noindex.zip");
        ADD_FAILURE() << "no exception";
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), "Invalid backup file: no index file");
    }
    // The message follows the language set when the error is raised. The setting outlives this
    // call, so it is put back below before anything else runs.
    UiLanguage::setChinese(true);
    try {
        service.getBackupPreview(dir + "/noindex.zip");
        ADD_FAILURE() << "no exception";
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("无效的备份文件：缺少索引文件"));
    }
    UiLanguage::setChinese(false);
    EXPECT_FALSE(QFileInfo::exists(AppPaths::tempDir() + "/preview"));

    // The folder still holds noindex.zip and chats/x.json, so both are packed although the index
    // lists no files; the right password must still give a preview.
    const QString enc = makeArchive(dir, {{"files", Json::array()}}, "pw");
    EXPECT_THROW(service.getBackupPreview(enc), KivelError);
    EXPECT_THROW(service.getBackupPreview(enc, "bad"), KivelError);
    EXPECT_NO_THROW(service.getBackupPreview(enc, "pw"));
}

TEST_F(BackupPreviewTest, DamagedDatabaseIsNotRead)
{
    // The length of 16 is passed because the header ends in a zero byte, where a plain C string
    // would stop. The file thus starts like a database, and 4000 bytes of filler follow.
    writeFile(dir + "/database/kivel_chat.db", QByteArray("SQLite format 3\0", 16) + QByteArray(4000, '\x5a'));
    const QString zip = makeArchive(dir, {{"files", {"database/kivel_chat.db"}}});
    const Json p = service.getBackupPreview(zip);
    // Says that the archive contains a database, not that it could be read.
    EXPECT_EQ(p["hasDatabase"], true);
    EXPECT_EQ(p["dbChatCount"], 0);
    EXPECT_TRUE(p["chats"].empty());
}

// A database whose rows read well while SQLite's check finds it unsound (a row its index
// lacks) is neither counted by the preview nor restored after it: the restore takes the
// preview's verdict on the copy it kept.
TEST_F(BackupPreviewTest, AReadableButUnsoundDatabaseIsNeitherShownNorRestored)
{
    const QString path = dir + "/database/kivel_chat.db";
    makeDatabase(path, QString(kSchema) + "CREATE INDEX chats_title ON chats (title);"
                                          "INSERT INTO chats VALUES ('c1','One',NULL,NULL,NULL);");
    {
        // The index is hidden from the schema while a row goes in, then put back as it was.
        auto db = SqliteDatabase::open(path, SqliteDatabase::Options{false, false});
        const auto index = db->queryFirst("SELECT rootpage, sql FROM sqlite_master WHERE name = 'chats_title'");
        ASSERT_TRUE(index.has_value());
        db->exec("PRAGMA writable_schema = ON; DELETE FROM sqlite_master WHERE name = 'chats_title'");
        // Reopening makes SQLite read the schema again, now without the index. The old connection
        // could still know the index and add the new row to it.
        db->close();
        db = SqliteDatabase::open(path, SqliteDatabase::Options{false, false});
        db->exec("INSERT INTO chats VALUES ('c2','Two',NULL,NULL,NULL)");
        db->exec("PRAGMA writable_schema = ON");
        // Points the index at its old root page, which has an entry for 'c1' only while the table
        // now holds two rows. writable_schema is set per connection, so it was switched on again
        // for this.
        db->execute("INSERT INTO sqlite_master VALUES ('index','chats_title','chats',?,?)",
                    {SqlValue::fromJson((*index)["rootpage"]), SqlValue::fromJson((*index)["sql"])});
        db->close();
        db = SqliteDatabase::open(path, SqliteDatabase::Options{false, false});
        EXPECT_TRUE(db->queryFirst("SELECT id FROM chats WHERE id = 'c2'").has_value());
        // The check returns "ok" in its single column when it finds nothing wrong; taking the
        // first value avoids naming that column.
        EXPECT_NE(db->queryFirst("PRAGMA integrity_check").value_or(Json::object()).begin().value(), Json("ok"));
        db->close();
    }
    const QString zip = makeArchive(dir, {{"files", {"database/kivel_chat.db"}}}, "pw");
    // The last argument keeps the unpacked database for the restore that follows.
    const Json p = service.getBackupPreview(zip, "pw", true);
    EXPECT_EQ(p["hasDatabase"], true);
    EXPECT_EQ(p["dbChatCount"], 0);
    EXPECT_TRUE(p["chats"].empty());
    BackupRestoreService restorer(storage);
    EXPECT_FALSE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions(), "pw"));
    EXPECT_EQ(restorer.lastError(), tx("The backup database is damaged", "备份数据库已损坏"));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::tempDir() + "/preview"));
    DbService::closeAll();
}

// The preview reads the index and the records it shows, not the payloads: an archive that
// honestly declares more than the disk holds is previewed (the database, the one entry it
// unpacks, fits), while its restore is refused for the space.
TEST_F(BackupPreviewTest, ThePayloadsAreNotUnpackedForThePreview)
{
    makeDatabase(dir + "/database/kivel_chat.db", QString(kSchema) + "INSERT INTO chats VALUES ('c1','Row',NULL,NULL,NULL);");
    writeJsonFile(dir + "/chats/c2.json", {{"id", "c2"}, {"title", "File chat"}, {"messages", Json::array({1, 2, 3})}});
    // 24 << 20 is 24 MB, far beyond the 1 MB of slack the free-space hook below leaves after the
    // database and the reserve.
    writeFile(dir + "/media/large.bin", QByteArray(24 << 20, '\0'));
    const QString zip = makeArchive(dir, {{"files", {"chats/c2.json", "database/kivel_chat.db", "media/large.bin"}}}, "pw");
    const qint64 databaseBytes = QFileInfo(dir + "/database/kivel_chat.db").size();
    // Room for the database and the reserve, not for the rest.
    BackupZipReader::setFreeSpaceForTests([&](const QString&) -> qint64 { return databaseBytes + BackupZipLimits{}.reserveBytes + (1 << 20); });
    // The hook refers to a local variable and stays set until cleared, so it must go even when an
    // ASSERT leaves the test early.
    auto unlimited = qScopeGuard([] { BackupZipReader::setFreeSpaceForTests({}); });
    const Json p = service.getBackupPreview(zip, "pw");
    EXPECT_EQ(p["dbChatCount"], 1);
    // Stops the test here, because the next line indexes the second chat: the database's comes
    // first, the file's after it.
    ASSERT_EQ(p["chats"].size(), 2u);
    EXPECT_EQ(p["chats"][1]["messageCount"], 3);
    EXPECT_FALSE(QFileInfo::exists(AppPaths::tempDir() + "/preview"));
    BackupRestoreService restorer(storage);
    EXPECT_FALSE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions(), "pw"));
    EXPECT_TRUE(restorer.lastError().contains("free")) << restorer.lastError().toStdString();
}

// The database a preview read and checked is taken over by the restore of the same archive,
// read with the same password, unchanged since; any other restore unpacks its own.
TEST_F(BackupPreviewTest, TheRestoreTakesTheDatabaseThePreviewKeptOnlyForItsOwnArchive)
{
    makeDatabase(dir + "/database/kivel_chat.db", QString(kSchema) + "INSERT INTO chats VALUES ('c1','Row',NULL,NULL,NULL);");
    const QString zip = makeArchive(dir, {{"files", {"database/kivel_chat.db"}}}, "pw");
    const QString kept = AppPaths::tempDir() + "/preview/database/kivel_chat.db";
    struct Case {
        const char* what;
        std::function<void()> between; // after the preview, before the restore
        QString password;
        // Whether the restore should use the kept copy. With the wrong password the restore fails,
        // so there only the failure is checked.
        bool taken;
    };
    const Case cases[] = {
        {"the same archive", {}, "pw", true},
        {"another password", {}, "other", false},
        {"the archive touched since", [&] {
             QFile f(zip);
             f.open(QIODevice::ReadWrite);
             // Changes only the modification time, by a full minute, so the difference shows even
             // where file times are coarse. The content stays the same.
             f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
         }, "pw", false},
        {"the preview left", [] { BackupService::discardPreview(); }, "pw", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case restored, or its planted chat could be mistaken for this
        // one's.
        QDir(AppPaths::documentsDir()).removeRecursively();
        DbService::closeAll();
        service.getBackupPreview(zip, "pw", true);
        ASSERT_TRUE(QFileInfo::exists(kept));
        // What the restore finds there is what it restores: a chat planted in the kept copy.
        {
            auto db = SqliteDatabase::open(kept, SqliteDatabase::Options{false, false});
            db->exec("INSERT INTO chats VALUES ('planted','Planted',NULL,NULL,NULL)");
        }
        // The first two cases have no step here, and calling an empty std::function would throw.
        if (c.between) c.between();
        BackupRestoreService restorer(storage);
        const bool ok = restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions(), c.password);
        EXPECT_EQ(ok, c.password == "pw") << restorer.lastError().toStdString();
        if (ok) {
            auto db = SqliteDatabase::open(storage.dbService().getDatabasePath());
            // 'planted' exists only in the kept copy, so finding it proves that copy was used;
            // 'c1' is in the archive too and must be there either way.
            EXPECT_EQ(db->queryFirst("SELECT id FROM chats WHERE id = 'planted'").has_value(), c.taken);
            EXPECT_TRUE(db->queryFirst("SELECT id FROM chats WHERE id = 'c1'").has_value());
        }
        DbService::closeAll();
        // Drops a copy the restore did not take, so each case begins with a fresh preview.
        BackupService::discardPreview();
        EXPECT_FALSE(QFileInfo::exists(AppPaths::tempDir() + "/preview"));
    }
}
