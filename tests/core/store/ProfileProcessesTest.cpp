#include "core/store/ConfigListMerge.h"
#include "core/store/PreferenceBatch.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "support/ChildProcess.h"
#include "support/TaskRunner.h"

#include <QSet>
#include <gtest/gtest.h>

// Two processes on one profile: the window and the background check, or two windows. Each
// "other process" here is this program run again over the same folders.

namespace {
Json role(const QString& id, const QString& name) { return Json{{"id", ss(id)}, {"name", ss(name)}}; }

QStringList ids(const Json& list)
{
    QStringList out;
    for (const Json& e : list) out << jsonString(e, "id");
    return out;
}

QString childVariable(const char* name) { return qEnvironmentVariable(name); }
}

// ---------------------------------------------------------------- the other processes

// Adds KIVEL_COUNT roles "<tag>-<n>" one read-modify-write at a time, and sets its own key.
TEST(ProfileChild, DISABLED_AddsRoles)
{
    if (!childproc::adoptParentFolders()) GTEST_SKIP();
    const QString tag = childVariable("KIVEL_TAG");
    const int count = childVariable("KIVEL_COUNT").toInt();
    StorageService storage;
    for (int i = 0; i < count; ++i) {
        storage.updateRoleConfigs([&](Json& roles) {
            roles.push_back(role(tag + "-" + QString::number(i), tag));
            return true;
        });
        ASSERT_TRUE(storage.preferences().setInt("count_" + tag, i + 1));
    }
}

// What another window does while this one has its pages open: one role added, one role
// removed, one API configuration added and the active one renamed.
TEST(ProfileChild, DISABLED_EditsTheLists)
{
    if (!childproc::adoptParentFolders()) GTEST_SKIP();
    StorageService storage;
    const Json roles = storage.getRoleConfigs();
    Json edited = roles;
    edited.push_back(role("theirs", "Added there"));
    Json kept = Json::array();
    for (const Json& r : edited)
        if (jsonString(r, "id") != "gone") kept.push_back(r);
    storage.mergeRoleConfigs(roles, kept);

    const Json apis = storage.getApiConfigs();
    Json apisEdited = apis;
    for (Json& a : apisEdited)
        if (jsonString(a, "id") == "api-1") a["name"] = "Renamed there";
    apisEdited.push_back(Json{{"id", "api-theirs"}, {"name", "Theirs"}, {"isActive", "false"}});
    storage.mergeApiConfigs(apis, apisEdited);
}

// Counts the key "counter_<tag>" up KIVEL_COUNT times, one read-modify-write at a time.
TEST(ProfileChild, DISABLED_CountsUp)
{
    if (!childproc::adoptParentFolders()) GTEST_SKIP();
    const QString key = "counter_" + childVariable("KIVEL_TAG");
    const int count = childVariable("KIVEL_COUNT").toInt();
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(Preferences::instance().update(key, [](const Json* v) -> std::optional<Json> {
            return Json(v && v->is_number_integer() ? v->get<int>() + 1 : 1);
        }));
}

// ---------------------------------------------------------------- the tests

TEST(ProfileProcesses, ConcurrentReadModifyWritesLoseNoWrite)
{
    StorageService storage;
    storage.saveRoleConfigs(Json::array());
    const int count = 25;
    std::vector<std::unique_ptr<QProcess>> children;
    for (const char* tag : {"a", "b", "c"})
        children.push_back(childproc::start("ProfileChild.DISABLED_AddsRoles", {QString("KIVEL_TAG=") + tag, QString("KIVEL_COUNT=%1").arg(count)}));
    // This process writes meanwhile too.
    for (int i = 0; i < count; ++i) {
        storage.updateRoleConfigs([&](Json& roles) {
            roles.push_back(role("mine-" + QString::number(i), "mine"));
            return true;
        });
    }
    for (auto& c : children) {
        QString output;
        ASSERT_EQ(childproc::finish(*c, &output), 0) << output.toStdString();
    }
    const QStringList stored = ids(storage.getRoleConfigs());
    EXPECT_EQ(stored.size(), 4 * count);
    EXPECT_EQ(QSet<QString>(stored.begin(), stored.end()).size(), 4 * count) << "every role once";
    for (const char* tag : {"a", "b", "c"}) {
        for (int i = 0; i < count; ++i) EXPECT_TRUE(stored.contains(QString("%1-%2").arg(tag).arg(i))) << tag << i;
        EXPECT_EQ(storage.preferences().getInt(QString("count_") + tag), count) << "a key of its own, written beside the list";
    }
}

