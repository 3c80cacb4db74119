/*
 * Checks how deleted conversations and roles are kept as JSON files in one folder, listed,
 * restored and removed. The tests pin the clock, because the deletion time goes into both the file
 * name and the record, then act through the shared service and look at the folder directly. A
 * listing adds a file_path to each record, and a restore takes that path with a callback that
 * stores the record and decides whether the entry goes. Expected counts such as 1 or 2 hold only
 * if the bin is empty when a test begins.
 */
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/store/RecycleBinService.h"
#include "core/store/StoreFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
// The milliseconds are not zero, so a time cut to whole seconds on its way through a name or a
// record fails the comparisons.
const qint64 T = 1700000000123LL;

// The lambda holds its own copy of ms, so time stands still until the next call; a test moves time
// on by calling again.
void fixClock(qint64 ms)
{
    Clock::setNow([ms] { return QDateTime::fromMSecsSinceEpoch(ms); });
}

QString binDir() { return AppPaths::documentsDir() + "/recycle_bin"; }

Json chat(const char* id)
{
    Json c = Json::object();
    c["id"] = id;
    c["title"] = "Hello";
    c["messages"] = Json::array({Json{{"id", "1"}, {"role", "user"}, {"content", "hi"}}});
    return c;
}

// Goes past the service to place files it would not write itself. The QFile destructor closes the
// file, so the bytes are written out by the time this returns.
void writeRaw(const QString& name, const QByteArray& data)
{
    QDir().mkpath(binDir());
    QFile f(binDir() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}
}

TEST(RecycleBinService, EntryFileNamesAndContents)
{
    fixClock(T);
    auto& bin = RecycleBinService::instance();
    bin.moveToRecycleBin(chat("c1"));
    bin.moveRoleToRecycleBin(Json{{"id", "r9"}, {"name", "Alice"}});

    struct Case {
        QString file;
        const char* type;
        const char* id;
    };
    // A role's file name has role_ before the id, a conversation's has the id alone: c1 gives
    // c1_1700000000123.json and r9 gives role_r9_1700000000123.json.
    for (const Case& c : {Case{QString("c1_%1.json").arg(T), "conversation", "c1"}, Case{QString("role_r9_%1.json").arg(T), "role", "r9"}}) {
        const QString path = binDir() + "/" + c.file;
        ASSERT_TRUE(QFileInfo::exists(path)) << c.file.toStdString();
        const Json j = StoreFiles::readJson(path);
        EXPECT_EQ(jsonString(j, "type"), c.type);
        EXPECT_EQ(jsonString(j, "id"), c.id);
        EXPECT_EQ(StoreFiles::parseIso(jsonString(j, "deleted_at")).toMSecsSinceEpoch(), T);
        // Any one of the four bits makes the masked value nonzero and fails the check.
        const auto perms = QFileInfo(path).permissions();
        EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther));
    }
    const Json conv = StoreFiles::readJson(binDir() + QString("/c1_%1.json").arg(T));
    ASSERT_TRUE(conv["messages"].is_array());
    EXPECT_EQ(conv["messages"][0]["content"], "hi");
}

TEST(RecycleBinService, TwoDeletionsInOneMillisecondKeepBothEntries)
{
    fixClock(T);
    auto& bin = RecycleBinService::instance();
    bin.moveToRecycleBin(chat("c1"));
    // Same id and same millisecond would give the same name, c1_1700000000123.json; a plain
    // overwrite would leave one entry instead of two.
    bin.moveToRecycleBin(chat("c1"));
    EXPECT_EQ(bin.getDeletedConversations().size(), 2);
}

TEST(RecycleBinService, UnsafeIdStillGetsAnEntryInsideTheBin)
{
    fixClock(T);
    auto& bin = RecycleBinService::instance();
    bin.moveToRecycleBin(chat("../../evil"));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::documentsDir() + "/evil_" + QString::number(T) + ".json"));
    const auto list = bin.getDeletedConversations();
    ASSERT_EQ(list.size(), 1);
    // The record keeps the id exactly as it was, whatever the file name had to become, so the
    // conversation can still be told by its id.
    EXPECT_EQ(jsonString(list[0], "id"), "../../evil");
    EXPECT_EQ(QFileInfo(jsonString(list[0], "file_path")).absolutePath(), QFileInfo(binDir()).absoluteFilePath());
}

