#include "BackupTestUtil.h"
#include "FileSnapshot.h"

#include "core/backup/BackupRestoreService.h"
#include "core/backup/BackupService.h"
#include "core/backup/BackupZip.h"
#include "core/store/DbConnectionEvents.h"
#include "core/store/PathUtils.h"

#include <QDir>
#include <QFileInfo>

// What a restore brings back is what the user chose, and only that: every kind of item, the
// pictures its records point at, the rows of the chats chosen, and nothing that was not chosen.

namespace {

class Choice : public ::testing::Test {
protected:
    void SetUp() override { PathUtils::init(); }
    StorageService storage;
    BackupService backup{storage};
    BackupRestoreService restorer{storage};
    Preferences& prefs() { return storage.preferences(); }
    Json list(const char* key) { return Json::parse(prefs().string(key).toStdString(), nullptr, false); }

    void clearLocalData()
    {
        DbService::closeAll();
        QDir(AppPaths::documentsDir()).removeRecursively();
        for (const QString& k : prefs().keys()) prefs().remove(k);
    }

    qint64 count(const QString& sql) { return storage.dbService().database().queryInt(sql); }

    void addChat(const QString& id, int messages, bool withMemoryRows)
    {
        Json chat = {{"id", ss(id)}, {"title", ss("chat " + id)}};
        storage.saveChatMetaData(chat);
        // A memory row whose message is gone: it names nothing a restore brings, and stays out.
        if (withMemoryRows)
            storage.dbService().database().execute("INSERT INTO fts_messages (chat_id, message_id, role, content, processed_content, timestamp) "
                                                   "VALUES (?, '999999', 'user', 'dangling', 'dangling', '2024')", {id});
        for (int i = 0; i < messages; ++i) {
            const qint64 mid = storage.appendChatMessage(id, {{"role", "user"}, {"content", ss(QStringLiteral("%1 #%2").arg(id).arg(i))},
                                                               {"timestamp", ss(QStringLiteral("2024-01-01T00:00:0%1").arg(i))}});
            if (withMemoryRows)
                storage.dbService().database().execute("INSERT INTO fts_messages (chat_id, message_id, role, content, processed_content, timestamp) "
                                                       "VALUES (?, ?, 'user', ?, ?, '2024')",
                                                       {id, QString::number(mid), QStringLiteral("remembered %1").arg(i), QStringLiteral("remembered")});
        }
    }

    // Two items of every kind the user can tick ("1" and "2"), with the pictures of the roles
    // and the mask, and the archived topic of a chat that is gone.
    void makeProfile(const QByteArray& tag)
    {
        const std::string t = tag.toStdString();
        storage.saveRoleConfigs(Json::array({{{"id", "a1b2"}, {"name", "Ann"}, {"avatar", "rel://avatars/role_9.png"}, {"note", t}},
                                             {{"id", "c3d4"}, {"name", "Bob"}, {"avatar", "rel://avatars/role_10.webp"},
                                              {"background", "rel://backgrounds/bob.jpg"}, {"note", t}}}));
        storage.saveMaskConfigs(Json::array({{{"id", "m1"}, {"name", "Mia"}, {"avatar", "rel://avatars/mask_m1.png"}, {"note", t}},
                                             {{"id", "m2"}, {"name", "Max"}, {"avatar", "rel://avatars/mask_m2.png"}, {"note", t}}}));
        writeFile(docPath("avatars/role_9.png"), "ann's picture " + tag);
        writeFile(docPath("avatars/role_10.webp"), "bob's picture " + tag);
        writeFile(docPath("backgrounds/bob.jpg"), "bob's background " + tag);
        writeFile(docPath("avatars/mask_m1.png"), "mia " + tag);
        writeFile(docPath("avatars/mask_m2.png"), "max " + tag);
        for (const char* n : {"1", "2"}) {
            const QString id = QStringLiteral("chat%1").arg(n);
            writeJsonFile(docPath("chats/" + id + ".json"), {{"id", ss(id)}, {"title", ss("chat " + id)}, {"v", t}});
            writeJsonFile(docPath("memories/" + id + ".json"), Json::array({{{"content", t}}}));
            writeJsonFile(docPath(QStringLiteral("stories/story%1.json").arg(n)), {{"meta", {{"name", ss(QStringLiteral("Story %1").arg(n))}}}, {"v", t}});
            writeFile(docPath(QStringLiteral("vectorBook/book%1.txt").arg(n)), "book " + QByteArray(n) + " " + tag);
            Json book = {{"id", ss(QStringLiteral("ev%1").arg(n))}, {"meta", {{"name", ss(QStringLiteral("Book %1").arg(n))}}},
                         {"events", Json::array({{{"id", "e1"}, {"v", t}}})}};
            storage.saveEventBook(book);
        }
        addChat("chat1", 2, true);
        addChat("chat2", 2, true);
        storage.dbService().setKvData("chat1", "cat", "k1", qs(t));
        storage.dbService().setKvData("chat2", "cat", "k2", qs(t));
    }
};

// The keys of a preview's items of `category` whose text contains `mark`.
QStringList keysWith(const Json& detailed, const char* category, const QString& mark)
{
    QStringList out;
    for (auto it = detailed[category].begin(); it != detailed[category].end(); ++it)
        if (qs(it.key()).contains(mark)) out << qs(it.key());
    return out;
}

} // namespace

