#include "BackupTestUtil.h"

#include "core/backup/ArchivedDatabase.h"
#include "core/backup/BackupRecordFile.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZip.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/PathUtils.h"

#include <QBuffer>
#include <QImage>
#include <QScopeGuard>

namespace {

class BackupCreate : public ::testing::Test {
protected:
    void SetUp() override { PathUtils::init(); }
    StorageService storage;
    BackupService backup{storage};

    Json indexOf(const QString& zip, const QString& password = QString())
    {
        const QString out = AppPaths::tempDir() + "/inspect";
        QDir(out).removeRecursively();
        BackupZipReader::extractAll(zip, out, password);
        return readJsonFile(out + "/index.json");
    }
};

QByteArray picture(Qt::GlobalColor color, const char* format = "PNG")
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList strings(const Json& list)
{
    QStringList out;
    for (const Json& j : list) out << qs(j.get<std::string>());
    return out;
}

} // namespace

TEST_F(BackupCreate, EmptyDataGivesDatabaseAndIndexOnly)
{
    const QString zip = backup.createBackup("");
    EXPECT_TRUE(QFileInfo(zip).fileName().startsWith("kivel_backup_"));
    EXPECT_EQ(BackupZipReader::entryNames(zip), QStringList({"database/kivel_chat.db", "index.json"}));
    const Json index = indexOf(zip);
    EXPECT_EQ(strings(index["files"]), QStringList({"database/kivel_chat.db"}));
    EXPECT_TRUE(index["memories"].empty());
    QStringList keys;
    for (auto it = index.begin(); it != index.end(); ++it) keys << qs(it.key());
    EXPECT_EQ(keys, QStringList({"shared_preferences", "files", "memories"}));
    // No plain copy of the database or the staging folder is left behind.
    EXPECT_FALSE(QFileInfo::exists(docPath("backup_temp")));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::tempDir() + "/backup"));
}

TEST_F(BackupCreate, LayoutFilesMemoriesPicturesAndPreferences)
{
    writeJsonFile(docPath("chats/c1.json"), {{"id", "c1"}});
    writeJsonFile(docPath("chats/c1/history/1700.json"), {{"id", "h"}});
    writeJsonFile(docPath("stories/s1.json"), {{"meta", {{"name", "S"}}}});
    writeFile(docPath("vectorBook/notes.txt"), "n");
    writeJsonFile(docPath("vectorBook/notes.txt.vector.json"), Json::array());
    writeJsonFile(docPath("memories/c1.json"), Json::array({{{"content", "a"}}, {{"content", "b"}}}));
    writeJsonFile(docPath("memories/obj.json"), {{"x", 1}});
    writeFile(docPath("memories/bad.json"), "{not json");
    writeJsonFile(docPath("eventbooks/e1.json"), {{"id", "e1"}, {"events", Json::array()}});
    writeFile(docPath("recycle_bin/old.json"), "{}");
    writeFile(docPath("avatars/r1.png"), "png");
    const QString outside = AppPaths::tempDir() + "/elsewhere/pic.png";
    const QString outside2 = AppPaths::tempDir() + "/other/pic.png";
    writeFile(outside, picture(Qt::red));
    writeFile(outside2, picture(Qt::blue));
    storage.saveRoleConfigs(Json::array({
        {{"id", "r1"}, {"name", "A"}, {"avatar", "rel://avatars/r1.png"}, {"background", "https://example.com/x.png"}},
        {{"id", "r2"}, {"name", "B"}, {"avatar", "rel://avatars/r1.png"}, {"background", ss("file://" + outside)}},
    }));
    storage.saveMaskConfigs(Json::array({{{"id", "m1"}, {"name", "M"}, {"avatar", ss("file://" + outside2)}}}));
    Preferences& p = storage.preferences();
    p.setInt("history_count", 12);
    p.setDouble("temperature", 0.5);
    p.setBool("enable_temperature", true);
    p.setStringList("search_history", {"a", "b"});

    const QString zip = backup.createBackup("");
    const Json index = indexOf(zip);
    EXPECT_EQ(strings(index["files"]),
              QStringList({"chats/c1.json", "chats/c1/history/1700.json", "stories/s1.json", "vectorBook/notes.txt",
                           "vectorBook/notes.txt.vector.json", "memories/c1.json", "memories/obj.json", "avatars/r1.png",
                           "avatars/r1.png", "media/pic.png", "media/pic.png", "database/kivel_chat.db", "eventbooks/e1.json"}));
    EXPECT_EQ(index["memories"], Json::parse(R"([{"chatId":"c1","fileName":"c1.json","count":2,"path":"memories/c1.json"},
                                                 {"chatId":"obj","fileName":"obj.json","count":0,"path":"memories/obj.json"}])"));
    const Json& prefs = index["shared_preferences"];
    EXPECT_EQ(prefs["history_count"], Json({{"type", "int"}, {"value", 12}}));
    EXPECT_EQ(prefs["temperature"], Json({{"type", "double"}, {"value", 0.5}}));
    EXPECT_EQ(prefs["enable_temperature"], Json({{"type", "bool"}, {"value", true}}));
    EXPECT_EQ(prefs["role_configs"]["type"], "String");
    EXPECT_FALSE(prefs.contains("search_history"));
    // One entry per name; the picture copied last wins.
    EXPECT_EQ(BackupZipReader::entryNames(zip).count("media/pic.png"), 1);
    QFile pic(AppPaths::tempDir() + "/inspect/media/pic.png");
    ASSERT_TRUE(pic.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pic.readAll() == picture(Qt::blue));
    EXPECT_FALSE(BackupZipReader::entryNames(zip).contains("recycle_bin/old.json"));
}