TEST(RecycleBinService, ListingsSeparateKindsSortNewestFirstAndSkipBadFiles)
{
    auto& bin = RecycleBinService::instance();
    fixClock(T);
    bin.moveToRecycleBin(chat("old"));
    // Five seconds later than "old"; the undated file below gets a time between the two.
    fixClock(T + 5000);
    bin.moveToRecycleBin(chat("new"));
    bin.moveRoleToRecycleBin(Json{{"id", "r1"}});
    // Four of these files must not be listed: one is not JSON, one is JSON but no object, one has
    // a date that cannot be parsed and one has another extension. nodate.json is the exception and
    // is listed.
    writeRaw("broken.json", "{not json");
    writeRaw("array.json", "[1,2]");
    writeRaw("badtime.json", R"({"id":"bt","type":"conversation","deleted_at":"yesterday"})");
    writeRaw("notes.txt", R"({"id":"txt","type":"conversation"})");
    writeRaw("nodate.json", R"({"id":"nd","type":"conversation"})");
    // A folder named like an entry: the listing passes over it and emptying the bin leaves it in
    // place.
    QDir().mkpath(binDir() + "/sub.json");
    QFile nd(binDir() + "/nodate.json");
    // ReadWrite keeps the content, where WriteOnly alone would truncate it, and setFileTime needs
    // an open file.
    ASSERT_TRUE(nd.open(QIODevice::ReadWrite));
    nd.setFileTime(QDateTime::fromMSecsSinceEpoch(T + 2000), QFileDevice::FileModificationTime);
    nd.close();

    const auto convs = bin.getDeletedConversations();
    QStringList ids;
    for (const Json& e : convs) ids << jsonString(e, "id");
    // With no deleted_at, the file's modification time takes its place: new at T + 5000, nd at T +
    // 2000, old at T.
    EXPECT_EQ(ids, (QStringList{"new", "nd", "old"}));
    for (const Json& e : convs) EXPECT_TRUE(QFileInfo::exists(jsonString(e, "file_path")));

    const auto roles = bin.getDeletedRoles();
    ASSERT_EQ(roles.size(), 1);
    EXPECT_EQ(jsonString(roles[0], "id"), "r1");

    bin.emptyRecycleBin();
    EXPECT_TRUE(QDir(binDir()).entryList(QDir::Files).isEmpty()) << "the .txt file goes too";
    EXPECT_TRUE(QFileInfo(binDir() + "/sub.json").isDir());
}

TEST(RecycleBinService, RestoreRemovesTheEntryOnlyAfterTheRecordWasStored)
{
    fixClock(T);
    auto& bin = RecycleBinService::instance();
    bin.moveToRecycleBin(chat("c1"));
    const QString path = jsonString(bin.getDeletedConversations()[0], "file_path");

    // A minute passes between deletion and restore, so the updated_at checked below can only be
    // the time of the restore.
    fixClock(T + 60000);
    // The callback's exception reaches the caller and the entry stays. The same path then serves a
    // refused and a successful restore; only a callback that returns true lets the entry go.
    EXPECT_THROW(bin.restoreConversation(path, [](Json&) -> bool { throw KivelError("disk full"); }), KivelError);
    EXPECT_TRUE(QFileInfo::exists(path)) << "a failed store keeps the entry";
    bin.restoreConversation(path, [](Json&) { return false; });
    EXPECT_TRUE(QFileInfo::exists(path)) << "a cancelled restore keeps the entry";

    Json stored;
    const Json r = bin.restoreConversation(path, [&](Json& rec) {
        stored = rec;
        return true;
    });
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(r, stored);
    // These three fields belong to the bin, not to the conversation. They are gone before the
    // callback sees the record, since stored is the copy taken there.
    EXPECT_FALSE(stored.contains("deleted_at"));
    EXPECT_FALSE(stored.contains("type"));
    EXPECT_FALSE(stored.contains("file_path"));
    EXPECT_EQ(jsonString(stored, "id"), "c1");
    EXPECT_EQ(StoreFiles::parseIso(jsonString(stored, "updated_at")).toMSecsSinceEpoch(), T + 60000);
    EXPECT_EQ(stored["messages"][0]["content"], "hi");
}

TEST(RecycleBinService, RestoreGivesMissingIdsAFreshOneAndRolesTextValues)
{
    fixClock(T);
    auto& bin = RecycleBinService::instance();
    bin.moveToRecycleBin(Json{{"id", ""}, {"title", "x"}});
    bin.moveRoleToRecycleBin(Json{{"id", "r1"}, {"age", 42}, {"note", nullptr}, {"flag", true}});
    const Json conv = bin.restoreConversation(jsonString(bin.getDeletedConversations()[0], "file_path"), [](Json&) { return true; });
    // An empty id is replaced with the clock's time in milliseconds, here "1700000000123".
    EXPECT_EQ(jsonString(conv, "id"), QString::number(T));
    const Json role = bin.restoreRole(jsonString(bin.getDeletedRoles()[0], "file_path"), [](Json&) { return true; });
    // Values that are not text become their JSON text: 42 gives "42" and null gives "null". The id
    // is text already and gains no extra quotes.
    EXPECT_EQ(role["age"], "42");
    EXPECT_EQ(role["note"], "null");
    EXPECT_EQ(role["flag"], "true");
    EXPECT_EQ(role["id"], "r1");
    EXPECT_FALSE(role.contains("updated_at"));
}

TEST(RecycleBinService, MissingEntries)
{
    auto& bin = RecycleBinService::instance();
    const QString gone = binDir() + "/gone_1.json";
    // Caught by hand rather than with EXPECT_THROW, because the message and the path in it are
    // checked too.
    try {
        bin.restoreConversation(gone, [](Json&) { return true; });
        FAIL() << "restore of a missing entry must throw";
    } catch (const KivelError& e) {
        EXPECT_EQ(e.message(), "Recycle bin file not found: " + gone);
    }
    // Deleting an entry that is already gone counts as done, whereas restoring one cannot succeed.
    EXPECT_NO_THROW(bin.deletePermanently(gone));
}

TEST(RecycleBinService, PermanentDeletionRefusesFilesOutsideTheBin)
{
    auto& bin = RecycleBinService::instance();
    const QString outside = AppPaths::documentsDir() + "/precious.json";
    QFile f(outside);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{}");
    f.close();
    // The file does exist, so the refusal has to come from where it lies; a missing path inside
    // the bin does not throw, as the test above shows.
    EXPECT_THROW(bin.deletePermanently(outside), KivelError);
    EXPECT_TRUE(QFileInfo::exists(outside));
}