// Without an item choice, whether the map is absent or empty, every item of every kind comes
// back into an empty folder: roles and masks as much as chats and stories, the memory files
// and the long-term memory rows of every chat.
TEST_F(Choice, NoItemChoiceBringsBackEveryItemOfEveryKind)
{
    makeProfile("backup");
    storage.saveChatHistory("gone", Json::array({{{"role", "user"}, {"content", "an old topic"}}}), "old topic");
    const FileSnapshot files = snapshotOf(AppPaths::documentsDir(), {"database/"});
    const Json roles = list("role_configs"), masks = list("mask_configs");
    const QString zip = backup.createBackup(QString());
    for (const bool absent : {false, true}) {
        SCOPED_TRACE(absent ? "no item maps at all" : "an empty item map for every kind");
        clearLocalData();
        const Json detailed = absent ? Json::object() : BackupRestoreService::emptyDetailedOptions();
        ASSERT_TRUE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), detailed)) << restorer.lastError().toStdString();
        EXPECT_EQ(restorer.notRestored(), QStringList());
        EXPECT_EQ(list("role_configs"), roles);
        EXPECT_EQ(list("mask_configs"), masks);
        EXPECT_EQ(differences(files, snapshotOf(AppPaths::documentsDir(), {"database/"})), QStringList());
        EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 4);
        EXPECT_EQ(count("SELECT COUNT(*) FROM kvdata"), 2);
        EXPECT_EQ(count("SELECT COUNT(*) FROM fts_messages"), 4) << "every memory row of a message, and none other";
    }
}

