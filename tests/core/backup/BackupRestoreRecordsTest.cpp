#include "BackupTestUtil.h"
#include "FileSnapshot.h"

#include "core/backup/BackupRecordFile.h"
#include "core/backup/BackupRestoreService.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZip.h"
#include "core/store/PathUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <sys/stat.h>

// How a restore treats the records it meets: one that holds what the local one holds leaves it
// unwritten, a damaged one never replaces a sound one, one that cannot be merged leaves the
// local one as it was, and each restore judges its archive afresh.

namespace {

class Records : public ::testing::Test {
protected:
    void SetUp() override { PathUtils::init(); }
    void TearDown() override { BackupRecordFile::setMemoryBudgetForTests(0); }
    StorageService storage;
    BackupService backup{storage};
    BackupRestoreService restorer{storage};

    // Backs up what is there, then lets `local` make the local state from an empty folder.
    QString backupThen(const std::function<void()>& local)
    {
        const QString zip = backup.createBackup(QString());
        DbService::closeAll();
        QDir(AppPaths::documentsDir()).removeRecursively();
        local();
        return zip;
    }
    bool restore(const QString& zip, const Json& options = BackupRestoreService::defaultOptions(),
                 const Json& detailed = BackupRestoreService::emptyDetailedOptions())
    {
        return restorer.restoreBackupSelective(zip, options, detailed);
    }
};

ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList startsOf(const QStringList& lines, int n)
{
    QStringList out;
    for (const QString& l : lines) out << l.left(n);
    return out;
}

} // namespace

// A restore over data that holds the same records writes none of them again: every file keeps
// its inode, of every kind the restore merges or copies.
TEST_F(Records, WhatHoldsTheSameStaysUnwritten)
{
    const QStringList files = {"chats/c1.json", "chats/c1/history/1700000000000.json", "stories/s1.json", "chats/list.json",
                               "memories/c1.json", "vectorBook/notes.txt", "vectorBook/empty.txt", "avatars/r1.png", "eventbooks/e1.json"};
    auto make = [&] {
        writeJsonFile(docPath("chats/c1.json"), {{"id", "c1"}, {"title", "one"}});
        writeJsonFile(docPath("chats/c1/history/1700000000000.json"), {{"id", "1700000000000"}, {"chat_id", "c1"}, {"messages", Json::array()}});
        writeJsonFile(docPath("stories/s1.json"), {{"meta", {{"name", "S"}}}, {"talks", Json::array({1, 2})}});
        writeJsonFile(docPath("chats/list.json"), Json::parse(R"([{"id":1,"v":"a"},{"id":2,"v":"b"}])"));
        writeJsonFile(docPath("memories/c1.json"), Json::array({{{"content", "m"}}}));
        writeFile(docPath("vectorBook/notes.txt"), "notes");
        writeFile(docPath("vectorBook/empty.txt"), "");
        writeFile(docPath("avatars/r1.png"), "picture");
        Json book = {{"id", "e1"}, {"meta", {{"name", "E"}}}, {"events", Json::array({{{"id", "x"}}})}};
        storage.saveEventBook(book);
        storage.saveRoleConfigs(Json::array({{{"id", "r1"}, {"name", "R"}, {"avatar", "rel://avatars/r1.png"}}}));
    };
    make();
    const QString zip = backupThen(make);
    std::map<QString, ino_t> before;
    for (const QString& f : files) before[f] = inodeOf(docPath(f));
    const FileSnapshot bytes = snapshotOf(AppPaths::documentsDir(), {"database/"});
    ASSERT_TRUE(restore(zip)) << restorer.lastError().toStdString();
    EXPECT_EQ(restorer.notRestored(), QStringList());
    for (const QString& f : files) EXPECT_EQ(inodeOf(docPath(f)), before[f]) << f.toStdString() << " was written again";
    EXPECT_EQ(differences(bytes, snapshotOf(AppPaths::documentsDir(), {"database/"})), QStringList());
}