TEST(ProfileProcesses, APageThatLoadedEarlierKeepsWhatAnotherProcessStoredMeanwhile)
{
    StorageService storage;
    storage.saveRoleConfigs(Json::array({role("mine", "Mine"), role("gone", "Removed there"), role("kept", "Kept")}));
    storage.saveApiConfigs(Json::array({Json{{"id", "api-1"}, {"name", "Main"}, {"isActive", "true"}},
                                         Json{{"id", "api-2"}, {"name", "Second"}, {"isActive", "false"}}}));
    // This window opens its pages: the lists as they are now.
    const Json loadedRoles = storage.getRoleConfigs();
    const Json loadedApis = storage.getApiConfigs();

    QString output;
    ASSERT_EQ(childproc::run("ProfileChild.DISABLED_EditsTheLists", {}, &output), 0) << output.toStdString();

    // A read sees the other process's writes at once.
    EXPECT_EQ(ids(storage.getRoleConfigs()), (QStringList{"mine", "kept", "theirs"}));

    // This window then edits its own copy and saves it.
    Json roles = loadedRoles;
    roles[0]["name"] = "Mine, edited";
    roles.push_back(role("new-here", "Added here"));
    const Json merged = storage.mergeRoleConfigs(loadedRoles, roles);
    EXPECT_EQ(merged, storage.getRoleConfigs()) << "the page gets what was stored";
    EXPECT_EQ(ids(merged), (QStringList{"mine", "kept", "theirs", "new-here"}));
    EXPECT_EQ(jsonString(merged[0], "name"), "Mine, edited");

    Json apis = loadedApis;
    apis[0]["isActive"] = "false"; // this window makes the second one active
    apis[1]["isActive"] = "true";
    const Json mergedApis = storage.mergeApiConfigs(loadedApis, apis);
    ASSERT_EQ(ids(mergedApis), (QStringList{"api-1", "api-2", "api-theirs"}));
    EXPECT_EQ(jsonString(mergedApis[0], "name"), "Renamed there") << "a change made there to an entry changed here too";
    QStringList active;
    for (const Json& a : mergedApis)
        if (jsonString(a, "isActive") == "true") active << jsonString(a, "id");
    EXPECT_EQ(active, QStringList{"api-2"});
}

// A restore writes many keys in one batch while another process of the profile changes its
// own: neither loses a write.
TEST(ProfileProcesses, ABatchWriteRacingUpdatesOfAnotherProcessLosesNothing)
{
    const int count = 150, batches = 40;
    std::vector<std::unique_ptr<QProcess>> children;
    for (const char* tag : {"a", "b"})
        children.push_back(childproc::start("ProfileChild.DISABLED_CountsUp", {QString("KIVEL_TAG=") + tag, QString("KIVEL_COUNT=%1").arg(count)}));
    Preferences& prefs = Preferences::instance();
    // The batches go while the other processes write.
    ASSERT_TRUE(waitUntil([&] { return prefs.contains("counter_a") || prefs.contains("counter_b"); }, 30000));
    for (int i = 0; i < batches; ++i)
        ASSERT_TRUE(PreferenceBatch::setValues({{QString("restored_%1").arg(i), Json(i)}, {"restored_text", Json("from the archive")}}));
    for (auto& c : children) {
        QString output;
        ASSERT_EQ(childproc::finish(*c, &output), 0) << output.toStdString();
    }
    prefs.reload(); // the file as the next start reads it
    for (const char* tag : {"a", "b"}) EXPECT_EQ(prefs.getInt(QString("counter_") + tag), count) << tag;
    for (int i = 0; i < batches; ++i) EXPECT_EQ(prefs.getInt(QString("restored_%1").arg(i)), i) << i;
    EXPECT_EQ(prefs.getString("restored_text"), "from the archive");
}
