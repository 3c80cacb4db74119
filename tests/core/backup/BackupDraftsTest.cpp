#include "BackupTestUtil.h"

#include "core/backup/BackupRestoreService.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZip.h"
#include "core/store/DraftStore.h"
#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

// The unsent text of each chat travels with a backup, among the preferences where archives have
// always carried it, though it lives in a file of its own: a restore brings back the drafts of
// the chats it brings back, and never replaces a draft the user typed since.

namespace {

ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

class Drafts : public ::testing::Test {
protected:
    void SetUp() override
    {
        PathUtils::init();
        DraftStore::instance().reload();
    }
    StorageService storage;
    BackupService backup{storage};
    BackupRestoreService restorer{storage};

    void clearLocalData()
    {
        DraftStore::instance().reload();
        DbService::closeAll();
        QDir(AppPaths::documentsDir()).removeRecursively();
        for (const QString& k : storage.preferences().keys()) storage.preferences().remove(k);
    }
    Json draftsOnDisk()
    {
        QFile f(DraftStore::filePath());
        return f.open(QIODevice::ReadOnly) ? Json::parse(f.readAll().toStdString(), nullptr, false) : Json();
    }
    // The `shared_preferences` of an archive's index.
    Json archivedPreferences(const QString& zip)
    {
        QTemporaryDir out;
        BackupZipInMemory held = BackupZipInMemory::index();
        BackupZipReader::extractAll(zip, out.path(), QString(), {}, {}, &held);
        return Json::parse(held.bytes.at(QStringLiteral("index.json")).toStdString())["shared_preferences"];
    }
    // An archive as older versions wrote it: the drafts a preference among the others.
    QString oldArchive(const std::string& draftsText)
    {
        const Json index = {{"shared_preferences",
                             {{"draft_messages", {{"type", "String"}, {"value", draftsText}}}, {"max_tokens", {{"type", "int"}, {"value", 512}}}}},
                            {"files", Json::array()},
                            {"memories", Json::array()}};
        const QString zip = AppPaths::tempDir() + QStringLiteral("/old-drafts.zip");
        QDir().mkpath(AppPaths::tempDir());
        QFile::remove(zip);
        BackupZipWriter::write(zip, {{QStringLiteral("index.json"), QString(), QByteArray::fromStdString(index.dump())}}, QString());
        return zip;
    }
};

} // namespace

// What the user typed is carried even while it waits for its pause, in the shape older versions
// read; with no draft at all the archive holds no draft entry, as before.
TEST_F(Drafts, ABackupCarriesEveryDraftAmongThePreferences)
{
    const QString empty = backup.createBackup(QString());
    EXPECT_FALSE(archivedPreferences(empty).contains("draft_messages"));

    storage.saveDraftMessage("c2", "second");
    storage.saveDraftMessage("c1", "typed, not yet written");
    ASSERT_TRUE(DraftStore::instance().hasUnwritten());
    const QString zip = backup.createBackup(QString());
    const Json prefs = archivedPreferences(zip);
    ASSERT_TRUE(prefs.contains("draft_messages"));
    EXPECT_EQ(prefs["draft_messages"]["type"], "String");
    EXPECT_EQ(Json::parse(prefs["draft_messages"]["value"].get<std::string>()), Json({{"c1", "typed, not yet written"}, {"c2", "second"}}));
}