// A backup's record that is not JSON (a chat file cut short, a typo in a hand edit) is merged
// into nothing and never replaces the sound local record of its name; it is named in the
// result. Where no local record stands, it comes back as the user had it.
TEST_F(Records, ADamagedRecordNeverReplacesASoundOne)
{
    const QByteArray damaged = R"({"id":"c1","title":tru,"messages":[]})";
    // (A memory file that is not JSON never goes into a backup.)
    const QStringList entries = {"chats/c1.json", "chats/c1/history/1700000000000.json", "stories/s1.json", "eventbooks/e1.json"};
    for (const QString& e : entries) writeFile(docPath(e), damaged);
    // A sound book after the damaged one still comes back.
    const QByteArray sound = R"({"id":"z2","meta":{"name":"Z"},"events":[]})";
    writeFile(docPath("eventbooks/z2.json"), sound);
    const QString zip = backupThen([&] {
        for (const QString& e : entries) writeJsonFile(docPath(e), {{"id", ss(QFileInfo(e).baseName())}, {"title", "sound"}, {"events", Json::array()}});
    });
    FileSnapshot want = snapshotOf(AppPaths::documentsDir(), {"database/"});
    want["eventbooks/z2.json"] = sound;
    ASSERT_TRUE(restore(zip)) << restorer.lastError().toStdString();
    EXPECT_EQ(differences(want, snapshotOf(AppPaths::documentsDir(), {"database/"})), QStringList());
    QStringList named = startsOf(restorer.notRestored(), 40);
    named.sort();
    QStringList expected;
    for (const QString& e : entries) expected << (e + ": the backup's copy is not JSON").left(40);
    expected.sort();
    EXPECT_EQ(named, expected);
    for (const QString& e : entries) EXPECT_TRUE(readJsonFile(docPath(e)).is_object()) << e.toStdString();

    // Into an empty folder every damaged record comes back byte for byte.
    DbService::closeAll();
    QDir(AppPaths::documentsDir()).removeRecursively();
    ASSERT_TRUE(restore(zip)) << restorer.lastError().toStdString();
    for (const QString& e : entries) EXPECT_EQ(bytesOf(docPath(e)), damaged) << e.toStdString();
}