// The page's way with an item of every kind unticked, over local data holding those items in
// versions of its own: what was ticked comes back, the pictures of the ticked roles and masks
// with it; what was unticked is left exactly as it was, its pictures, memory file, notebook
// row and long-term memory rows included.
TEST_F(Choice, OnlyTheTickedItemsComeBackAndTheUntickedStayAsTheyWere)
{
    makeProfile("backup");
    storage.saveChatHistory("gone", Json::array({{{"role", "user"}, {"content", "an old topic"}}}), "old topic");
    const FileSnapshot backupFiles = snapshotOf(AppPaths::documentsDir(), {"database/"});
    const Json backupRoles = list("role_configs"), backupMasks = list("mask_configs");
    const QString zip = backup.createBackup(QString());
    const Json preview = backup.getBackupPreview(zip);
    Json detailed = BackupRestoreService::detailedOptionsFor(preview);
    // Unticked: everything named "2", Bob and Max; the archived topic stays ticked.
    QStringList unticked;
    for (const auto& [category, mark] : std::vector<std::pair<const char*, QString>>{
             {"roleConfigs", "Bob"}, {"maskConfigs", "Max"}, {"chats", "chat2"}, {"stories", "Story 2"},
             {"knowledgeBooks", "book2"}, {"eventBooks", "Book 2"}, {"kvdata", "k2"}}) {
        const QStringList keys = keysWith(detailed, category, mark);
        ASSERT_EQ(keys.size(), 1) << category << " " << mark.toStdString() << ": " << detailed[category].dump();
        detailed[category][ss(keys[0])] = false;
        unticked << QString::fromLatin1(category) + "/" + keys[0];
    }
    ASSERT_EQ(keysWith(detailed, "chats", "old topic").size(), 1) << "the archived topic is listed";

    clearLocalData();
    // The unticked items stand locally in versions of their own; nothing else does.
    makeProfile("local");
    for (const char* gone : {"chats/chat1.json", "memories/chat1.json", "stories/story1.json", "vectorBook/book1.txt", "eventbooks/ev1.json",
                             "avatars/role_9.png", "avatars/mask_m1.png"})
        QFile::remove(docPath(gone));
    storage.saveRoleConfigs(Json::array({list("role_configs")[1]}));
    storage.saveMaskConfigs(Json::array({list("mask_configs")[1]}));
    storage.dbService().database().execute("DELETE FROM fts_messages WHERE chat_id = 'chat1'");
    storage.dbService().database().execute("DELETE FROM messages WHERE chat_id = 'chat1'");
    storage.dbService().database().execute("DELETE FROM chats WHERE id = 'chat1'");
    storage.dbService().database().execute("DELETE FROM kvdata WHERE chat_id = 'chat1'");
    const FileSnapshot localFiles = snapshotOf(AppPaths::documentsDir(), {"database/"});
    const Json localRoles = list("role_configs"), localMasks = list("mask_configs");
    const Json localRows = storage.dbService().database().query(
        "SELECT chat_id, content FROM messages UNION ALL SELECT chat_id, value FROM kvdata UNION ALL SELECT chat_id, content FROM fts_messages ORDER BY 1, 2");

    ASSERT_TRUE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), detailed)) << restorer.lastError().toStdString();
    EXPECT_EQ(restorer.notRestored(), QStringList());

    // Every file is the backup's where its item was ticked, the local one where it was not.
    const QStringList untickedFiles = {"chats/chat2.json",  "memories/chat2.json",  "stories/story2.json", "vectorBook/book2.txt",
                                       "eventbooks/ev2.json", "avatars/role_10.webp", "backgrounds/bob.jpg", "avatars/mask_m2.png"};
    FileSnapshot expected = localFiles;
    for (const auto& [name, bytes] : backupFiles)
        if (!untickedFiles.contains(name)) expected[name] = bytes;
    EXPECT_EQ(differences(expected, snapshotOf(AppPaths::documentsDir(), {"database/"})), QStringList());
    EXPECT_TRUE(QFileInfo::exists(docPath("chats/gone/history"))) << "the archived topic of a chat that is gone did not come back";
    // Ann and Mia from the backup beside the local Bob and Max, who stay as they were.
    EXPECT_EQ(list("role_configs"), Json::array({localRoles[0], backupRoles[0]}));
    EXPECT_EQ(list("mask_configs"), Json::array({localMasks[0], backupMasks[0]}));
    // chat1's rows, notebook row and memory rows come back; chat2's stay the local ones.
    const Json rows = storage.dbService().database().query(
        "SELECT chat_id, content FROM messages UNION ALL SELECT chat_id, value FROM kvdata UNION ALL SELECT chat_id, content FROM fts_messages ORDER BY 1, 2");
    Json expectedRows = Json::parse(R"([{"chat_id":"chat1","content":"backup"},{"chat_id":"chat1","content":"chat1 #0"},
        {"chat_id":"chat1","content":"chat1 #1"},{"chat_id":"chat1","content":"remembered 0"},{"chat_id":"chat1","content":"remembered 1"}])");
    for (const Json& r : localRows) expectedRows.push_back(r);
    std::sort(expectedRows.begin(), expectedRows.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
    Json sortedRows = rows;
    std::sort(sortedRows.begin(), sortedRows.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
    EXPECT_EQ(sortedRows, expectedRows);
    // Each memory row names its message by the id the message now has.
    EXPECT_EQ(count("SELECT COUNT(*) FROM fts_messages f JOIN messages m ON m.id = CAST(f.message_id AS INTEGER) AND m.chat_id = f.chat_id "
                    "WHERE f.content = 'remembered ' || substr(m.content, -1)"),
              4);
}

// A chosen item the restore cannot bring back is named with the reason; the others come back.
TEST_F(Choice, AChosenItemThatCannotComeBackIsNamedWithItsReason)
{
    makeProfile("backup");
    const QString zip = backup.createBackup(QString());
    Json detailed = BackupRestoreService::detailedOptionsFor(backup.getBackupPreview(zip));
    // Items the archive does not hold (a choice made for another archive, or a preview gone
    // wrong), of every kind whose choice the restore reads.
    const std::vector<std::pair<const char*, const char*>> ghosts = {
        {"roleConfigs", "zz99:Ghost"}, {"maskConfigs", "mz:Ghost mask"}, {"chats", "nochat:Ghost chat"}, {"stories", "nostory:Ghost story"},
        {"knowledgeBooks", "nobook:nobook.txt"}, {"eventBooks", "noev:Ghost book"}, {"kvdata", "999:ghost"}};
    QStringList expected;
    for (const auto& [category, key] : ghosts) {
        detailed[category][key] = true;
        expected << QString::fromLatin1(category) + "/" + key + ": it is not in the backup";
    }
    // Unticked, it is not named.
    detailed["chats"]["nochat2:Unticked ghost"] = false;
    clearLocalData();
    ASSERT_TRUE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), detailed)) << restorer.lastError().toStdString();
    QStringList got = restorer.notRestored();
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(QFileInfo::exists(docPath("stories/story1.json")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvdata"), 2);
}

// A category switched off leaves its items alone, whatever their ticks: no role or mask, and
// so none of their pictures, with both switches off.
TEST_F(Choice, ASwitchedOffCategoryTouchesNothing)
{
    makeProfile("backup");
    const QString zip = backup.createBackup(QString());
    clearLocalData();
    writeFile(docPath("avatars/role_9.png"), "the local picture");
    Json options = BackupRestoreService::defaultOptions();
    options["roleConfigs"] = false;
    options["maskConfigs"] = false;
    options["eventBooks"] = false;
    ASSERT_TRUE(restorer.restoreBackupSelective(zip, options, BackupRestoreService::emptyDetailedOptions())) << restorer.lastError().toStdString();
    QFile f(docPath("avatars/role_9.png"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "the local picture");
    EXPECT_FALSE(QFileInfo::exists(docPath("avatars/mask_m1.png")));
    EXPECT_FALSE(QFileInfo::exists(docPath("eventbooks/ev1.json")));
    EXPECT_EQ(prefs().string("role_configs"), QString());
    EXPECT_TRUE(QFileInfo::exists(docPath("stories/story1.json")));
}

// The notebook's switch restores its rows by itself: with the chats and the moments left out,
// the ticked rows still come back, and nothing of the chats.
TEST_F(Choice, TheNotebookSwitchAloneBringsItsTickedRows)
{
    makeProfile("backup");
    const QString zip = backup.createBackup(QString());
    Json detailed = BackupRestoreService::detailedOptionsFor(backup.getBackupPreview(zip));
    const QStringList k2 = keysWith(detailed, "kvdata", "k2");
    ASSERT_EQ(k2.size(), 1) << detailed["kvdata"].dump();
    detailed["kvdata"][ss(k2[0])] = false;
    Json options = BackupRestoreService::defaultOptions();
    for (auto it = options.begin(); it != options.end(); ++it) it.value() = it.key() == "kvdata";
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "into an empty folder" : "over a local database");
        clearLocalData();
        if (!empty) addChat("local", 1, false);
        ASSERT_TRUE(restorer.restoreBackupSelective(zip, options, detailed)) << restorer.lastError().toStdString();
        EXPECT_EQ(restorer.notRestored(), QStringList());
        EXPECT_EQ(storage.dbService().database().query("SELECT chat_id, key, value FROM kvdata"),
                  Json::parse(R"([{"chat_id":"chat1","key":"k1","value":"backup"}])"));
        EXPECT_EQ(count("SELECT COUNT(*) FROM chats"), empty ? 0 : 1);
    }
}

