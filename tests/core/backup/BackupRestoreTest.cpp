#include "BackupTestUtil.h"
#include "FileSnapshot.h"
#include "HandMadeZip.h"

#include "core/backup/BackupRecordFile.h"
#include "core/backup/BackupRestoreService.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZip.h"
#include "core/store/DbConnectionEvents.h"
#include "core/store/PathUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>
#include <sys/stat.h>
#include <QFileInfo>
#include <QImage>


namespace {

// All three services work on the one StorageService, so what the test writes is what gets backed
// up, and what the restorer writes is what the test reads. It is declared first because the other
// two take a reference to it when they are built.
class Restore : public ::testing::Test {
protected:
    void SetUp() override { PathUtils::init(); }
    StorageService storage;
    BackupService backup{storage};
    BackupRestoreService restorer{storage};
    Preferences& prefs() { return storage.preferences(); }

    // Parses without exceptions: a preference that is empty or not JSON gives a discarded value,
    // which equals nothing, so the comparison fails instead of the test being thrown out of.
    Json list(const char* key) { return Json::parse(prefs().string(key).toStdString(), nullptr, false); }
    // Lists live in the preferences as JSON text inside a string value, so this is the form the
    // restore finds on both sides of a merge.
    void setList(const char* key, const Json& j) { prefs().setString(key, qs(j.dump())); }

    // Makes a backup of the current data, then lets `local` turn it into the local state.
    QString backupThen(const std::function<void()>& local, const QString& password = QString())
    {
        // The order matters: the archive has to be made while the data is there, and the
        // connections have to be closed before the folder goes, or an open one would go on using
        // the deleted database file.
        const QString zip = backup.createBackup(password);
        DbService::closeAll();
        QDir(AppPaths::documentsDir()).removeRecursively();
        // The preferences are emptied key by key as well, so a value found after the restore can
        // only come from local() or from the archive.
        for (const QString& k : prefs().keys()) prefs().remove(k);
        local();
        return zip;
    }

    // Besides passing the result on, checks after each call, failed ones included, that the
    // restorer has cleared its temporary folders. The checks are EXPECTs, so a leftover fails the
    // test but the caller still gets the result.
    bool restore(const QString& zip, const Json& options, const Json& detailed = BackupRestoreService::emptyDetailedOptions(),
                 const QString& password = QString())
    {
        const bool ok = restorer.restoreBackupSelective(zip, options, detailed, password);
        EXPECT_FALSE(QFileInfo::exists(AppPaths::tempDir() + "/restore")) << "work folder left behind";
        EXPECT_FALSE(QFileInfo::exists(AppPaths::tempDir() + "/temp_db"));
        return ok;
    }

    // Starts from the default options to have their full set of keys, turns each off, then turns
    // on the named ones. A misspelt name is not noticed here: o[k] adds it as a new key and the
    // category meant stays off.
    static Json only(std::initializer_list<const char*> on)
    {
        Json o = BackupRestoreService::defaultOptions();
        for (auto it = o.begin(); it != o.end(); ++it) it.value() = false;
        for (const char* k : on) o[k] = true;
        return o;
    }
};

// Gives the ids as JSON text, so their type stays visible: the string e1 comes out with its quotes
// and the number 1 without. An entry with no id gives a pair of quotes; one that is not an object
// makes value() throw.
QStringList idsOf(const Json& list)
{
    QStringList out;
    for (const Json& e : list) out << qs(e.value("id", Json("")).dump());
    return out;
}

} // namespace