// Into an empty folder every draft comes back and is written at once; over local drafts a draft
// holding text stays, an empty one and a missing one take the backup's, and a local draft the
// backup lacks stays. The drafts never go back into the preferences.
TEST_F(Drafts, ARestoreBringsBackTheDraftsAndKeepsWhatWasTypedSince)
{
    storage.saveDraftMessage("c1", "from the backup");
    storage.saveDraftMessage("c2", "backup two");
    storage.saveDraftMessage("c3", "backup three");
    const QString zip = backup.createBackup(QString());

    clearLocalData();
    ASSERT_TRUE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions()))
        << restorer.lastError().toStdString();
    EXPECT_EQ(draftsOnDisk(), Json({{"c1", "from the backup"}, {"c2", "backup two"}, {"c3", "backup three"}})) << "written at once";
    EXPECT_FALSE(DraftStore::instance().hasUnwritten());
    EXPECT_FALSE(storage.preferences().contains("draft_messages"));

    clearLocalData();
    storage.saveDraftMessage("c1", "typed since");
    storage.saveDraftMessage("c2", "");
    storage.saveDraftMessage("c9", "local only");
    ASSERT_TRUE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions()))
        << restorer.lastError().toStdString();
    EXPECT_EQ(draftsOnDisk(), Json({{"c1", "typed since"}, {"c2", "backup two"}, {"c3", "backup three"}, {"c9", "local only"}}));
    EXPECT_EQ(restorer.notRestored(), QStringList());

    // Once more: nothing new, so the drafts file is not written again.
    const ino_t before = inodeOf(DraftStore::filePath());
    ASSERT_TRUE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions()))
        << restorer.lastError().toStdString();
    EXPECT_EQ(inodeOf(DraftStore::filePath()), before);
}

// The drafts follow the chats: those of the chats chosen come back, none with the chats off.
TEST_F(Drafts, OnlyTheDraftsOfTheChatsChosenComeBack)
{
    for (const char* id : {"c1", "c2"}) {
        Json chat = {{"id", id}, {"title", std::string(id) == "c1" ? "one" : "two"}};
        storage.saveChatMetaData(chat);
    }
    storage.saveDraftMessage("c1", "draft one");
    storage.saveDraftMessage("c2", "draft two");
    const QString zip = backup.createBackup(QString());
    struct Case {
        const char* name;
        bool chatsOn;
        Json chats; // the chats' item choice, null for none
        Json drafts;
    };
    const Case cases[] = {
        {"c2 unticked", true, Json({{"c1:one", true}, {"c2:two", false}}), Json({{"c1", "draft one"}})},
        {"every chat ticked", true, Json({{"c1:one", true}, {"c2:two", true}}), Json({{"c1", "draft one"}, {"c2", "draft two"}})},
        {"the chats off", false, Json(), Json()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLocalData();
        Json options = BackupRestoreService::defaultOptions();
        options["chats"] = c.chatsOn;
        Json detailed = BackupRestoreService::emptyDetailedOptions();
        if (!c.chats.is_null()) detailed["chats"] = c.chats;
        ASSERT_TRUE(restorer.restoreBackupSelective(zip, options, detailed)) << restorer.lastError().toStdString();
        EXPECT_EQ(draftsOnDisk(), c.drafts);
        EXPECT_EQ(storage.getDraftMessage("c2"), jsonString(c.drafts, "c2"));
    }
}

// An archive of an older version (drafts among the preferences, numbers among the texts) comes
// back the same way; one whose drafts do not decode leaves the local drafts as they are and
// restores the rest.
TEST_F(Drafts, AnOlderArchiveBringsItsDraftsBackTheSameWay)
{
    struct Case {
        const char* name;
        std::string stored;
        Json drafts; // on disk after the restore over the local draft of c9
    };
    const Case cases[] = {
        {"texts and a number", R"({"c1":"old text","c2":7,"c9":"older"})", Json({{"c1", "old text"}, {"c2", "7"}, {"c9", "local"}})},
        {"not JSON", "{broken", Json({{"c9", "local"}})},
        {"the empty text", "", Json({{"c9", "local"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLocalData();
        storage.saveDraftMessage("c9", "local");
        ASSERT_TRUE(DraftStore::instance().flush());
        ASSERT_TRUE(restorer.restoreBackupSelective(oldArchive(c.stored), BackupRestoreService::defaultOptions(),
                                                    BackupRestoreService::emptyDetailedOptions()))
            << restorer.lastError().toStdString();
        EXPECT_EQ(draftsOnDisk(), c.drafts);
        EXPECT_EQ(storage.getMaxTokens(), 512) << "the other preferences come back";
        EXPECT_FALSE(storage.preferences().contains("draft_messages"));
    }
}