// A picture of the archive that no role or mask names (an older or a hand-made archive) comes
// back when roles or masks do, whatever their ticks: nothing could choose it. With both kinds
// switched off no picture comes back.
TEST_F(Choice, APictureNoRecordNamesComesBackWithTheRolesOrMasks)
{
    const QString dir = AppPaths::tempDir() + "/layout";
    writeFile(dir + "/avatars/ann.png", "ann's picture");
    writeFile(dir + "/media/stray.png", "a stray picture");
    // A list entry that is no record stands before Ann's: it names nothing, and stops nothing.
    // Cy, never ticked, has a background and no avatar.
    writeFile(dir + "/backgrounds/cy.jpg", "cy's background");
    const Json roles = Json::array({"not a record", {{"id", "r1"}, {"name", "Ann"}, {"avatar", "rel://avatars/ann.png"}},
                                    {{"id", "r2"}, {"name", "Cy"}, {"avatar", ""}, {"background", "rel://backgrounds/cy.jpg"}}});
    writeJsonFile(dir + "/index.json", {{"shared_preferences", {{"role_configs", {{"type", "String"}, {"value", roles.dump()}}}}},
                                        {"files", {"avatars/ann.png", "media/stray.png", "backgrounds/cy.jpg"}}});
    const QString zip = AppPaths::tempDir() + "/stray.zip";
    BackupZipWriter::write(zip, {{"avatars/ann.png", dir + "/avatars/ann.png"}, {"media/stray.png", dir + "/media/stray.png"},
                                 {"backgrounds/cy.jpg", dir + "/backgrounds/cy.jpg"}, {"index.json", dir + "/index.json"}}, "");
    struct Case {
        const char* what;
        bool roles, masks, annTicked;
        bool ann, stray;
    };
    const Case cases[] = {
        {"roles and masks off", false, false, true, false, false},
        {"roles on, Ann ticked", true, false, true, true, true},
        {"roles on, Ann unticked", true, false, false, false, true},
        {"masks on only", false, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearLocalData();
        Json options = BackupRestoreService::defaultOptions();
        options["roleConfigs"] = c.roles;
        options["maskConfigs"] = c.masks;
        Json detailed = BackupRestoreService::emptyDetailedOptions();
        detailed["roleConfigs"]["r1:Ann"] = c.annTicked;
        detailed["roleConfigs"]["r2:Cy"] = false;
        ASSERT_TRUE(restorer.restoreBackupSelective(zip, options, detailed)) << restorer.lastError().toStdString();
        EXPECT_EQ(QFileInfo::exists(docPath("avatars/ann.png")), c.ann);
        EXPECT_EQ(QFileInfo::exists(docPath("media/stray.png")), c.stray);
        EXPECT_FALSE(QFileInfo::exists(docPath("backgrounds/cy.jpg"))) << "an unticked role's background came back";
    }
}

// A chat whose only trace in the archive is its memory file, chosen by a caller that knows it:
// the memory file comes back, and the chat is not named as missing.
TEST_F(Choice, AChatKnownOnlyByItsMemoryFileIsFound)
{
    writeJsonFile(docPath("memories/lonely.json"), Json::array({{{"content", "remembered"}}}));
    const QString zip = backup.createBackup(QString());
    clearLocalData();
    Json detailed = BackupRestoreService::emptyDetailedOptions();
    detailed["chats"]["lonely:Lonely"] = true;
    ASSERT_TRUE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), detailed)) << restorer.lastError().toStdString();
    EXPECT_EQ(restorer.notRestored(), QStringList());
    EXPECT_EQ(readJsonFile(docPath("memories/lonely.json")), Json::array({{{"content", "remembered"}}}));
}

