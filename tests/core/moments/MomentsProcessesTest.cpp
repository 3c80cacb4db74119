#include "MomentsFixture.h"

#include "core/moments/MomentAutoScheduler.h"
#include "core/moments/MomentsAutoLog.h"
#include "core/moments/MomentsSettingsModel.h"
#include "support/ChildProcess.h"

#include <QFile>
#include <QSet>

// The window and the background check (`kivel --moments-check`, a process of its own) on one
// profile. The check here is this program run again over the same folders.

using namespace momtest;

namespace {
struct QuietNotifier : MomentsNotifier {
    int shown = 0;
    void notify(const QString&, const QString&, qint64) override { ++shown; }
};
struct NoTask : MomentsBackgroundTask {
    void install() override {}
    void remove() override {}
};

// What one window does to the plan: a switch flipped `count` times, the last to `last`.
void flipSwitch(int field, int count, bool last)
{
    for (int i = 0; i < count; ++i) {
        const bool on = (count - 1 - i) % 2 == 0 ? last : !last;
        MomentsSettingsModel page({}, "r1", "Alice");
        page.loadAutoGenConfig();
        if (field < 3) page.setGroupNotify(field, on);
        else page.setGroupEnabled(0, on);
    }
}

const Json kRole{{"id", "r1"}, {"name", "Alice"}};
const QDateTime kNoon(QDate(2025, 6, 10), QTime(13, 0));

class ProcessesTest : public MomentsTest {
protected:
    std::shared_ptr<QuietNotifier> notifier = std::make_shared<QuietNotifier>();
    void SetUp() override
    {
        MomentsTest::SetUp();
        MomentAutoScheduler::setServices({ai, notifier, std::make_shared<NoTask>()});
        setClock(kNoon);
    }
    void TearDown() override { Clock::setNow({}); }
    // Three groups; the one at 13:00 on, the others off.
    void plan()
    {
        Json groups = Json::array();
        for (double h : {9.0, 13.0, 20.0}) groups.push_back(Json{{"hour", h}, {"enabled", h == 13.0}, {"notify", true}, {"lastRunDate", nullptr}});
        storage.saveMomentsAutoConfig("r1", Json{{"enabled", true}, {"groups", groups}});
    }
};
}

// ---------------------------------------------------------------- the other process

// One background check at 13:00 on 2025-06-10, the model answering with one post.
TEST_F(ProcessesTest, DISABLED_ChildRunsTheBackgroundCheck)
{
    if (!childproc::adoptParentFolders()) GTEST_SKIP();
    PathUtils::init();
    MomentAutoScheduler::setServices({ai, notifier, std::make_shared<NoTask>()});
    setClock(kNoon);
    ai->replies.push_back(R"([{"content":"a post from the check","search_keywords":"sun"}])");
    ASSERT_EQ(runTask(MomentAutoScheduler::checkAndGenerateMoments()), MomentAutoScheduler::CheckResult::ran);
    ASSERT_EQ(ai->requests.size(), 1u) << "the check generated";
}

// Adds KIVEL_COUNT lines "<tag> n" to the log.
TEST(MomentsLogChild, DISABLED_AddsLines)
{
    if (!childproc::adoptParentFolders()) GTEST_SKIP();
    PathUtils::init();
    const QString tag = qEnvironmentVariable("KIVEL_TAG");
    const int count = qEnvironmentVariableIntValue("KIVEL_COUNT");
    for (int i = 0; i < count; ++i) MomentsAutoLog::log(QString("%1 %2").arg(tag).arg(i));
}

// Flips one switch KIVEL_COUNT times, each time from a settings page opened afresh, and ends on
// KIVEL_LAST. KIVEL_FIELD: 0 to 2 a group's notification, 3 the first group's switch.
TEST(MomentsPlanChild, DISABLED_FlipsASwitch)
{
    if (!childproc::adoptParentFolders()) GTEST_SKIP();
    flipSwitch(qEnvironmentVariableIntValue("KIVEL_FIELD"), qEnvironmentVariableIntValue("KIVEL_COUNT"), qEnvironmentVariableIntValue("KIVEL_LAST") == 1);
}

// ---------------------------------------------------------------- the tests

TEST_F(ProcessesTest, ASwitchSavedAfterABackgroundCheckKeepsTheDayItRan)
{
    storeApi();
    storage.saveRoleConfigs(Json::array({kRole}));
    storeChat("c1", kRole, Json::array({msg("user", "news")}));
    plan();
    // The settings page is opened, then a background check runs and posts.
    MomentsSettingsModel page({}, "r1", "Alice", toasts);
    page.load();
    QString output;
    ASSERT_EQ(childproc::run("ProcessesTest.DISABLED_ChildRunsTheBackgroundCheck", {}, &output), 0) << output.toStdString();
    ASSERT_EQ(storage.getRoleMomentsCount("r1"), 1);

    // Each way the page writes: a switch, a notification switch, an hour of another group
    // after its pause, and Save.
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"the plan's switch", [&] { page.setAutoEnabled(true); }},
        {"a group's switch", [&] { page.setGroupEnabled(0, true); }},
        {"a group's notification", [&] { page.setGroupNotify(2, false); }},
        {"another group's hour", [&] {
             page.setDebounceMs(0);
             page.setGroupHour(2, 21.0);
             QCoreApplication::processEvents();
             ASSERT_TRUE(waitUntil([&] { return !page.hasPendingSave(); }));
         }},
        {"Save", [&] { ASSERT_TRUE(page.submit(QString()).has_value()); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        const Json stored = storage.getMomentsAutoConfig("r1");
        EXPECT_EQ(jsonString(stored["groups"][1], "lastRunDate"), "2025-06-10") << "the day the check stored";
    }
    const Json stored = storage.getMomentsAutoConfig("r1");
    EXPECT_EQ(stored["groups"][0]["enabled"], true);
    EXPECT_EQ(stored["groups"][2]["notify"], false);
    EXPECT_EQ(stored["groups"][2]["hour"], 21.0);

    // The next check the same day posts nothing more.
    ASSERT_EQ(runTask(MomentAutoScheduler::checkAndGenerateMoments()), MomentAutoScheduler::CheckResult::ran);
    EXPECT_TRUE(ai->requests.empty());
    EXPECT_EQ(storage.getRoleMomentsCount("r1"), 1);
    EXPECT_EQ(notifier->shown, 0);
}