TEST_F(BackupCreate, DatabaseCopyHoldsRowsStillInTheWriteAheadLog)
{
    Json chat = {{"id", "live"}, {"title", "Live"}};
    storage.saveChatMetaData(chat);
    storage.appendChatMessage("live", {{"role", "user"}, {"content", "not yet checkpointed"}});
    ASSERT_TRUE(QFileInfo(storage.dbService().getDatabasePath() + "-wal").size() > 0);

    const QString zip = backup.createBackup("");
    indexOf(zip);
    ArchivedDatabase copy(AppPaths::tempDir() + "/inspect/database/kivel_chat.db", ArchivedDatabase::Mode::ReadOnly);
    EXPECT_TRUE(copy.integrityOk());
    EXPECT_EQ(copy.queryInt("SELECT COUNT(*) FROM messages WHERE content = 'not yet checkpointed'"), 1);
    EXPECT_FALSE(QFileInfo::exists(AppPaths::tempDir() + "/inspect/database/kivel_chat.db-wal"));
}

TEST_F(BackupCreate, PasswordProtectsEveryEntryForPeers)
{
    if (!haveTool("7z")) GTEST_SKIP() << "7z is not installed";
    writeJsonFile(docPath("chats/c1.json"), {{"id", "c1"}});
    const QString zip = backup.createBackup("pw 1");
    const ProcessResult l = runTool("7z", {"l", "-slt", "-ppw 1", zip});
    ASSERT_EQ(l.code, 0) << l.out.toStdString();
    EXPECT_EQ(l.out.count("Method = AES-256 Deflate"), 3) << l.out.toStdString();
    const QString out = AppPaths::tempDir() + "/by7z";
    ASSERT_EQ(runTool("7z", {"x", "-ppw 1", "-o" + out, zip}).code, 0);
    EXPECT_EQ(readJsonFile(out + "/chats/c1.json"), Json({{"id", "c1"}}));
    EXPECT_THROW(indexOf(zip), KivelError);
    EXPECT_THROW(indexOf(zip, "pw 2"), KivelError);
}

// A saved archive takes a free name and leaves the temporary folder: no copy of it stays there.
TEST_F(BackupCreate, SaveToDownloadsTakesAFreeName)
{
    const QString made = AppPaths::tempDir() + "/kivel_backup_1.zip";
    writeFile(AppPaths::downloadsDir() + "/kivel_backup_1.zip", "older");
    writeFile(made, "first");
    const QString first = BackupService::saveToDownloads(made);
    EXPECT_FALSE(QFileInfo::exists(made)) << "the saved archive stayed in the temporary folder";
    writeFile(made, "second");
    const QString second = BackupService::saveToDownloads(made);
    EXPECT_FALSE(QFileInfo::exists(made));
    EXPECT_EQ(QFileInfo(first).fileName(), "kivel_backup_1 (2).zip");
    EXPECT_EQ(QFileInfo(second).fileName(), "kivel_backup_1 (3).zip");
    EXPECT_EQ(readAll(first), "first");
    EXPECT_EQ(readAll(second), "second");
    EXPECT_EQ(readAll(AppPaths::downloadsDir() + "/kivel_backup_1.zip"), "older");
}