// A role or mask without a name, or with a null one, is chosen by its id and "unnamed", as the
// preview names it.
TEST_F(Choice, ARecordWithoutANameIsChosenAsUnnamed)
{
    storage.saveRoleConfigs(Json::array({{{"id", "r5"}}, {{"id", "r6"}, {"name", nullptr}}, {{"id", "r7"}}}));
    const QString zip = backup.createBackup(QString());
    clearLocalData();
    Json detailed = BackupRestoreService::emptyDetailedOptions();
    detailed["roleConfigs"] = {{"r5:unnamed", true}, {"r6:unnamed", true}, {"r7:unnamed", false}};
    ASSERT_TRUE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), detailed)) << restorer.lastError().toStdString();
    EXPECT_EQ(restorer.notRestored(), QStringList());
    EXPECT_EQ(list("role_configs"), Json::parse(R"([{"id":"r5"},{"id":"r6","name":null}])"));
}

// A second restore in one session knows only its own archive: an item the first archive held
// and the second lacks is named as missing, and nothing of the first archive is looked for.
TEST_F(Choice, ASecondRestoreKnowsOnlyItsOwnArchive)
{
    makeProfile("backup");
    const QString first = backup.createBackup(QString());
    clearLocalData();
    writeJsonFile(docPath("stories/other.json"), {{"meta", {{"name", "Other"}}}});
    const QString second = backup.createBackup(QString());
    clearLocalData();
    ASSERT_TRUE(restorer.restoreBackupSelective(first, BackupRestoreService::defaultOptions(), BackupRestoreService::emptyDetailedOptions()))
        << restorer.lastError().toStdString();
    ASSERT_EQ(restorer.notRestored(), QStringList());
    clearLocalData();
    Json detailed = BackupRestoreService::emptyDetailedOptions();
    detailed["stories"]["story1:Story 1"] = true;
    detailed["stories"]["other:Other"] = true;
    ASSERT_TRUE(restorer.restoreBackupSelective(second, BackupRestoreService::defaultOptions(), detailed)) << restorer.lastError().toStdString();
    EXPECT_EQ(restorer.notRestored(), QStringList({"stories/story1:Story 1: it is not in the backup"}));
    EXPECT_TRUE(QFileInfo::exists(docPath("stories/other.json")));
    EXPECT_FALSE(QFileInfo::exists(docPath("avatars/role_9.png")));
}