TEST(MomentsLogProcesses, LinesOfEveryProcessAreKeptAndShown)
{
    PathUtils::init();
    MomentsAutoLog::log("window 1");
    ASSERT_EQ(childproc::run("MomentsLogChild.DISABLED_AddsLines", {"KIVEL_TAG=check", "KIVEL_COUNT=2"}), 0);
    // The log page, opened now, shows the check's lines.
    EXPECT_EQ(MomentsAutoLog::latest().size(), 3);
    EXPECT_TRUE(MomentsAutoLog::latest().last().endsWith("check 1"));
    MomentsAutoLog::log("window 2");

    // Several writers at once.
    std::vector<std::unique_ptr<QProcess>> children;
    for (const char* tag : {"x", "y", "z"}) children.push_back(childproc::start("MomentsLogChild.DISABLED_AddsLines", {QString("KIVEL_TAG=") + tag, "KIVEL_COUNT=40"}));
    for (int i = 0; i < 40; ++i) MomentsAutoLog::log(QString("w %1").arg(i));
    for (auto& c : children) {
        QString output;
        ASSERT_EQ(childproc::finish(*c, &output), 0) << output.toStdString();
    }
    MomentsAutoLog::reload(); // the file itself, as a new start would read it
    QFile f(MomentsAutoLog::logFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Json lines = Json::parse(f.readAll().toStdString());
    QStringList messages;
    for (const Json& l : lines) messages << qs(l.get<std::string>()).section("  ", 1);
    EXPECT_EQ(messages.size(), 4 + 4 * 40);
    EXPECT_EQ(QSet<QString>(messages.begin(), messages.end()).size(), messages.size());
    EXPECT_EQ(messages.mid(0, 4), (QStringList{"window 1", "check 0", "check 1", "window 2"}));
    for (const char* tag : {"x", "y", "z", "w"}) {
        QStringList own;
        for (const QString& m : messages)
            if (m.startsWith(QString(tag) + " ")) own << m;
        ASSERT_EQ(own.size(), 40) << tag;
        for (int i = 0; i < 40; ++i) EXPECT_EQ(own[i], QString("%1 %2").arg(tag).arg(i)) << "each writer's lines in its order";
    }
    EXPECT_EQ(MomentsAutoLog::latest().size(), MomentsAutoLog::kShown);
}

// Four windows flip switches of one plan at once: each one's last flip is what stays, and
// nothing of the plan the user set before (hours, notifications) is lost.
TEST(MomentsPlanProcesses, SwitchesOfSeveralProcessesAreAllKept)
{
    PathUtils::init();
    StorageService storage;
    Json groups = Json::array();
    for (double h : {7.5, 15.0, 22.0}) groups.push_back(Json{{"hour", h}, {"enabled", false}, {"notify", false}, {"lastRunDate", nullptr}});
    storage.saveMomentsAutoConfig("r1", Json{{"enabled", false}, {"groups", groups}});
    const int count = 30;
    // Each field ends where it did not start; the first group's switch ends off, so the plan
    // has every switch off again and again meanwhile.
    const bool last[] = {true, true, true, false};
    std::vector<std::unique_ptr<QProcess>> children;
    for (int field = 1; field < 4; ++field)
        children.push_back(childproc::start("MomentsPlanChild.DISABLED_FlipsASwitch",
                                            {QString("KIVEL_FIELD=%1").arg(field), QString("KIVEL_COUNT=%1").arg(count),
                                             QString("KIVEL_LAST=%1").arg(last[field] ? 1 : 0)}));
    flipSwitch(0, count, last[0]);
    for (auto& c : children) {
        QString output;
        ASSERT_EQ(childproc::finish(*c, &output), 0) << output.toStdString();
    }
    const Json stored = storage.getMomentsAutoConfig("r1");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stored["groups"][i]["notify"], last[i]) << "the last flip of group " << i << "'s notification";
        EXPECT_EQ(stored["groups"][i]["hour"], groups[i]["hour"]) << i;
    }
    EXPECT_EQ(stored["groups"][0]["enabled"], last[3]);
    EXPECT_EQ(stored["groups"][1]["enabled"], false);
    EXPECT_EQ(stored["enabled"], false);
}