// Covers three kinds of merge at once: lists whose entries have ids merge entry by entry, objects
// merge key by key, and a list without ids is replaced whole.
TEST_F(Restore, ConfigurationListsMergeByIdAndOneConfigurationStaysActive)
{
    // B is on both sides. The backup's B takes the place of the local one without moving, and C,
    // new here, goes to the end: A, B, C.
    setList("role_configs", Json::array({{{"id", "B"}, {"name", "B backup"}}, {{"id", "C"}, {"name", "C"}}}));
    // Both entries claim to be active, and so does the local a1, which would make three after a
    // plain merge. Only a1 may keep the claim; a2 and a3 arrive with the flag turned to the string
    // "false".
    setList("api_configs", Json::array({{{"id", "a2"}, {"isActive", "true"}}, {{"id", "a3"}, {"isActive", "true"}}}));
    prefs().setString("custom_prompts", R"({"k2":"backup","k3":"new"})");
    prefs().setString("home_api_urls", R"([{"url":"https://b"}])");
    const QString zip = backupThen([&] {
        setList("role_configs", Json::array({{{"id", "A"}, {"name", "A"}}, {{"id", "B"}, {"name", "B local"}}}));
        setList("api_configs", Json::array({{{"id", "a1"}, {"isActive", "true"}}}));
        prefs().setString("custom_prompts", R"({"k1":"local","k2":"local"})");
        prefs().setString("home_api_urls", R"([{"url":"https://a"}])");
    });
    // Without an item choice for roles the whole list merges.
    Json detailed = BackupRestoreService::emptyDetailedOptions();
    detailed.erase("roleConfigs");
    ASSERT_TRUE(restore(zip, BackupRestoreService::defaultOptions(), detailed)) << restorer.lastError().toStdString();
    EXPECT_EQ(list("role_configs"), Json::parse(R"([{"id":"A","name":"A"},{"id":"B","name":"B backup"},{"id":"C","name":"C"}])"));
    EXPECT_EQ(list("custom_prompts"), Json::parse(R"({"k1":"local","k2":"backup","k3":"new"})"));
    EXPECT_EQ(list("home_api_urls"), Json::parse(R"([{"url":"https://b"}])"));
    // The local active configuration stays the active one.
    EXPECT_EQ(list("api_configs"), Json::parse(R"([{"id":"a1","isActive":"true"},{"id":"a2","isActive":"false"},{"id":"a3","isActive":"false"}])"));
}

// A value can be unusable in two ways: text that is no JSON at all, and JSON of the wrong shape,
// here a list where an object belongs. Either way the local value stays and the restore as a whole
// still succeeds.
TEST_F(Restore, BackupValueThatDoesNotDecodeKeepsTheLocalOne)
{
    prefs().setString("injected_prompts", "{broken");
    prefs().setString("custom_prompts", "[1]");
    const QString zip = backupThen([&] {
        setList("injected_prompts", Json::array({{{"id", 1}}}));
        prefs().setString("custom_prompts", R"({"k":"local"})");
    });
    ASSERT_TRUE(restore(zip, only({"injectedPrompts", "customPrompts"})));
    EXPECT_EQ(list("injected_prompts"), Json::parse(R"([{"id":1}])"));
    EXPECT_EQ(list("custom_prompts"), Json::parse(R"({"k":"local"})"));
}

// Item keys are built as id, colon, name, with the file's base name as the id of stories and
// knowledge books. The test picks one item per category and then looks at which files came back.
TEST_F(Restore, SelectedItemsAreTheFilesRestored)
{
    // The two stories share the ending _42 and the two books the beginning notes_v, so a selection
    // that matched only a part of the name would bring back the wrong one too.
    writeJsonFile(docPath("stories/my-story_42.json"), {{"meta", {{"name", "Night"}}}});
    writeJsonFile(docPath("stories/other_42.json"), {{"meta", {{"name", "Other"}}}});
    writeFile(docPath("vectorBook/notes_v1.txt"), "v1");
    writeFile(docPath("vectorBook/notes_v2.txt"), "v2");
    // This file belongs to notes_v2.txt and has no choice of its own in the test; it must come
    // back along with its book.
    writeJsonFile(docPath("vectorBook/notes_v2.txt.vector.json"), Json::array());
    writeJsonFile(docPath("chats/c1.json"), {{"id", "c1"}, {"title", "one"}});
    writeJsonFile(docPath("chats/c2.json"), {{"id", "c2"}});
    writeJsonFile(docPath("chats/c1/history/5.json"), {{"id", "h"}});
    writeJsonFile(docPath("memories/c1.json"), Json::array({1}));
    writeJsonFile(docPath("memories/c2.json"), Json::array({2}));
    const QString zip = backupThen([] {});
    const Json preview = backup.getBackupPreview(zip);
    Json sel = BackupRestoreService::detailedOptionsFor(preview);
    // Everything in the three categories is turned off first, so that each file found later is
    // there because of the one key set to true below.
    for (auto* cat : {"stories", "knowledgeBooks", "chats"})
        for (auto it = sel[cat].begin(); it != sel[cat].end(); ++it) it.value() = false;
    // These keys must be spelt as the preview spells them. The assignment adds a key it does not
    // find, so a wrong one would show only in the file checks at the end.
    sel["stories"]["my-story_42:Night"] = true;
    sel["knowledgeBooks"]["notes_v2:notes_v2.txt"] = true;
    // Choosing a chat takes along what is filed under its id: the history folder chats/c1 and
    // memories/c1.json. The memory of c2 stays out together with its chat.
    sel["chats"]["c1:one"] = true;
    ASSERT_TRUE(restore(zip, only({"stories", "knowledgeBooks", "chats"}), sel));
    EXPECT_TRUE(QFileInfo::exists(docPath("stories/my-story_42.json")));
    EXPECT_FALSE(QFileInfo::exists(docPath("stories/other_42.json")));
    EXPECT_TRUE(QFileInfo::exists(docPath("vectorBook/notes_v2.txt")));
    EXPECT_TRUE(QFileInfo::exists(docPath("vectorBook/notes_v2.txt.vector.json")));
    EXPECT_FALSE(QFileInfo::exists(docPath("vectorBook/notes_v1.txt")));
    EXPECT_TRUE(QFileInfo::exists(docPath("chats/c1.json")));
    EXPECT_TRUE(QFileInfo::exists(docPath("chats/c1/history/5.json")));
    EXPECT_FALSE(QFileInfo::exists(docPath("chats/c2.json")));
    EXPECT_TRUE(QFileInfo::exists(docPath("memories/c1.json")));
    EXPECT_FALSE(QFileInfo::exists(docPath("memories/c2.json")));
}

TEST_F(Restore, JsonFilesMergeAndEventBookWithoutIdJoinsItsBook)
{
    writeJsonFile(docPath("stories/s.json"), {{"talks", {3}}, {"b", "backup"}});
    writeJsonFile(docPath("chats/list.json"), Json::parse(R"([{"id":2,"v":"b'"},{"id":3,"v":"c"}])"));
    // This book has no id of its own, so its file name, quest, has to serve as one; that makes it
    // the same book as the local one saved below.
    writeJsonFile(docPath("eventbooks/quest.json"), {{"meta", {{"name", "backup meta"}}}, {"events", Json::parse(R"([{"id":"e2","t":"new"},{"id":"e3"}])")}});
    const QString zip = backupThen([&] {
        writeJsonFile(docPath("stories/s.json"), {{"talks", {1, 2}}, {"a", "local"}, {"b", "local"}});
        writeJsonFile(docPath("chats/list.json"), Json::parse(R"([{"id":1,"v":"a"},{"id":2,"v":"b"}])"));
        Json book = {{"id", "quest"}, {"meta", {{"name", "local meta"}}}, {"events", Json::parse(R"([{"id":"e1"},{"id":"e2","t":"old"}])")}};
        storage.saveEventBook(book);
    });
    ASSERT_TRUE(restore(zip, only({"stories", "chats", "eventBooks"})));
    // Objects merge by key: a is only local and stays, b takes the backup's value. An array under
    // a key is not joined but replaced, so talks turns from [1,2] into [3].
    EXPECT_EQ(readJsonFile(docPath("stories/s.json")), Json::parse(R"({"talks":[3],"a":"local","b":"backup"})"));
    // A file that is a list of entries with ids merges by id instead: 2 is replaced where it
    // stands, 3 is appended and 1 is untouched.
    EXPECT_EQ(readJsonFile(docPath("chats/list.json")), Json::parse(R"([{"id":1,"v":"a"},{"id":2,"v":"b'"},{"id":3,"v":"c"}])"));
    const Json books = storage.getEventBooks();
    ASSERT_EQ(books.size(), 1u);
    // The two halves of a book follow opposite rules: the local meta wins, while among the events
    // the backup's version wins. So e1 stays, e2 turns from old to new in its place and e3 is
    // added.
    EXPECT_EQ(books[0]["meta"]["name"], "local meta");
    EXPECT_EQ(idsOf(books[0]["events"]), QStringList({"\"e1\"", "\"e2\"", "\"e3\""}));
    EXPECT_EQ(books[0]["events"][1]["t"], "new");
}

// Event books come back as the store writes a book, their events never parsed: a new book as
// it is, a legacy one with its meta built, one of a local id merged into the local book (its
// meta kept) wherever the local file lies, events that are no list as they are, an id that may
// name no file under a fresh one.
TEST_F(Restore, EventBooksComeBackAsTheStoreWritesThem)
{
    // Its meta already has all four fields the store writes, so this book must come out equal to
    // what went in.
    writeJsonFile(docPath("eventbooks/fresh.json"), Json::parse(R"({"id":"fresh","meta":{"name":"F","author":"A","author_link":"","desp":"d"},"events":[{"id":"f1","t":1}]})"));
    // The older form keeps name and author at the top level. They move into a meta object, where
    // author_link and desp are filled with empty strings, and the unknown key extra is dropped.
    writeJsonFile(docPath("eventbooks/legacy.json"), Json::parse(R"({"id":"legacy","name":"Old","author":"Al","extra":true,"events":[{"id":"l1"}]})"));
    // The bare 7 among the events has no id to match, yet it must not be lost: it is appended as
    // it is, after s3.
    writeJsonFile(docPath("eventbooks/shared.json"), Json::parse(R"({"id":"shared","meta":{"name":"backup"},"events":[{"id":"s2","t":"new"},{"id":"s3"},7]})"));
    writeJsonFile(docPath("eventbooks/odd.json"), Json::parse(R"({"id":"odd","meta":{"name":"O"},"events":{"not":"a list"}})"));
    // The slash would make the id a path into a subfolder, so it cannot be used as a file name.
    writeJsonFile(docPath("eventbooks/unsafe.json"), Json::parse(R"({"id":"a/b","meta":{"name":"U"},"events":[{"id":"u1"}]})"));
    writeJsonFile(docPath("eventbooks/nolist.json"), Json::parse(R"({"id":"nolist","meta":{"name":"N"},"events":[{"id":"n1"}]})"));
    const QString zip = backupThen([&] {
        // The local book of "shared" lies in a file of another name; that of "nolist" holds no list.
        writeJsonFile(docPath("eventbooks/mine.json"), Json::parse(R"({"id":"shared","meta":{"name":"local","author":"me"},"events":[{"id":"s1"},{"id":"s2","t":"old"}]})"));
        // With no local list to merge into, the backup's events are taken whole, but the book
        // still counts as a local one and keeps its name, "local N".
        writeJsonFile(docPath("eventbooks/nolist.json"), Json::parse(R"({"id":"nolist","meta":{"name":"local N"},"events":"broken"})"));
    });
    ASSERT_TRUE(restore(zip, only({"eventBooks"}))) << restorer.lastError().toStdString();
    EXPECT_TRUE(restorer.notRestored().isEmpty()) << restorer.notRestored().join(" | ").toStdString();
    std::map<std::string, Json> byId;
    QString unsafeFile;
    // Reads the files themselves and not the store's list of books, so that what is compared is
    // the form written to disk.
    for (const QString& name : QDir(docPath("eventbooks")).entryList({"*.json"}, QDir::Files)) {
        const Json book = readJsonFile(docPath("eventbooks/" + name));
        ASSERT_TRUE(book.is_object()) << name.toStdString();
        // This book can be found only by its name, because its id is replaced by one the test
        // cannot foresee.
        if (book.value("meta", Json()).value("name", Json()) == "U") unsafeFile = name;
        // The original local file of "shared" is passed over, so byId["shared"] can be filled only
        // by another file. The check below therefore also demands that the merged book lies
        // outside mine.json.
        if (name != "mine.json") byId[book.value("id", Json("")).get<std::string>()] = book;
    }
    EXPECT_EQ(byId["fresh"], Json::parse(R"({"id":"fresh","meta":{"name":"F","author":"A","author_link":"","desp":"d"},"events":[{"id":"f1","t":1}]})"));
    EXPECT_EQ(byId["legacy"], Json::parse(R"({"id":"legacy","meta":{"name":"Old","author":"Al","author_link":"","desp":""},"events":[{"id":"l1"}]})"));
    EXPECT_EQ(byId["shared"], Json::parse(R"({"id":"shared","meta":{"name":"local","author":"me","author_link":"","desp":""},"events":[{"id":"s1"},{"id":"s2","t":"new"},{"id":"s3"},7]})"));
    EXPECT_EQ(byId["odd"], Json::parse(R"({"id":"odd","meta":{"name":"O","author":"","author_link":"","desp":""},"events":{"not":"a list"}})"));
    EXPECT_EQ(byId["nolist"], Json::parse(R"({"id":"nolist","meta":{"name":"local N","author":"","author_link":"","desp":""},"events":[{"id":"n1"}]})"));
    // The unsafe id is given a fresh one, and its file is named after it.
    ASSERT_FALSE(unsafeFile.isEmpty());
    const Json unsafe = readJsonFile(docPath("eventbooks/" + unsafeFile));
    EXPECT_NE(unsafe["id"], "a/b");
    // The file name and the id inside must agree, since a book without an id is known by its file
    // name.
    EXPECT_EQ(unsafeFile, qs(unsafe["id"].get<std::string>()) + ".json");
    EXPECT_EQ(unsafe["events"], Json::parse(R"([{"id":"u1"}])"));
}

// A picture outside the data folder has to travel inside the archive, and the role that points to
// it has to be given a new link on the way back.
TEST_F(Restore, OutsidePictureIsRelinkedIntoMedia)
{
    // A picture outside the data folder is taken in only when it decodes as one.
    const QString outside = AppPaths::tempDir() + "/gone/face.png";
    QDir().mkpath(QFileInfo(outside).absolutePath());
    // A real image, however small, is needed here; arbitrary bytes under a .png name would not be
    // taken into the backup.
    QImage face(3, 2, QImage::Format_RGB32);
    face.fill(Qt::red);
    ASSERT_TRUE(face.save(outside, "PNG"));
    QFile original(outside);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    original.close();
    setList("role_configs", Json::array({{{"id", "r9"}, {"name", "R"}, {"avatar", ss("file://" + outside)}}}));
    // The original is deleted before the restore, so the picture found afterwards can only have
    // come out of the archive.
    const QString zip = backupThen([&] { QFile::remove(outside); });
    Json sel = BackupRestoreService::emptyDetailedOptions();
    sel["roleConfigs"]["r9:R"] = true;
    ASSERT_TRUE(restore(zip, only({"roleConfigs"}), sel));
    EXPECT_EQ(list("role_configs")[0]["avatar"], "rel://media/face.png");
    QFile f(PathUtils::getAbsolutePath("rel://media/face.png"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Comparing bytes shows that the picture is carried over unchanged and not decoded and saved
    // anew.
    EXPECT_EQ(f.readAll(), bytes);
}

// Tries a wrong password, none at all and a file that is no archive. The last restore uses the
// same zip with the right password, which shows that the earlier refusals were due to the password
// and did not spoil the archive or the restorer.
TEST_F(Restore, WrongPasswordOrDamagedArchiveChangesNothing)
{
    writeJsonFile(docPath("chats/c1.json"), {{"id", "c1"}});
    const QString zip = backupThen([&] { prefs().setString("role_configs", "[]"); }, "right");
    EXPECT_FALSE(restore(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions(), "wrong"));
    EXPECT_FALSE(restore(zip, BackupRestoreService::defaultOptions()));
    EXPECT_FALSE(QFileInfo::exists(docPath("chats/c1.json")));
    writeFile(AppPaths::tempDir() + "/junk.zip", "junk");
    EXPECT_FALSE(restore(AppPaths::tempDir() + "/junk.zip", BackupRestoreService::defaultOptions()));
    EXPECT_FALSE(restorer.lastError().isEmpty());
    ASSERT_TRUE(restore(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions(), "right"));
    EXPECT_TRUE(QFileInfo::exists(docPath("chats/c1.json")));
}

// Shows that the restore does not depend on our own zip writer: an archive of the same layout,
// packed and encrypted by another tool, is accepted too. Where that tool is not installed the test
// is skipped and does not fail.
TEST_F(Restore, SevenZipMadeArchiveOfOurLayoutRestores)
{
    if (!haveTool("7z")) GTEST_SKIP() << "7z is not installed";
    const QString dir = AppPaths::tempDir() + "/layout";
    writeJsonFile(dir + "/stories/s1.json", {{"meta", {{"name", "By 7z"}}}});
    // The least an index needs for this restore: preferences, each with its type and value, and
    // the list of files in the archive.
    writeJsonFile(dir + "/index.json", {{"shared_preferences", {{"max_tokens", {{"type", "int"}, {"value", 321}}}}}, {"files", {"stories/s1.json"}}});
    const QString zip = AppPaths::tempDir() + "/seven.zip";
    // Run inside the folder, so that the entry names are relative to it and match the ones in the
    // index. The password z is glued to the -p switch, as 7z expects it.
    ASSERT_EQ(runTool("7z", {"a", "-tzip", "-mem=AES256", "-pz", zip, "stories", "index.json"}, dir).code, 0);
    ASSERT_TRUE(restore(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions(), "z"));
    EXPECT_EQ(readJsonFile(docPath("stories/s1.json"))["meta"]["name"], "By 7z");
    EXPECT_EQ(prefs().getInt("max_tokens"), 321);
}

// ---- database

namespace {
// Saves a chat and then its messages. The title equals the id, which makes the item key of chat a
// "a:a". The seconds are a zero followed by the counter, so timestamps are well formed only for up
// to ten messages, 00 to 09.
void addChat(StorageService& s, const char* id, int messages)
{
    Json chat = {{"id", id}, {"title", id}};
    s.saveChatMetaData(chat);
    for (int i = 0; i < messages; ++i)
        s.appendChatMessage(id, {{"role", "user"}, {"content", ss(QStringLiteral("%1 #%2").arg(id).arg(i))},
                                 {"timestamp", ss(QStringLiteral("2024-01-01T00:00:0%1").arg(i))}});
}
qint64 count(StorageService& s, const QString& sql) { return s.dbService().database().queryInt(sql); }
} // namespace

// A chat is merged as a unit: one that exists here keeps its own messages, and one that does not
// is brought in whole. Notebook rows merge one by one, and there the backup wins.
TEST_F(Restore, ChatsMergeIntoAnExistingDatabase)
{
    addChat(storage, "shared", 3);
    addChat(storage, "backupOnly", 2);
    storage.dbService().setKvData("shared", "cat", "k", "backup");
    const QString zip = backupThen([&] {
        addChat(storage, "shared", 1);
        addChat(storage, "localOnly", 1);
        storage.dbService().setKvData("shared", "cat", "k", "local");
        storage.dbService().setKvData("shared", "cat", "other", "stays");
    });
    // A second holder of the database, opened before the restore. Its first read makes sure it has
    // used the local file, so the later reads show whether it follows to the merged one.
    StorageService otherScreen;
    EXPECT_EQ(otherScreen.getChatMessagesCount("localOnly"), 1);
    int reopened = 0;
    QObject::connect(&DbConnectionEvents::instance(), &DbConnectionEvents::reopened, &restorer, [&] { ++reopened; });
    ASSERT_TRUE(restore(zip, only({"chats", "kvdata"}))) << restorer.lastError().toStdString();
    EXPECT_EQ(reopened, 1);
    // Another holder of the connection reads the merged file without a restart.
    EXPECT_EQ(otherScreen.getChatMessagesCount("backupOnly"), 2);
    // The backup holds three messages of this chat and the local database one; the count stays at
    // one, since messages are not mixed into a chat that is already here.
    EXPECT_EQ(otherScreen.getChatMessagesCount("shared"), 1);
    EXPECT_EQ(otherScreen.getChatMessagesCount("localOnly"), 1);
    const Json kv = otherScreen.dbService().getKvDataByCategory("shared", "cat");
    // The two rows are k, which takes the backup's value, and other, which exists only locally and
    // is left alone.
    EXPECT_EQ(kv.size(), 2u);
    EXPECT_EQ(otherScreen.dbService().getKvDataByKey("shared", "cat", "k")["value"], "backup");
}

// Turning every row off is a choice of none and must not be read as no choice made, which would
// bring them all. The chat itself is still selected and comes back.
TEST_F(Restore, DeselectingEveryNotebookRowRestoresNone)
{
    addChat(storage, "c", 1);
    storage.dbService().setKvData("c", "cat", "k1", "v1");
    storage.dbService().setKvData("c", "cat", "k2", "v2");
    const QString zip = backupThen([&] { addChat(storage, "local", 1); });
    Json sel = BackupRestoreService::detailedOptionsFor(backup.getBackupPreview(zip));
    // Makes sure there are rows to turn off; with an empty list the test would pass without
    // showing anything.
    ASSERT_EQ(sel["kvdata"].size(), 2u);
    for (auto it = sel["kvdata"].begin(); it != sel["kvdata"].end(); ++it) it.value() = false;
    ASSERT_TRUE(restore(zip, only({"chats", "kvdata"}), sel));
    EXPECT_EQ(count(storage, "SELECT COUNT(*) FROM kvdata"), 0);
    EXPECT_EQ(storage.getChatMessagesCount("c"), 1);
}

// With no local database there is nothing to merge into, yet the outcome must not be a plain copy
// of the archived file: chat b, the moment and the notebook row are not chosen and must stay out.
TEST_F(Restore, EmptyTargetHonoursTheSwitchesAndKeepsTheIndexEmpty)
{
    addChat(storage, "a", 2);
    addChat(storage, "b", 1);
    storage.createMoment({{"id", "m1"}, {"role_id", "r"}, {"role_name", "R"}, {"content", "post"}, {"timestamp", "2024"}, {"created_at", "2024"}});
    storage.dbService().setKvData("a", "cat", "k", "v");
    // A search row is put in by hand to have something in the index that the restore could wrongly
    // carry over.
    storage.dbService().database().execute("INSERT INTO fts_messages (chat_id, message_id, role, content, processed_content, timestamp) "
                                           "VALUES ('b', '1', 'user', 'b only', 'b only', '2024')");
    const QString zip = backupThen([] {});
    // Confirms the starting point: a database file already there would send the restore down the
    // merging path instead.
    ASSERT_FALSE(QFileInfo::exists(storage.dbService().getDatabasePath()));
    Json sel = BackupRestoreService::emptyDetailedOptions();
    sel["chats"]["a:a"] = true;
    sel["chats"]["b:b"] = false;
    ASSERT_TRUE(restore(zip, only({"chats"}), sel)) << restorer.lastError().toStdString();
    EXPECT_EQ(storage.getChatMessagesCount("a"), 2);
    EXPECT_EQ(count(storage, "SELECT COUNT(*) FROM chats"), 1);
    EXPECT_EQ(count(storage, "SELECT COUNT(*) FROM moments"), 0);
    EXPECT_EQ(count(storage, "SELECT COUNT(*) FROM kvdata"), 0);
    EXPECT_EQ(count(storage, "SELECT COUNT(*) FROM fts_messages"), 0);
    // The new database must state the current schema version, because that number is what tells a
    // later opening whether tables have to be upgraded.
    EXPECT_EQ(storage.dbService().database().userVersion(), DbService::kSchemaVersion);
}

// The switches for chats and notebook rows are on, but the only chat is deselected, the archive
// has no notebook rows and moments are off. Nothing is left to merge, so the connection is not
// even reopened.
TEST_F(Restore, NoChosenChatAndNoMomentsLeavesTheDatabaseAlone)
{
    addChat(storage, "a", 1);
    const QString zip = backupThen([&] { addChat(storage, "local", 1); });
    Json sel = BackupRestoreService::emptyDetailedOptions();
    sel["chats"]["a:a"] = false;
    int reopened = 0;
    QObject::connect(&DbConnectionEvents::instance(), &DbConnectionEvents::reopened, &restorer, [&] { ++reopened; });
    ASSERT_TRUE(restore(zip, only({"chats", "kvdata"}), sel));
    EXPECT_EQ(reopened, 0);
    EXPECT_EQ(count(storage, "SELECT COUNT(*) FROM chats"), 1);
}

TEST_F(Restore, DamagedBackupDatabaseFailsTheRestore)
{
    const QString dir = AppPaths::tempDir() + "/damaged";
    // Begins with the 16 bytes of a genuine SQLite header, so the file passes for a database until
    // its content is looked at. The length is given because the header ends in a zero byte, at
    // which a plain C string would stop.
    writeFile(dir + "/database/kivel_chat.db", QByteArray("SQLite format 3\0", 16) + QByteArray(8192, '\x11'));
    writeJsonFile(dir + "/index.json", {{"files", {"database/kivel_chat.db"}}});
    const QString zip = AppPaths::tempDir() + "/damaged.zip";
    BackupZipWriter::write(zip, {{"database/kivel_chat.db", dir + "/database/kivel_chat.db"}, {"index.json", dir + "/index.json"}}, "");
    addChat(storage, "local", 1);
    EXPECT_FALSE(restore(zip, BackupRestoreService::defaultOptions()));
    EXPECT_EQ(storage.getChatMessagesCount("local"), 1);
}

// Rows come back as they were written: numbers, NULL and text as they are; text that is not
// UTF-8 and blobs as text, as reading them into a record gives; rows of one time in the order
// they were written. So into an empty folder (whose indexes are built after the rows) and into
// an existing database, and either way the database has every index it had.
TEST_F(Restore, RowsComeBackWithTheirValuesOrderAndIndexes)
{
    // The order is by time first, then by order of writing: the row of 01-01 was inserted last but
    // gets the lowest id, and the three rows of 01-02 follow as they were written.
    const Json expected = Json::parse(R"([
        {"content":"earlier, written last","t":"text","timestamp":"2024-01-01","is_deleted":0,"is_synced":null},
        {"content":"same time, first","t":"text","timestamp":"2024-01-02","is_deleted":0,"is_synced":0},
        {"content":"A\ufffd(","t":"text","timestamp":"2024-01-02","is_deleted":1,"is_synced":7},
        {"content":"hi","t":"text","timestamp":"2024-01-02","is_deleted":0,"is_synced":3.5}
    ])");
    const QString rowsSql = "SELECT content, typeof(content) AS t, timestamp, is_deleted, is_synced FROM messages WHERE chat_id = 'odd' ORDER BY id";
    const QString indexesSql = "SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name";
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "into an empty folder" : "into an existing database");
        // The first round leaves its restored data behind, so each round starts by clearing
        // everything and building the rows again.
        DbService::closeAll();
        QDir(AppPaths::documentsDir()).removeRecursively();
        Json chat = {{"id", "odd"}, {"title", "odd"}};
        storage.saveChatMetaData(chat);
        SqliteDatabase& db = storage.dbService().database();
        // The odd values, traced: in 41 C3 28 the byte C3 opens a two-byte character that 28 does
        // not continue, so it reads as A, the replacement character and an opening bracket. The
        // blob 6869 reads as hi. The 3.5 stays a fraction and the NULL stays null.
        db.exec("INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) VALUES "
                "('odd', 'user', 'same time, first', '2024-01-02', 'u1', 0, 0), "
                "('odd', 'assistant', CAST(X'41C328' AS TEXT), '2024-01-02', 'u2', 1, 7), "
                "('odd', 'user', X'6869', '2024-01-02', 'u3', 0, 3.5), "
                "('odd', 'user', 'earlier, written last', '2024-01-01', 'u4', 0, NULL)");
        const Json indexes = db.query(indexesSql);
        // Guards the later comparison of indexes: two empty lists would be equal too.
        ASSERT_GE(indexes.size(), 5u);
        // Both lambdas have types of their own, so one is turned into a std::function to give the
        // conditional a common type. The reference db must not be used after this call, which
        // closes all connections; the checks below ask the storage for the database again.
        const QString zip = backupThen(empty ? std::function<void()>([] {}) : [&] { addChat(storage, "local", 1); });
        ASSERT_EQ(QFileInfo::exists(storage.dbService().getDatabasePath()), !empty);
        ASSERT_TRUE(restore(zip, only({"chats"}))) << restorer.lastError().toStdString();
        // Compared as text because Json's own equality takes 7 and 7.0 for the same number, while
        // their printed forms differ.
        EXPECT_EQ(storage.dbService().database().query(rowsSql).dump(), expected.dump());
        EXPECT_EQ(storage.dbService().database().query(indexesSql).dump(), indexes.dump());
        EXPECT_EQ(storage.getChatMessagesCount("local"), empty ? 0 : 1);
        QFile::remove(zip);
    }
}

namespace {
// Two chats whose messages were written in turns (ids 1..4), a long-term memory row and a
// notebook row for each, a moment with a like: what a database of the application holds.
void fillTwoChats(StorageService& storage)
{
    for (const char* id : {"a", "b"}) {
        Json chat = {{"id", id}, {"title", id}};
        storage.saveChatMetaData(chat);
    }
    SqliteDatabase& db = storage.dbService().database();
    db.exec("INSERT INTO messages (chat_id, role, content, timestamp, uuid) VALUES "
            "('a', 'user', 'a first', '2024-01-01', 'u1'), ('b', 'user', 'ZEBRA-UNCHOSEN-TEXT', '2024-01-02', 'u2'), "
            "('a', 'assistant', 'a second', '2024-01-03', 'u3'), ('b', 'assistant', 'b second', '2024-01-04', 'u4')");
    db.exec("INSERT INTO fts_messages (chat_id, message_id, role, content, processed_content, timestamp) VALUES "
            "('a', '3', 'assistant', 'a second', 'a second', '2024-01-03'), ('b', '2', 'user', 'ZEBRA-UNCHOSEN-TEXT', 'zebra', '2024-01-02'), "
            // One of chat b that names a message of chat a.
            "('b', '1', 'user', 'odd row', 'odd', '2024-01-01')");
    db.exec("INSERT INTO kvdata (chat_id, category, key, value, created_at, updated_at) VALUES "
            "('a', 'note', 'ka', 'va', 't', 't'), ('b', 'note', 'kb', 'ZEBRA-UNCHOSEN-NOTE', 't', 't')");
    db.exec("INSERT INTO moments (id, role_id, role_name, content, timestamp, created_at, updated_at) VALUES "
            "('m1', 'r', 'R', 'ZEBRA-UNCHOSEN-MOMENT', 't', 't', 't')");
    db.exec("INSERT INTO moment_likes (moment_id, user_name, created_at) VALUES ('m1', 'me', 't')");
}

Json rowsOf(SqliteDatabase& db, const char* sql) { return db.query(QString::fromLatin1(sql)); }
} // namespace

// Into a folder without a database, the archived file is taken as the database when it is made
// as this version makes one (its message ids show it: a copy numbers each chat's rows anew, one
// chat after the other). With anything of its own in its schema, an older schema version, or a
// value a copy would mend, its rows are copied instead, and none of that comes with them.
TEST_F(Restore, TheArchivedDatabaseIsTakenWholeOnlyWhenItIsMadeAsOursIs)
{
    struct Case {
        const char* what;
        const char* change; // run on the archived file before the restore
        bool taken;
    };
    const Case cases[] = {
        {"as the application made it", "", true},
        {"a trigger", "CREATE TRIGGER planted AFTER INSERT ON messages BEGIN UPDATE chats SET title = 'planted'; END", false},
        {"a view", "CREATE VIEW planted AS SELECT * FROM chats", false},
        {"an index of its own", "CREATE INDEX planted ON chats (title)", false},
        {"an older schema version", "PRAGMA user_version = 9", false},
        {"a message held as a blob", "UPDATE messages SET content = CAST(content AS BLOB) WHERE id = 4", false},
        {"a memory row held as a blob", "UPDATE fts_messages SET content = CAST(content AS BLOB) WHERE message_id = '3'", false},
        {"a notebook value held as a blob", "UPDATE kvdata SET value = CAST(value AS BLOB) WHERE key = 'ka'", false},
        {"a chat's messages not in the order of their times", "UPDATE messages SET timestamp = '2024-01-05' WHERE id = 1", false},
    };
    const QString kept = AppPaths::tempDir() + "/preview/database/kivel_chat.db";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DbService::closeAll();
        QDir(AppPaths::documentsDir()).removeRecursively();
        fillTwoChats(storage);
        const QString zip = backupThen([] {});
        ASSERT_FALSE(QFileInfo::exists(storage.dbService().getDatabasePath()));
        // The archived file as the restore finds it: the copy the page's preview read.
        const Json preview = BackupService::getBackupPreview(zip, QString(), true);
        {
            auto db = SqliteDatabase::open(kept, SqliteDatabase::Options{false, false});
            db->exec(QString::fromLatin1(c.change));
        }
        ASSERT_TRUE(restore(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::detailedOptionsFor(preview))) << restorer.lastError().toStdString();
        SqliteDatabase& db = storage.dbService().database();
        const Json ids = rowsOf(db, "SELECT id FROM messages WHERE chat_id = 'a' ORDER BY id");
        EXPECT_EQ(ids, Json::parse(c.taken ? R"([{"id":1},{"id":3}])" : R"([{"id":1},{"id":2}])"));
        EXPECT_TRUE(rowsOf(db, "SELECT name FROM sqlite_master WHERE name = 'planted'").empty());
        EXPECT_EQ(db.userVersion(), 10);
        EXPECT_EQ(rowsOf(db, "SELECT chat_id, content, typeof(content) AS t FROM messages ORDER BY chat_id, uuid"),
                  Json::parse(R"([{"chat_id":"a","content":"a first","t":"text"},{"chat_id":"a","content":"a second","t":"text"},
                                  {"chat_id":"b","content":"ZEBRA-UNCHOSEN-TEXT","t":"text"},{"chat_id":"b","content":"b second","t":"text"}])"));
        // Each memory row names its message by the id the message has now.
        EXPECT_EQ(rowsOf(db, "SELECT f.chat_id FROM fts_messages f JOIN messages m ON CAST(m.id AS TEXT) = f.message_id AND m.content = f.content "
                             "ORDER BY 1").size(), 2u);
        EXPECT_EQ(rowsOf(db, "SELECT chat_id FROM fts_messages WHERE fts_messages MATCH 'zebra'"), Json::parse(R"([{"chat_id":"b"}])"));
        EXPECT_EQ(rowsOf(db, "SELECT key FROM kvdata ORDER BY key").size(), 2u);
        EXPECT_EQ(rowsOf(db, "SELECT user_name FROM moment_likes").size(), 1u);
        DbService::closeAll();
        QFile::remove(zip);
    }
}

// The database the application makes on its first start, never written to, is no database of
// the user's: a restore over it is a first restore, and takes the archived file whole with the
// tables no switch names. One that holds a row has the backup's rows copied in beside its own.
TEST_F(Restore, AnUntouchedDatabaseOfAFirstStartCountsAsNone)
{
    fillTwoChats(storage);
    storage.dbService().database().exec(
        "INSERT INTO mcp_servers (id, name, url, is_active, created_at, updated_at) VALUES ('s1', 'Tools', 'http://127.0.0.1:9', 1, 't', 't')");
    const struct {
        const char* what;
        const char* local; // written into the application's fresh database before the restore
        bool taken;
    } cases[] = {
        {"untouched", "", true},
        {"holding a chat", "INSERT INTO chats (id, title) VALUES ('local', 'mine')", false},
    };
    const QString zip = backup.createBackup(QString());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DbService::closeAll();
        QDir(AppPaths::documentsDir()).removeRecursively();
        SqliteDatabase& fresh = storage.dbService().database(); // as the application's start makes it
        if (*c.local) fresh.exec(QString::fromLatin1(c.local));
        ASSERT_TRUE(restore(zip, BackupRestoreService::defaultOptions())) << restorer.lastError().toStdString();
        SqliteDatabase& db = storage.dbService().database();
        EXPECT_EQ(rowsOf(db, "SELECT id FROM messages WHERE chat_id = 'a' ORDER BY id"),
                  Json::parse(c.taken ? R"([{"id":1},{"id":3}])" : R"([{"id":1},{"id":2}])"));
        EXPECT_EQ(rowsOf(db, "SELECT id FROM chats ORDER BY id"),
                  Json::parse(c.taken ? R"([{"id":"a"},{"id":"b"}])" : R"([{"id":"a"},{"id":"b"},{"id":"local"}])"));
        EXPECT_EQ(rowsOf(db, "SELECT id FROM mcp_servers").size(), c.taken ? 1u : 0u);
        EXPECT_FALSE(QFileInfo::exists(db.path() + "-journal"));
    }
    DbService::closeAll();
    QFile::remove(zip);
}

// What was not chosen is not in the file taken whole, nor left in its free pages.
TEST_F(Restore, TheTakenDatabaseHoldsOnlyWhatWasChosen)
{
    fillTwoChats(storage);
    const QString zip = backupThen([] {});
    const Json preview = BackupService::getBackupPreview(zip, QString(), true);
    Json detailed = BackupRestoreService::detailedOptionsFor(preview);
    for (auto it = detailed["chats"].begin(); it != detailed["chats"].end(); ++it)
        if (qs(it.key()).section(':', 0, 0) == "b") it.value() = false;
    for (auto it = detailed["kvdata"].begin(); it != detailed["kvdata"].end(); ++it)
        if (qs(it.key()).section(':', 0, 0) == "2") it.value() = false;
    Json options = BackupRestoreService::defaultOptions();
    options["momentsConfigs"] = false;
    ASSERT_TRUE(restore(zip, options, detailed)) << restorer.lastError().toStdString();
    SqliteDatabase& db = storage.dbService().database();
    // Taken whole: the ids are the archive's.
    EXPECT_EQ(rowsOf(db, "SELECT id, chat_id FROM messages ORDER BY id"), Json::parse(R"([{"id":1,"chat_id":"a"},{"id":3,"chat_id":"a"}])"));
    EXPECT_EQ(rowsOf(db, "SELECT id FROM chats"), Json::parse(R"([{"id":"a"}])"));
    EXPECT_EQ(rowsOf(db, "SELECT chat_id, message_id FROM fts_messages"), Json::parse(R"([{"chat_id":"a","message_id":"3"}])"));
    EXPECT_EQ(rowsOf(db, "SELECT key FROM kvdata"), Json::parse(R"([{"key":"ka"}])"));
    EXPECT_TRUE(rowsOf(db, "SELECT id FROM moments").empty());
    EXPECT_TRUE(rowsOf(db, "SELECT id FROM moment_likes").empty());
    // The next message takes the id after the last that stayed.
    db.exec("INSERT INTO messages (chat_id, content) VALUES ('a', 'new')");
    EXPECT_EQ(db.lastInsertRowId(), 4);
    DbService::closeAll();
    QFile f(storage.dbService().getDatabasePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("ZEBRA-UNCHOSEN"));
}

// ---- failures leave everything as it was

namespace {
// Archives that fail the restore at different depths: in the directory, in an entry's data,
// in the index, in the database. Each also holds preferences and files the restore would
// write, and a chat, so a restore that wrote anything before it failed shows.
struct Failing {
    const char* what;
    const char* message; // how lastError() begins
    // Gets the three sound entries and adds to them or swaps one, so that each archive has a
    // single reason to fail.
    std::function<void(std::vector<HandMadeZip::Entry>& entries)> add;
};

// Gives an empty array for a file that cannot be opened, the same as for an empty file.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST_F(Restore, FailedRestoreLeavesEveryFileAsItWas)
{
    using namespace HandMadeZip;
    // With the two braces the text is two bytes longer than the limit. Blanks between braces are
    // valid JSON, so nothing but the size can be the ground for refusing it.
    const QByteArray blanks = [] {
        // More than the index may have, in whitespace that does not deflate to nothing.
        QByteArray b(BackupRecordFile::kMaxIndexBytes, ' ');
        // A small generator with a fixed start, so the bytes are the same in each run. Two bits of
        // its state pick one of four blanks, which leaves deflate with about a quarter of the size
        // at best.
        quint32 x = 1;
        for (char& c : b) {
            x = x * 1103515245u + 12345u;
            c = " \t\r\n"[(x >> 16) & 3];
        }
        return "{" + b + "}";
    }();
    // Builds the file inside an inner block, so the connection is closed and everything has
    // reached the main file before its bytes are read.
    const QByteArray soundDatabase = [] {
        const QString path = AppPaths::tempDir() + "/sound.db";
        {
            auto db = SqliteDatabase::open(path, {true, false});
            db->exec("CREATE TABLE lines (id INTEGER PRIMARY KEY, text TEXT); CREATE INDEX lines_text ON lines (text)");
            // One transaction for all rows, since otherwise each of the 40000 inserts would be
            // committed by itself. The number of rows and the index give the check enough to do
            // that it can still be running when the other entry fails. The factor keeps the texts
            // distinct and inserts them out of their sorted order.
            db->transaction([&] {
                for (int i = 0; i < 40000; ++i) db->execute("INSERT INTO lines (text) VALUES (?)", {QStringLiteral("row %1 of a sound database").arg(i * 7919)});
            });
        }
        const QByteArray bytes = fileBytes(path);
        QFile::remove(path);
        return bytes;
    }();
    const Failing cases[] = {
        {"damaged database", "The backup database is damaged",
         [](std::vector<Entry>& e) {
             e.push_back(plainEntry("database/kivel_chat.db", QByteArray("SQLite format 3\0", 16) + QByteArray(8192, '\x11'), true));
         }},
        {"entry that inflates past its size", "The backup archive was refused: media/zzz.png",
         [](std::vector<Entry>& e) { e.push_back(plainEntry("media/zzz.png", QByteArray(3 << 20, 'p'), true, 1000)); }},
        // The database is unpacked first and its check runs while the rest is unpacked: a
        // failure after it stops the check and leaves no copy behind.
        {"sound database, then an entry that inflates past its size", "The backup archive was refused: media/zzz.png",
         [&](std::vector<Entry>& e) {
             // The bad entry stands before the database in the archive, so if the database is
             // unpacked first, that is the restorer's own order and not the archive's.
             e.push_back(plainEntry("media/zzz.png", QByteArray(3 << 20, 'p'), true, 1000));
             e.push_back(plainEntry("database/kivel_chat.db", soundDatabase, true));
         }},
        {"index past its cap", "The backup archive was refused: index.json is larger than",
         [&](std::vector<Entry>& e) {
             // The index is replaced and not appended, because a second entry of that name would
             // be refused for standing twice before its size mattered.
             for (Entry& x : e)
                 if (x.name == "index.json") x = plainEntry("index.json", blanks, true);
         }},
        {"name twice", "The backup archive was refused: the entry name stories/s.json stands twice",
         [](std::vector<Entry>& e) { e.push_back(plainEntry("stories/s.json", "{}", false)); }},
    };
    // Local state: preferences, a story and a picture the archive would replace, and a chat.
    prefs().setInt("max_tokens", 111);
    setList("role_configs", Json::array({{{"id", "r1"}, {"name", "local"}}}));
    writeJsonFile(docPath("stories/s.json"), {{"meta", {{"name", "local story"}}}});
    writeFile(docPath("media/face.png"), "local picture");
    addChat(storage, "local", 2);
    DbService::closeAll();
    // The database folder is left out of the snapshot and judged by its message count instead. The
    // preferences file is compared separately, byte for byte.
    const FileSnapshot before = snapshotOf(AppPaths::documentsDir(), {"database/"});
    const QByteArray prefsBefore = fileBytes(prefs().filePath());
    for (const Failing& c : cases) {
        SCOPED_TRACE(c.what);
        // Each value differs from the local one, 999 against 111 for instance, so a single early
        // write would show. The role list is dumped to text first, since a String preference
        // carries its JSON as a string.
        const Json index = {{"shared_preferences",
                             {{"max_tokens", {{"type", "int"}, {"value", 999}}},
                              {"role_configs", {{"type", "String"}, {"value", Json::array({{{"id", "r2"}, {"name", "backup"}}}).dump()}}}}},
                            {"files", {"stories/s.json", "media/face.png"}}};
        std::vector<Entry> entries = {plainEntry("index.json", QByteArray::fromStdString(index.dump()), true),
                                      plainEntry("stories/s.json", R"({"meta":{"name":"backup story"},"more":1})", true),
                                      plainEntry("media/face.png", "backup picture", false)};
        c.add(entries);
        const QString zip = AppPaths::tempDir() + "/failing.zip";
        write(zip, entries);
        EXPECT_FALSE(restore(zip, BackupRestoreService::defaultOptions()));
        // One restorer runs through all the cases, so the beginning of the message also shows that
        // it is this case's error and not the one before.
        EXPECT_TRUE(restorer.lastError().startsWith(c.message)) << restorer.lastError().toStdString();
        EXPECT_EQ(differences(before, snapshotOf(AppPaths::documentsDir(), {"database/"})), QStringList());
        EXPECT_TRUE(fileBytes(prefs().filePath()) == prefsBefore) << "the preferences changed";
        EXPECT_EQ(storage.getChatMessagesCount("local"), 2);
        // Counting the messages opened the database again; it is closed so that the next case
        // starts like the first.
        DbService::closeAll();
    }
}

// Every preference a restore brings reaches the file in one replacement of it: whenever a key
// is told changed, the file on disk already holds all the new values.
TEST_F(Restore, PreferencesOfARestoreReachTheFileInOneWrite)
{
    // This number comes back although only the systemPrompt switch is on, which gives the test two
    // keys that have to arrive together.
    prefs().setInt("max_tokens", 2);
    prefs().setString("system_prompt", "from the backup");
    const QString zip = backupThen([&] {
        prefs().setInt("max_tokens", 5);
        prefs().setString("system_prompt", "local");
    });
    QStringList told;
    // Runs inside the notification and reads the file from disk at that very moment. With two
    // separate writes, the first notice would find one of the two values still the local one.
    QObject::connect(&prefs(), &Preferences::changed, &restorer, [&](const QString& key) {
        const Json disk = readJsonFile(prefs().filePath());
        told << key + "=" + qs(disk.value("max_tokens", Json()).dump()) + "," + qs(disk.value("system_prompt", Json()).dump());
    });
    ASSERT_TRUE(restore(zip, only({"systemPrompt"}))) << restorer.lastError().toStdString();
    // If no notice had come, the loop below would have nothing to check and would pass.
    ASSERT_FALSE(told.isEmpty());
    for (const QString& t : told) EXPECT_TRUE(t.endsWith("=2,\"from the backup\"")) << t.toStdString();
    // Reads the file again, so the values checked next are the saved ones and not those still held
    // in memory.
    Preferences::instance().reload();
    EXPECT_EQ(prefs().getInt("max_tokens"), 2);
    EXPECT_EQ(prefs().string("system_prompt"), "from the backup");
}

// An event book whose restore the memory budget cannot take (the ids of its events are what
// its merge holds) is shown in the preview with the reason, left out of the restore before its
// first write and named in the result; everything else comes back, the local book stays as it
// was.
// A preference value whose decoding would pass the budget beside the index it lies in stays
// out of the preview's lists and of the restore, which names it; the other preferences come
// back.
TEST_F(Restore, APreferenceValuePastTheBudgetBesideTheIndexIsLeftOutAndNamed)
{
    Json roles = Json::array({{{"id", "r1"}, {"name", "R"}}});
    // As text the 20000 ones take about 40 KB, far below the budget of 262144 bytes set later; it
    // is the decoded list, with a full value for each element, that goes past it.
    for (int i = 0; i < 20000; ++i) roles.push_back(1);
    setList("role_configs", roles);
    setList("mask_configs", Json::array({{{"id", "m1"}, {"name", "M"}}}));
    prefs().setString("system_prompt", "from the backup");
    const QString zip = backupThen([] {});
    // Set only after the backup is made, so that the small budget applies to the preview and the
    // restore alone. The guard resets it even when an ASSERT leaves the test early.
    BackupRecordFile::setMemoryBudgetForTests(256 * 1024);
    auto resetBudget = qScopeGuard([] { BackupRecordFile::setMemoryBudgetForTests(0); });

    const Json preview = backup.getBackupPreview(zip);
    // The oversized list is shown as empty and not as an error, while the mask list from the same
    // index is still decoded.
    EXPECT_TRUE(preview["roleConfigs"].empty());
    EXPECT_EQ(preview["maskConfigs"].size(), 1u);
    ASSERT_TRUE(restore(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::detailedOptionsFor(preview)))
        << restorer.lastError().toStdString();
    ASSERT_EQ(restorer.notRestored().size(), 1) << restorer.notRestored().join(" | ").toStdString();
    EXPECT_TRUE(restorer.notRestored()[0].startsWith("role_configs: its value would take")) << restorer.notRestored()[0].toStdString();
    // backupThen() removed all the keys, so an empty value here means the refused list was not
    // written even in part.
    EXPECT_TRUE(prefs().string("role_configs").isEmpty());
    EXPECT_EQ(list("mask_configs").size(), 1u);
    EXPECT_EQ(prefs().string("system_prompt"), "from the backup");
}

TEST_F(Restore, ARecordPastTheMemoryBudgetIsShownAndReportedNotRestored)
{
    Json events = Json::array();
    // The ids are what counts against the budget. The estimate checked below is 1.9 MB for 20000
    // events, near 100 bytes for each and several times the 256 KB allowed.
    for (int i = 0; i < 20000; ++i) events.push_back({{"id", ss(QStringLiteral("e%1").arg(i))}});
    writeJsonFile(docPath("eventbooks/huge.json"), {{"id", "huge"}, {"meta", {{"name", "huge"}}}, {"events", events}});
    writeJsonFile(docPath("eventbooks/small.json"), {{"id", "small"}, {"meta", {{"name", "small"}}}, {"events", Json::array({{{"id", "e1"}}})}});
    writeJsonFile(docPath("stories/s.json"), {{"meta", {{"name", "story"}}}});
    const QString zip = backupThen([&] {
        // A small local book of the same id, so the restore would have something to merge into,
        // and any write to it would be noticed.
        writeJsonFile(docPath("eventbooks/huge.json"), {{"id", "huge"}, {"meta", {{"name", "local huge"}}}, {"events", Json::array()}});
    });
    const QByteArray localHuge = fileBytes(docPath("eventbooks/huge.json"));
    // Now past the budget: the backup was made under the machine's own.
    BackupRecordFile::setMemoryBudgetForTests(256 * 1024);
    auto resetBudget = qScopeGuard([] { BackupRecordFile::setMemoryBudgetForTests(0); });

    const Json preview = backup.getBackupPreview(zip);
    QStringList shown;
    for (const Json& b : preview["eventBooks"]) shown << jsonString(b, "id") + "=" + jsonString(b, "notRestorable").left(38);
    // Cut at 38 characters, which is just where the size ends; the rest of the reason is not
    // compared. A book that can be restored has no reason, so nothing follows its equals sign.
    EXPECT_EQ(shown, QStringList({"huge=eventbooks/huge.json would take 1.9 MB", "small="})) << shown.join(" | ").toStdString();

    ASSERT_TRUE(restore(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::detailedOptionsFor(preview)))
        << restorer.lastError().toStdString();
    ASSERT_EQ(restorer.notRestored().size(), 1) << restorer.notRestored().join(" | ").toStdString();
    // The path stands twice because the entry begins with the name of the record and the reason
    // after it names the file again.
    EXPECT_TRUE(restorer.notRestored()[0].startsWith("eventbooks/huge.json: eventbooks/huge.json would take"))
        << restorer.notRestored()[0].toStdString();
    EXPECT_TRUE(fileBytes(docPath("eventbooks/huge.json")) == localHuge) << "the refused book was written";
    EXPECT_TRUE(QFileInfo::exists(docPath("eventbooks/small.json")));
    EXPECT_TRUE(QFileInfo::exists(docPath("stories/s.json")));
}

// The index holds the preferences with their keys: a restore reads it into memory, so at no
// moment of the restore does a file of the temporary folder hold a key in the clear.
TEST_F(Restore, TheIndexWithItsKeysNeverLiesInTheWorkFolder)
{
    // A text found nowhere else in the data, so any file that contains it must hold the key in
    // readable form.
    const QByteArray secret = "sk-index-in-memory-0815";
    setList("api_configs", Json::array({{{"id", "a1"}, {"apiKey", secret.toStdString()}, {"isActive", "true"}}}));
    writeFile(docPath("vectorBook/book.txt"), "a knowledge book");
    // With a password the archive itself does not show the key either, so a hit would mean that
    // something was unpacked in the clear.
    const QString zip = backupThen([] {}, "pw");
    QStringList seen;
    int placings = 0;
    // Called while the restore puts its files in place, a time when the work folder still exists.
    // It searches the whole temporary folder, subfolders and hidden files included, and notes the
    // path of each file that holds the key.
    BackupRestoreService::setPlacingHookForTests([&] {
        ++placings;
        QDirIterator it(AppPaths::tempDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (fileBytes(path).contains(secret)) seen << path.mid(AppPaths::tempDir().size());
        }
    });
    // The hook refers to variables of this test, so it has to be cleared before they go. The guard
    // is declared after them and therefore runs first.
    auto clearHook = qScopeGuard([] { BackupRestoreService::setPlacingHookForTests({}); });
    ASSERT_TRUE(restore(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions(), "pw"))
        << restorer.lastError().toStdString();
    // Without a single call of the hook, an empty list of findings would prove nothing.
    EXPECT_GE(placings, 1) << "the restore placed no file to look from";
    EXPECT_EQ(seen, QStringList());
    // The key must still arrive in the preferences, or keeping it out of the files would be no
    // achievement.
    EXPECT_EQ(jsonString(list("api_configs")[0], "apiKey"), qs(secret.toStdString()));
}

// A documents folder on another file system than the work folder gets none of the links, so
// its own free space is measured before the first write: too little of it refuses the restore.
TEST_F(Restore, ADocumentsFolderOnAnotherFileSystemMustHoldTheContent)
{
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // folder.
    const QString shm = "/dev/shm/kivel-restore-test-" + QString::number(QCoreApplication::applicationPid());
    struct stat a {}, b {};
    QDir().mkpath(shm);
    // Two paths lie on different file systems when their device numbers differ. Where there is no
    // second one, the situation cannot be set up and the test is skipped.
    if (::stat("/dev/shm", &a) != 0 || ::stat(QFile::encodeName(AppPaths::tempDir()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to put the documents folder on";
    const QString docs = AppPaths::documentsDir();
    // The documents folder is shared by whatever runs in this process, so it is set back however
    // the test ends, and before the temporary folder is deleted.
    auto back = qScopeGuard([&] {
        AppPaths::setDocumentsDir(docs);
        BackupZipReader::setFreeSpaceForTests({});
        QDir(shm).removeRecursively();
    });
    writeFile(docPath("vectorBook/book.bin"), QByteArray(3 << 20, 'b'));
    writeFile(docPath("vectorBook/notes.txt"), "backup notes");
    // backupThen() is not used here: the local state is to lie in another folder, not in the same
    // one emptied. The connections are closed before the switch, since they belong to the database
    // in the old place.
    const QString zip = backup.createBackup(QString());
    DbService::closeAll();
    AppPaths::setDocumentsDir(shm + "/docs");
    writeFile(docPath("vectorBook/notes.txt"), "local notes");
    const FileSnapshot before = snapshotOf(AppPaths::documentsDir());
    // Room enough in the work folder, too little where the documents are.
    BackupZipReader::setFreeSpaceForTests([&](const QString& folder) -> qint64 {
        // 130 MB would hold the 3 MB of content by itself, so the refusal comes from the reserve
        // that has to stay free on top of it. The other folders report a terabyte and cannot be
        // the cause.
        return folder.startsWith(shm) ? 130LL << 20 : 1LL << 40;
    });
    EXPECT_FALSE(restore(zip, BackupRestoreService::defaultOptions()));
    // The message has to name the folder that lacks the room, which shows that the documents
    // folder was measured and not just the work folder.
    EXPECT_TRUE(restorer.lastError().contains("is free in " + shm)) << restorer.lastError().toStdString();
    EXPECT_EQ(differences(before, snapshotOf(AppPaths::documentsDir())), QStringList());
    // With the room there, the same restore goes through.
    BackupZipReader::setFreeSpaceForTests([](const QString&) -> qint64 { return 1LL << 40; });
    EXPECT_TRUE(restore(zip, BackupRestoreService::defaultOptions())) << restorer.lastError().toStdString();
    // The local notes are replaced this time, so the files also arrive where they cannot be linked
    // from the work folder.
    EXPECT_EQ(fileBytes(docPath("vectorBook/notes.txt")), "backup notes");
}