// A local event book that is not JSON is no book to merge into, but it is still the user's
// file: it is kept aside, as the store keeps an unreadable book, before the backup's book of its
// name takes its place.
TEST_F(Records, ADamagedLocalEventBookIsKeptAsideBeforeTheBackupsBookTakesItsPlace)
{
    const QByteArray sound = R"({"id":"e1","meta":{"name":"E"},"events":[{"id":"x"}]})";
    writeFile(docPath("eventbooks/e1.json"), sound);
    const QByteArray damaged = R"({"id":"e1","meta":{"name":"E"},"events":[{"id":"y"},)";
    const QString zip = backupThen([&] { writeFile(docPath("eventbooks/e1.json"), damaged); });
    ASSERT_TRUE(restore(zip)) << restorer.lastError().toStdString();
    EXPECT_TRUE(readJsonFile(docPath("eventbooks/e1.json")).is_object());
    const QStringList kept = QDir(docPath("eventbooks")).entryList({QStringLiteral("e1.json.unreadable-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << "the damaged local book was written over";
    EXPECT_EQ(bytesOf(docPath("eventbooks/" + kept[0])), damaged);
}

// A record whose merge fails (a list past the memory budget) leaves the local record exactly as
// it was, and is named; the backup's copy is not written over it.
TEST_F(Records, AFailedMergeLeavesTheLocalRecordAsItWas)
{
    Json many = Json::array();
    for (int i = 0; i < 20000; ++i) many.push_back({{"id", i}});
    writeJsonFile(docPath("chats/list.json"), many);
    writeJsonFile(docPath("stories/s.json"), {{"meta", {{"name", "from the backup"}}}});
    const QString zip = backupThen([&] { writeJsonFile(docPath("chats/list.json"), Json::parse(R"([{"id":"local"}])")); });
    const QByteArray local = bytesOf(docPath("chats/list.json"));
    BackupRecordFile::setMemoryBudgetForTests(256 * 1024);
    ASSERT_TRUE(restore(zip)) << restorer.lastError().toStdString();
    EXPECT_EQ(bytesOf(docPath("chats/list.json")), local);
    ASSERT_EQ(restorer.notRestored().size(), 1) << restorer.notRestored().join(" | ").toStdString();
    EXPECT_TRUE(restorer.notRestored()[0].startsWith("chats/list.json: ")) << restorer.notRestored()[0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(docPath("stories/s.json")));
}

// Event books the memory budget cannot take are each left out and named; when that is every
// one of them, none is written either.
TEST_F(Records, EveryEventBookRefusedWritesNone)
{
    for (const char* id : {"big1", "big2"}) {
        Json events = Json::array();
        for (int i = 0; i < 20000; ++i) events.push_back({{"id", ss(QStringLiteral("e%1").arg(i))}});
        writeJsonFile(docPath(QStringLiteral("eventbooks/%1.json").arg(id)), {{"id", id}, {"meta", {{"name", id}}}, {"events", events}});
    }
    writeJsonFile(docPath("stories/s.json"), {{"meta", {{"name", "story"}}}});
    const QString zip = backupThen([] {});
    BackupRecordFile::setMemoryBudgetForTests(256 * 1024);
    ASSERT_TRUE(restore(zip)) << restorer.lastError().toStdString();
    EXPECT_EQ(startsOf(restorer.notRestored(), 22), QStringList({"eventbooks/big1.json: ", "eventbooks/big2.json: "}));
    EXPECT_FALSE(QFileInfo::exists(docPath("eventbooks/big1.json")));
    EXPECT_FALSE(QFileInfo::exists(docPath("eventbooks/big2.json")));
    EXPECT_TRUE(QFileInfo::exists(docPath("stories/s.json")));
}

// Each restore of a session starts afresh: what a first one could not bring back is not named
// again by the next, and a record the first refused comes back once the second can take it.
TEST_F(Records, ASecondRestoreJudgesItsArchiveAfresh)
{
    Json events = Json::array();
    for (int i = 0; i < 20000; ++i) events.push_back({{"id", i}});
    writeJsonFile(docPath("eventbooks/big.json"), {{"id", "big"}, {"meta", {{"name", "big"}}}, {"events", events}});
    const QString zip = backupThen([] {});
    BackupRecordFile::setMemoryBudgetForTests(256 * 1024);
    ASSERT_TRUE(restore(zip)) << restorer.lastError().toStdString();
    ASSERT_EQ(restorer.notRestored().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(docPath("eventbooks/big.json")));
    BackupRecordFile::setMemoryBudgetForTests(0);
    ASSERT_TRUE(restore(zip)) << restorer.lastError().toStdString();
    EXPECT_EQ(restorer.notRestored(), QStringList());
    EXPECT_EQ(readJsonFile(docPath("eventbooks/big.json"))["events"].size(), 20000u);
}

// The moments switch alone brings back the moments of the archived database, and nothing of
// its chats.
TEST_F(Records, AMomentsOnlyRestoreBringsTheMoments)
{
    storage.createMoment({{"id", "m1"}, {"role_id", "r"}, {"role_name", "R"}, {"content", "post"}, {"timestamp", "2024"}, {"created_at", "2024"}});
    Json chat = {{"id", "c1"}, {"title", "c1"}};
    storage.saveChatMetaData(chat);
    storage.appendChatMessage("c1", {{"role", "user"}, {"content", "hi"}});
    const QString zip = backup.createBackup(QString());
    Json options = BackupRestoreService::defaultOptions();
    for (auto it = options.begin(); it != options.end(); ++it) it.value() = it.key() == "momentsConfigs";
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "into an empty folder" : "over a local database");
        DbService::closeAll();
        QDir(AppPaths::documentsDir()).removeRecursively();
        if (!empty) storage.createMoment({{"id", "local"}, {"role_id", "r"}, {"role_name", "R"}, {"content", "mine"}, {"timestamp", "2025"}, {"created_at", "2025"}});
        ASSERT_TRUE(restore(zip, options)) << restorer.lastError().toStdString();
        SqliteDatabase& db = storage.dbService().database();
        EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM moments WHERE id = 'm1' AND content = 'post'"), 1);
        EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM moments"), empty ? 1 : 2);
        EXPECT_EQ(db.queryInt("SELECT COUNT(*) FROM chats"), 0);
    }
}

// The free space asked of the disk is what goes to it: the index, read into memory, is not
// counted, so a restore that fits is not refused.
TEST_F(Records, TheIndexReadIntoMemoryNeedsNoRoomOnTheDisk)
{
    // An index of some megabytes (a long system prompt), and a little content.
    storage.preferences().setString("system_prompt", QString(12 << 20, QChar(u'p')));
    writeFile(docPath("vectorBook/book.txt"), QByteArray(1 << 20, 'b'));
    const QString zip = backupThen([] {});
    qint64 content = 0, indexBytes = 0;
    {
        const QString peek = AppPaths::tempDir() + "/peek";
        BackupZipInMemory held = BackupZipInMemory::index();
        BackupZipReader::extractAll(zip, peek, QString(), {}, {}, &held);
        QDirIterator it(peek, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) content += QFileInfo(it.next()).size();
        indexBytes = held.bytes["index.json"].size();
        QDir(peek).removeRecursively();
    }
    ASSERT_GT(indexBytes, 12 << 20);
    const BackupZipLimits limits;
    // Room for the content and the reserve, to the byte, and not for the index besides.
    BackupZipReader::setFreeSpaceForTests([&](const QString&) { return content + limits.reserveBytes; });
    auto reset = qScopeGuard([] { BackupZipReader::setFreeSpaceForTests({}); });
    EXPECT_TRUE(restore(zip)) << restorer.lastError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(docPath("vectorBook/book.txt")));
    // One byte less, and it is refused before anything is written.
    BackupZipReader::setFreeSpaceForTests([&](const QString&) { return content + limits.reserveBytes - 1; });
    DbService::closeAll();
    QDir(AppPaths::documentsDir()).removeRecursively();
    EXPECT_FALSE(restore(zip));
    EXPECT_TRUE(restorer.lastError().contains("is free in")) << restorer.lastError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(docPath("vectorBook/book.txt")));
}