// A stored picture path may name any file (a restored backup or an imported card can plant
// one): from outside the documents folder only files that decode as pictures are taken,
// whatever their names; inside it every file is.
TEST_F(BackupCreate, PicturesFromOutsideTheDataFolderMustBePictures)
{
    const QString out = AppPaths::tempDir() + "/outside";
    writeFile(out + "/passwd", "root:x:0:0:root:/root:/bin/bash\n");
    writeFile(out + "/id_rsa.png", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    writeFile(out + "/real.png", picture(Qt::green));
    writeFile(out + "/photo.jpeg", picture(Qt::yellow, "JPEG"));
    writeFile(docPath("avatars/notes.txt"), "inside the data folder");
    ASSERT_TRUE(QFile::link(out + "/passwd", docPath("avatars/link.png")));
    struct Case { QString stored; QString entry; bool taken; };
    const Case cases[] = {
        {"file://" + out + "/passwd", "media/passwd", false},
        {out + "/id_rsa.png", "media/id_rsa.png", false},
        {"rel://avatars/link.png", "media/passwd", false},
        {"file://" + out + "/real.png", "media/real.png", true},
        {out + "/photo.jpeg", "media/photo.jpeg", true},
        {"rel://avatars/notes.txt", "avatars/notes.txt", true},
    };
    Json roles = Json::array();
    int n = 0;
    for (const Case& c : cases) roles.push_back({{"id", "r" + std::to_string(++n)}, {"name", "R"}, {"avatar", ss(c.stored)}});
    storage.saveRoleConfigs(roles);

    const QString zip = backup.createBackup("");
    const QStringList names = BackupZipReader::entryNames(zip);
    const Json index = indexOf(zip);
    for (const Case& c : cases) {
        EXPECT_EQ(names.contains(c.entry), c.taken) << c.stored.toStdString();
        EXPECT_EQ(strings(index["files"]).contains(c.entry), c.taken) << c.stored.toStdString();
    }
    EXPECT_TRUE(readAll(AppPaths::tempDir() + "/inspect/media/real.png") == picture(Qt::green));
}

// After a backup the temporary folder holds the archive alone: no temporary archive, no work
// copy of the database or of the index; the preferences are inside the archive.
TEST_F(BackupCreate, ArchiveIsCheckedAndLeavesNoTemporaryOrWorkCopy)
{
    writeJsonFile(docPath("chats/c1.json"), {{"id", "c1"}});
    storage.preferences().setString("api_configs", R"([{"apiKey":"sk-live-key"}])");
    const QString zip = backup.createBackup("pw");
    QStringList left = QDir(AppPaths::tempDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.removeAll("inspect");
    EXPECT_EQ(left, QStringList({QFileInfo(zip).fileName()}));
    EXPECT_FALSE(QFileInfo::exists(docPath("backup_temp")));
    const Json index = indexOf(zip, "pw");
    EXPECT_EQ(index["shared_preferences"]["api_configs"]["value"], R"([{"apiKey":"sk-live-key"}])");
}

// A copy into the downloads folder that fails midway (the source cannot be read) leaves no
// part of itself there.
TEST_F(BackupCreate, SaveToDownloadsLeavesNoPartialCopyOnAFailure)
{
    // Readable to open, failing at the first read.
    EXPECT_THROW(BackupService::saveToDownloads("/proc/self/mem"), KivelError);
    EXPECT_EQ(QDir(AppPaths::downloadsDir()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    // A downloads folder that cannot be written (a file stands in its place): the save fails
    // and the archive still leaves the temporary folder.
    const QString made = AppPaths::tempDir() + "/kivel_backup_2.zip";
    writeFile(made, "archive");
    const QString downloads = AppPaths::downloadsDir();
    QDir(downloads).removeRecursively();
    writeFile(downloads, "a file, not a folder");
    EXPECT_THROW(BackupService::saveToDownloads(made), KivelError);
    EXPECT_FALSE(QFileInfo::exists(made)) << "a failed save left the archive in the temporary folder";
}

// The backup is complete only when a restore could bring all of it back: an event book the
// restore's memory budget cannot parse fails it, naming the book; one that is not JSON at all
// is the user's file as it stands and travels as it is.
TEST_F(BackupCreate, ItFailsRatherThanCarryWhatNoRestoreCouldTakeBack)
{
    Json events = Json::array();
    for (int i = 0; i < 20000; ++i) events.push_back({{"id", ss(QStringLiteral("e%1").arg(i))}});
    struct Case {
        const char* what;
        QByteArray book;
        const char* failure; // how the message begins; "" for a backup that completes
    };
    const Case cases[] = {
        {"a book past the memory budget", QByteArray::fromStdString(Json({{"id", "big"}, {"events", events}}).dump()),
         "The backup cannot hold what a restore could not bring back: eventbooks/book.json would take"},
        {"a book that is not JSON", "{\"id\":\"book\",\"events\":[tru]}", ""},
        {"a book within the budget", R"({"id":"book","events":[]})", ""},
    };
    BackupRecordFile::setMemoryBudgetForTests(256 * 1024);
    auto reset = qScopeGuard([] { BackupRecordFile::setMemoryBudgetForTests(0); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(docPath("eventbooks/book.json"), c.book);
        QString zip, failure;
        try {
            zip = backup.createBackup("");
        } catch (const KivelError& e) {
            failure = e.message();
        }
        if (*c.failure) {
            EXPECT_TRUE(failure.startsWith(c.failure)) << failure.toStdString();
            EXPECT_EQ(QDir(AppPaths::tempDir()).entryList({"*.zip"}, QDir::Files | QDir::Hidden), QStringList()) << "an archive was left";
        } else {
            ASSERT_EQ(failure, QString());
            EXPECT_TRUE(BackupZipReader::entryNames(zip).contains("eventbooks/book.json"));
            indexOf(zip);
            EXPECT_EQ(readAll(AppPaths::tempDir() + "/inspect/eventbooks/book.json"), c.book);
            QFile::remove(zip);
        }
    }
}

// A knowledge book is stored under a name a backup can carry: the characters that hide how a
// name reads (bidirectional, zero-width, controls, line separators) become "_", so the next
// backup holds it and a restore brings it back. A file of such a name put there some other
// way fails the backup, named, rather than be left out of a backup called complete.
TEST_F(BackupCreate, EveryKnowledgeBookTheApplicationTookTravels)
{
    const QString picked = AppPaths::tempDir() + "/picked";
    struct Case {
        QString name, stored;
    };
    const Case cases[] = {
        {QString::fromUtf8("report\u202Egpj.md"), "report_gpj.md"},  {QString::fromUtf8("next\u0085line.txt"), "next_line.txt"},
        {QString::fromUtf8("a\u2067b\u2069.md"), "a_b_.md"},          {QString::fromUtf8("zero\u200Bwidth.txt"), "zero_width.txt"},
        {QString::fromUtf8("mark\u200E\u061C.txt"), "mark__.txt"},    {QString::fromUtf8("lines\u2028\u2029.txt"), "lines__.txt"},
        {QString::fromUtf8("b\uFEFFom.md"), "b_om.md"},              {QString::fromUtf8("家族\u200D.md"), QString::fromUtf8("家族_.md")},
        {QString::fromUtf8("plain 名前.md"), QString::fromUtf8("plain 名前.md")},
    };
    QStringList stored;
    for (const Case& c : cases) {
        writeFile(picked + "/" + c.name, c.name.toUtf8());
        stored << storage.addKnowledgeBook(picked + "/" + c.name);
        EXPECT_EQ(stored.last(), c.stored) << c.name.toStdString();
    }
    const QString zip = backup.createBackup("");
    const QStringList names = BackupZipReader::entryNames(zip);
    indexOf(zip);
    for (const Case& c : cases) {
        EXPECT_TRUE(names.contains("vectorBook/" + c.stored)) << c.stored.toStdString();
        EXPECT_EQ(readAll(AppPaths::tempDir() + "/inspect/vectorBook/" + c.stored), c.name.toUtf8());
    }
    QFile::remove(zip);

    writeFile(docPath(QString::fromUtf8("vectorBook/planted\u202Etxt.md")), "put there by hand");
    try {
        backup.createBackup("");
        ADD_FAILURE() << "a backup without the planted book was called complete";
    } catch (const KivelError& e) {
        EXPECT_TRUE(e.message().startsWith("The backup cannot carry these files")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QString::fromUtf8("vectorBook/planted\u202Etxt.md"))) << e.message().toStdString();
    }
    EXPECT_EQ(QDir(AppPaths::tempDir()).entryList({"*.zip"}, QDir::Files | QDir::Hidden), QStringList());
}