// Where nothing of the archived database is chosen, the database is not opened for writing
// (its holders keep their connection): the notebook's switch over an archive without notebook
// rows, and the chats' switch with every chat unticked.
TEST_F(Choice, NothingChosenOfTheDatabaseLeavesItAlone)
{
    addChat("chat1", 1, false);
    const QString zip = backup.createBackup(QString());
    struct Case {
        const char* what;
        const char* on;
        Json chats;
    };
    const Case cases[] = {
        {"the notebook on, no notebook rows", "kvdata", Json::object()},
        {"the chats on, every chat unticked", "chats", Json({{"chat1:chat chat1", false}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearLocalData();
        addChat("local", 1, false);
        Json options = BackupRestoreService::defaultOptions();
        for (auto it = options.begin(); it != options.end(); ++it) it.value() = it.key() == c.on;
        Json detailed = BackupRestoreService::emptyDetailedOptions();
        detailed["chats"] = c.chats;
        int reopened = 0;
        const auto watch = QObject::connect(&DbConnectionEvents::instance(), &DbConnectionEvents::reopened, &restorer, [&] { ++reopened; });
        ASSERT_TRUE(restorer.restoreBackupSelective(zip, options, detailed)) << restorer.lastError().toStdString();
        QObject::disconnect(watch);
        EXPECT_EQ(reopened, 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM chats"), 1);
    }
}

// A record that stores the absolute path of a picture in the documents folder of the machine
// the backup was made on finds the picture in the archive under its path below that folder:
// it comes back there, and the record points at it here.
TEST_F(Choice, APictureOfAnotherMachinesFolderComesBackAndIsPointedAt)
{
    const QString dir = AppPaths::tempDir() + "/layout";
    writeFile(dir + "/avatars/far.png", "a far picture");
    const Json roles = Json::array({{{"id", "r1"}, {"name", "Ann"}, {"avatar", "file:///home/someone/.local/share/Kivel/avatars/far.png"}}});
    writeJsonFile(dir + "/index.json", {{"shared_preferences", {{"role_configs", {{"type", "String"}, {"value", roles.dump()}}}}},
                                        {"files", {"avatars/far.png"}}});
    const QString zip = AppPaths::tempDir() + "/far.zip";
    BackupZipWriter::write(zip, {{"avatars/far.png", dir + "/avatars/far.png"}, {"index.json", dir + "/index.json"}}, "");
    Json detailed = BackupRestoreService::emptyDetailedOptions();
    detailed["roleConfigs"]["r1:Ann"] = true;
    ASSERT_TRUE(restorer.restoreBackupSelective(zip, BackupRestoreService::defaultOptions(), detailed)) << restorer.lastError().toStdString();
    QFile f(docPath("avatars/far.png"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "a far picture");
    EXPECT_EQ(list("role_configs")[0]["avatar"], "rel://avatars/far.png");
}
