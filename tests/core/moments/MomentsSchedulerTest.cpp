/*
 * Drives the automatic posting of moments from end to end: the check that decides which roles and
 * time slots are due, the log it keeps, the notification it sends, and the systemd user timer that
 * starts it. The scheduler tests pin the clock, store a role with slots and chats, queue model
 * replies, run a check and then read the stored dates, log and notifier. The timer tests work on a
 * temporary unit folder and swap the command runner for a double, so the expected `systemctl`
 * calls can be compared in order. Scheduler services, clock and interface language are
 * process-wide state, which is why fixtures and tests set and restore them around each use.
 */
#include "MomentsFixture.h"

#include "core/common/Clock.h"
#include "core/moments/MomentAutoScheduler.h"
#include "core/moments/MomentsAutoLog.h"
#include "core/l10n/Tx.h"
#include "core/store/Preferences.h"
#include "core/moments/SystemdUserTimer.h"
#include "core/store/TimeStamp.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <tuple>
#include <utility>
#include <QFile>
#include <QLockFile>
#include <QMutex>
#include <functional>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace momtest;

namespace {
// Stands in for the desktop notification service: it keeps title and body in the order sent, or
// throws when `fail` is set. The throw comes before the append, so `shown` holds successful
// notifications alone.
struct FakeNotifier : MomentsNotifier {
    QList<QPair<QString, QString>> shown;
    bool fail = false;
    void notify(const QString& title, const QString& body, qint64) override
    {
        if (fail) throw KivelError("no notification service");
        shown << qMakePair(title, body);
    }
};
// Counts successful registrations and removals of the background job. With `fail` set both methods
// throw before counting, so a failed attempt leaves the counters as they were.
struct FakeTask : MomentsBackgroundTask {
    int installs = 0;
    int removes = 0;
    bool fail = false;
    void install() override
    {
        if (fail) throw KivelError("no systemd");
        ++installs;
    }
    void remove() override
    {
        if (fail) throw KivelError("no systemd");
        ++removes;
    }
};
// Records each command line, program first, and runs nothing. It leaves no trace in the unit
// folder, so code that looks there for the enabling link will not find one after an `enable`.
struct RecordingRunner : CommandRunner {
    QList<QStringList> calls;
    // Exit code handed back for every call; a test sets it to non-zero to play a refusal.
    int code = 0;
    int run(const QString& program, const QStringList& args, QString* out) override
    {
        calls << (QStringList{program} + args);
        if (out) *out = "said no";
        return code;
    }
};

// systemctl as far as the unit folder shows it: enable links the timer, disable unlinks it.
struct SystemctlDouble : CommandRunner {
    // Must be set to the same folder as the timer under test, since the link is made and removed
    // below it.
    QString units;
    QList<QStringList> calls;
    int code = 0;
    QString said;
    int run(const QString& program, const QStringList& args, QString* out) override
    {
        calls << (QStringList{program} + args);
        if (out) *out = said;
        // A refused command changes nothing on disk, so after a refusal any change to the link is
        // the work of the timer class itself.
        if (code != 0) return code;
        const QString link = units + "/timers.target.wants/kivel-moments-check.timer";
        if (args.contains("enable")) {
            // The `.wants` folder does not exist in a fresh temporary directory, and a link cannot
            // be created without its parent.
            QDir().mkpath(QFileInfo(link).path());
            QFile::link(units + "/kivel-moments-check.timer", link);
        }
        if (args.contains("disable")) QFile::remove(link);
        return 0;
    }
};

// The id `r1` ties this role to the configuration that `plan()` stores, and the name is what the
// expected titles and log lines contain.
const Json kRole{{"id", "r1"}, {"name", "Alice"}};

// Gives each scheduler test one stored role, an API account and fake services. The role has no
// automatic configuration until the test calls `plan()`, and the model answers come from
// `ai->replies`, which the test must fill before a check that is expected to generate.
class SchedulerTest : public MomentsTest {
protected:
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<FakeTask> task = std::make_shared<FakeTask>();
    void SetUp() override
    {
        MomentsTest::SetUp();
        // The scheduler reads its services from static state, so every test installs its own fakes
        // before anything can run a check.
        MomentAutoScheduler::setServices({ai, notifier, task});
        storeApi();
        storage.saveRoleConfigs(Json::array({kRole}));
    }
    // The clock set by `at()` is shared by the whole process; without this the pinned time would
    // carry over into later tests.
    void TearDown() override { Clock::setNow({}); }
    // Times of day all fall on 10 June 2025, which is why a slot that has run shows `2025-06-10`
    // as its last date.
    void at(int h, int m) { setClock(QDateTime(QDate(2025, 6, 10), QTime(h, m))); }
    // Replaces the whole configuration of `r1` with one slot per hour given. Hours may be
    // fractions: 13.5 is half past one. `enabled` is the role's own switch, while the slots
    // themselves are stored as enabled in any case.
    void plan(std::vector<double> hours, bool enabled = true, const char* lastRun = nullptr)
    {
        Json groups = Json::array();
        // Without `lastRun` the date is stored as JSON null, the state of a slot that has not run
        // yet.
        for (double h : hours) groups.push_back(Json{{"hour", h}, {"enabled", true}, {"notify", true}, {"lastRunDate", lastRun ? Json(lastRun) : Json()}});
        storage.saveMomentsAutoConfig("r1", Json{{"enabled", enabled}, {"groups", groups}});
    }
    MomentAutoScheduler::CheckResult check() { return runTask(MomentAutoScheduler::checkAndGenerateMoments()); }
    // Reads the dates back from storage in slot order. A null becomes the text "null", so a slot
    // that has not run still takes its place in the list and can be told from one with a date.
    QStringList lastRunDates()
    {
        QStringList out;
        const Json cfg = storage.getMomentsAutoConfig("r1");
        for (const Json& g : cfg["groups"]) out << (g["lastRunDate"].is_string() ? jsonString(g, "lastRunDate") : "null");
        return out;
    }
    // The counter is raised first, so successive calls store separate chats `c1`, `c2` and so on
    // instead of overwriting one another.
    void chatWithNews() { storeChat(QString("c%1").arg(++chats), kRole, Json::array({msg("user", "news")})); }
    int chats = 0;
};
}

// Both ends of the window belong to it: for target 13, hour 12.0 and hour 14.0 are inside, while
// 11:59 (about 11.98) is not. The window does not wrap round midnight, so 23.5 is outside for
// target 0, yet inside for target 24.
TEST(MomentsWindow, AGroupRunsFromAnHourBeforeToAnHourAfterWithinTheDay)
{
    struct Case {
        double current, target;
        bool inside;
    } cases[] = {{12.0, 13, true}, {11 + 59 / 60.0, 13, false}, {14.0, 13, true}, {23.5, 0, false}, {0.5, 0, true}, {23.5, 24, true}, {22.5, 23.5, true}};
    for (const Case& c : cases) EXPECT_EQ(MomentAutoScheduler::inWindow(c.current, c.target), c.inside) << c.current << " " << c.target;
}

// Runs of blanks and line breaks collapse to one space before the text is cut to ten characters.
// "one  two\nthree…" becomes "one two th" plus an ellipsis, a text of exactly ten stays whole, and
// blank content falls back to a fixed sentence. The emoji row shows that whole characters are
// counted: ten of them take twenty UTF-16 units, and a cut by units would keep five.
TEST(MomentsNotification, TheBodyIsAShortPreviewOfTheFirstPost)
{
    struct Case {
        const char* content;
        const char* body;
    } cases[] = {
        {"one  two\nthree   four five", "one two th…"},
        {"0123456789", "0123456789"},
        {"   \n ", "A new moment was generated for you"},
        {"今天天气真好我们去海边散步吧", "今天天气真好我们去海…"},
        {"😀😀😀😀😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀😀😀😀…"},
    };
    for (const Case& c : cases) EXPECT_EQ(MomentAutoScheduler::notificationBody(QString::fromUtf8(c.content)), QString::fromUtf8(c.body)) << c.content;
    // A role without a name gets a general word in its place, in the language of the interface.
    EXPECT_EQ(MomentAutoScheduler::notificationTitle(Json::object()), "A role posted a new moment");
    UiLanguage::setChinese(true);
    EXPECT_EQ(MomentAutoScheduler::notificationTitle(Json::object()), "角色 发布了新的朋友圈");
    EXPECT_EQ(MomentAutoScheduler::notificationTitle(Json{{"name", "Alice"}}), "Alice 发布了新的朋友圈");
    EXPECT_EQ(MomentAutoScheduler::notificationBody(QStringLiteral(" ")), QString::fromUtf8("已为您自动生成新的朋友圈动态"));
    // The language is a process-wide setting, so it goes back to English for the tests that
    // compare English text.
    UiLanguage::setChinese(false);
}

TEST_F(SchedulerTest, AGroupRunsOnceADayInsideItsWindow)
{
    plan({13});
    chatWithNews();
    // One reply is queued for the whole test; the early check at 11:59 must leave it unused for
    // the one at noon.
    ai->replies.push_back(R"([{"content":"noon post","search_keywords":"sun"}])");
    at(11, 59);
    // `ran` says that the check was carried out, not that it generated anything: here the slot is
    // one minute short of its window, and both the post count and the stored date stay untouched.
    EXPECT_EQ(check(), MomentAutoScheduler::CheckResult::ran);
    EXPECT_EQ(storage.getRoleMomentsCount("r1"), 0);
    EXPECT_EQ(lastRunDates(), QStringList({"null"}));

    // Noon is exactly one hour before the slot at 13, the first moment that counts as inside.
    at(12, 0);
    check();
    EXPECT_EQ(storage.getRoleMomentsCount("r1"), 1);
    EXPECT_EQ(lastRunDates(), QStringList({"2025-06-10"}));
    ASSERT_EQ(notifier->shown.size(), 1);
    EXPECT_EQ(notifier->shown[0].first, "Alice posted a new moment");
    EXPECT_EQ(notifier->shown[0].second, "noon post");
    const QString ran = MomentsAutoLog::latest().join('\n');
    EXPECT_TRUE(ran.contains("MomentAutoScheduler - Checking every role configuration")) << ran.toStdString();
    EXPECT_TRUE(ran.contains("MomentAutoScheduler - Calling MomentsGenerationService to generate moments")) << ran.toStdString();
    EXPECT_TRUE(ran.contains("MomentAutoScheduler - Updated role Alice time slot 0: lastRunDate=2025-06-10")) << ran.toStdString();
    EXPECT_TRUE(ran.contains("MomentAutoScheduler - Role Alice moments generated")) << ran.toStdString();

    // Still inside the window and with fresh chat messages to post about, so the date stored at
    // noon is what holds the slot back.
    at(12, 30);
    chatWithNews();
    check();
    EXPECT_EQ(storage.getRoleMomentsCount("r1"), 1);
    EXPECT_TRUE(MomentsAutoLog::latest().last().endsWith("MomentAutoScheduler - Check finished"));
    EXPECT_TRUE(MomentsAutoLog::latest().join('\n').contains("time slot 0 already ran today, skipped"));
}

TEST_F(SchedulerTest, ARoleSwitchedOffRunsNothing)
{
    // The role's switch is off while its slot is on, due and has news: the role's switch overrules
    // its slots.
    plan({13}, false);
    chatWithNews();
    at(13, 0);
    check();
    EXPECT_EQ(ai->requests.size(), 0u);
    EXPECT_TRUE(MomentsAutoLog::latest().join('\n').contains("Role Alice has automatic generation off, skipped"));

    // The log is written in the interface's language of the run.
    UiLanguage::setChinese(true);
    check();
    // The language is restored before the expectation, which reads lines already written in
    // Chinese.
    UiLanguage::setChinese(false);
    EXPECT_TRUE(MomentsAutoLog::latest().join('\n').contains(QString::fromUtf8("角色 Alice 自动生成未启用, 跳过")));
}

// The role has no chat at all, so no model request is made and nobody is notified, yet the slot is
// stamped with today's date. Later checks of the same day therefore pass it over.
TEST_F(SchedulerTest, NothingNewStillCountsAsRunForTheDay)
{
    plan({13});
    at(13, 0);
    check();
    EXPECT_EQ(ai->requests.size(), 0u);
    EXPECT_TRUE(notifier->shown.isEmpty());
    EXPECT_EQ(lastRunDates(), QStringList({"2025-06-10"}));
}

TEST_F(SchedulerTest, TwoGroupsInTheirWindowBothRunWithOneNotification)
{
    // At 13:15, which is hour 13.25, both windows are open: 12 to 14 for the first slot and 12.5
    // to 14.5 for the second.
    plan({13, 13.5});
    chatWithNews();
    ai->replies.push_back(R"([{"content":"a","search_keywords":"x"}])");
    // A second reply is ready on purpose, so that the single request counted below comes from the
    // lack of news and not from an empty queue.
    ai->replies.push_back(R"([{"content":"b","search_keywords":"x"}])");
    chatWithNews();
    at(13, 15);
    // The second group finds only what came after the first group's post: nothing.
    check();
    // The second slot made no post but is stamped all the same, since finding nothing new counts
    // as a run.
    EXPECT_EQ(lastRunDates(), QStringList({"2025-06-10", "2025-06-10"}));
    EXPECT_EQ(notifier->shown.size(), 1);
    EXPECT_EQ(ai->requests.size(), 1u);
}

// Both groups find news (the chat's messages are dated after the posts they make) and both
// post: the role still gets one notification for the check, telling of its first post.
TEST_F(SchedulerTest, TwoGroupsThatBothPostGiveOneNotification)
{
    plan({13, 13.5});
    // The message is dated 22:00 while the clock stands at 13:15. It therefore stays newer than
    // the first slot's post, and the second slot sees it as news again.
    const std::string later = ss(TimeStamp::format(QDateTime(QDate(2025, 6, 10), QTime(22, 0))));
    storeChat("news", kRole, Json::array({Json{{"role", "user"}, {"content", "tonight"}, {"timestamp", later}}}));
    ai->replies.push_back(R"([{"content":"first post","search_keywords":"x"}])");
    ai->replies.push_back(R"([{"content":"second post","search_keywords":"x"}])");
    at(13, 15);
    check();
    ASSERT_EQ(ai->requests.size(), 2u) << "the second group found news too";
    EXPECT_EQ(storage.getRoleMomentsCount("r1"), 2);
    EXPECT_EQ(lastRunDates(), QStringList({"2025-06-10", "2025-06-10"}));
    ASSERT_EQ(notifier->shown.size(), 1);
    // The second post raises the count in storage but not the number of notifications, and the
    // text shown is that of the first.
    EXPECT_EQ(notifier->shown[0].second, "first post");
    EXPECT_EQ(MomentsAutoLog::latest().join('\n').count("Notification sent"), 1);

    // The next day's check notifies again, once.
    setClock(QDateTime(QDate(2025, 6, 11), QTime(13, 15)));
    // With the clock moved on a day, yesterday's dates no longer block the slots. This message is
    // again dated later than the posts to come, so both slots post.
    storeChat("news2", kRole, Json::array({Json{{"role", "user"}, {"content", "again"}, {"timestamp", ss(TimeStamp::format(QDateTime(QDate(2025, 6, 11), QTime(22, 0))))}}}));
    ai->replies.push_back(R"([{"content":"third post","search_keywords":"x"}])");
    ai->replies.push_back(R"([{"content":"fourth post","search_keywords":"x"}])");
    check();
    EXPECT_EQ(storage.getRoleMomentsCount("r1"), 4);
    // The list still holds the first day's entry, so two entries mean one notification for each
    // day.
    EXPECT_EQ(notifier->shown.size(), 2);
}

TEST_F(SchedulerTest, AFailedGenerationIsRetriedAtTheNextRun)
{
    plan({13});
    chatWithNews();
    storage.saveApiConfigs(Json::array()); // no account: the generation raises
    at(13, 0);
    check();
    // The date is written only for a run that did not fail. As it stays null, the next check
    // within the window tries the slot again.
    EXPECT_EQ(lastRunDates(), QStringList({"null"}));
    EXPECT_TRUE(MomentsAutoLog::latest().join('\n').contains("[ERROR] MomentAutoScheduler - Generating moments failed"));
    EXPECT_TRUE(MomentsAutoLog::latest().join('\n').contains("[ERROR] MomentAutoScheduler - Role Alice moments generation failed"));
}

TEST_F(SchedulerTest, AGroupAnotherProcessRanTodayIsNotRunAgain)
{
    plan({13});
    chatWithNews();
    at(13, 0);
    // The preferences file says the group ran today, while this process still holds the
    // earlier copy in memory.
    const QString path = Preferences::instance().filePath();
    // The file is edited directly, past `Preferences`, because a write through it would also
    // update the copy in memory and the two would no longer differ.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    Json onDisk = Json::parse(f.readAll().toStdString());
    f.close();
    Json cfg = storage.getMomentsAutoConfig("r1");
    cfg["groups"][0]["lastRunDate"] = "2025-06-10";
    // Each preference value is a string, so the configuration goes in as dumped JSON text and not
    // as a nested object. The key is already there because `plan()` stored it.
    for (auto it = onDisk.begin(); it != onDisk.end(); ++it)
        if (it.key() == "moments_auto_config_r1") *it = cfg.dump();
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(onDisk.dump()));
    f.close();
    check();
    // No request shows that the check went by the date in the file; the copy in memory still said
    // null, and the slot was due with news waiting.
    EXPECT_EQ(ai->requests.size(), 0u);
}

TEST_F(SchedulerTest, ACheckWhileAnotherHoldsTheLockGeneratesNothing)
{
    plan({13});
    chatWithNews();
    at(13, 0);
    // `QLockFile` does not create missing folders, so the folder must be there before the lock can
    // be taken.
    QDir().mkpath(PathUtils::documentsPath() + "/logs");
    QLockFile other(PathUtils::documentsPath() + "/logs/moments_check.lock");
    // A wait of 0 makes the attempt return at once. A second `QLockFile` object on the same path
    // is refused even within one process, so this object can play the other process.
    ASSERT_TRUE(other.tryLock(0));
    EXPECT_EQ(check(), MomentAutoScheduler::CheckResult::busy);
    QString message;
    // The headless run turns a busy check into exit code 2 with a message, and a completed one
    // into 0.
    EXPECT_EQ(runTask(MomentAutoScheduler::runHeadless(&message)), 2);
    EXPECT_FALSE(message.isEmpty());
    // The same slot can still run after the lock is free, because a busy check leaves without
    // stamping its date.
    other.unlock();
    ai->replies.push_back(R"([{"content":"a","search_keywords":"x"}])");
    EXPECT_EQ(runTask(MomentAutoScheduler::runHeadless(&message)), 0);
    EXPECT_EQ(storage.getRoleMomentsCount("r1"), 1);
}

TEST_F(SchedulerTest, BackgroundRunsUseOnlyTheChosenChatOfTheRole)
{
    plan({13});
    storeChat("mine", kRole, Json::array({msg("user", "mine")}));
    storeChat("bobs", Json{{"id", "r2"}, {"name", "Bob"}}, Json::array({msg("user", "bob's secret")}));
    // The chat selected in the interface belongs to another role. The check for `r1` must still
    // build its prompt from that role's own chat.
    storage.saveMomentsSelectedChatId(QString("bobs"));
    ai->replies.push_back(R"([{"content":"a","search_keywords":"x"}])");
    at(13, 0);
    check();
    // `ASSERT` stops the test here if no request was made, since the next line reads the first
    // element.
    ASSERT_EQ(ai->requests.size(), 1u);
    const QString prompt = ai->requests[0].messages.back().content;
    EXPECT_TRUE(prompt.contains("mine"));
    EXPECT_FALSE(prompt.contains("bob's secret"));
}

TEST_F(SchedulerTest, AFailedNotificationIsLoggedAndTheRunStillCounts)
{
    plan({13});
    chatWithNews();
    // The notifier throws after the post has been made. That error ends in the log, and the slot
    // keeps its date, so the same day brings no second post for the sake of a lost notification.
    notifier->fail = true;
    ai->replies.push_back(R"([{"content":"a","search_keywords":"x"}])");
    at(13, 0);
    check();
    EXPECT_EQ(lastRunDates(), QStringList({"2025-06-10"}));
    EXPECT_TRUE(MomentsAutoLog::latest().join('\n').contains("[ERROR] MomentAutoScheduler - Sending the notification failed no notification service"));
}

TEST_F(SchedulerTest, InitialisationRegistersTheTaskOnceAndRetriesAfterAFailure)
{
    plan({9.0});
    // The role has background moments on, so initialisation goes to `install()`, which throws; the
    // scheduler must then stay uninitialised, or the next call would skip the retry.
    task->fail = true;
    MomentAutoScheduler::initialize();
    EXPECT_FALSE(MomentAutoScheduler::isInitialized());
    task->fail = false;
    MomentAutoScheduler::initialize();
    MomentAutoScheduler::initialize();
    // Two calls follow the failure: the first installs, the second only logs that it has nothing
    // to do.
    EXPECT_EQ(task->installs, 1);
    EXPECT_EQ(task->removes, 0);
    const QString log = MomentsAutoLog::latest().join('\n');
    EXPECT_TRUE(log.contains("[ERROR] MomentAutoScheduler - Initialization failed no systemd"));
    EXPECT_TRUE(log.contains("MomentAutoScheduler - Already initialized, skipped"));
}

// Roles that cannot be read leave the task as it is and say why, on the page and in the log.
TEST_F(SchedulerTest, UnreadableRolesFailTheInitialisationWithTheirCause)
{
    // The text is not valid JSON, so the scheduler cannot tell whether any role wants the timer.
    Preferences::instance().setString("role_configs", "{broken");
    MomentAutoScheduler::initialize();
    EXPECT_FALSE(MomentAutoScheduler::isInitialized());
    // A sum of zero rules out both calls. Treating unreadable roles as no roles would have removed
    // a timer the user may still want.
    EXPECT_EQ(task->installs + task->removes, 0);
    EXPECT_TRUE(MomentAutoScheduler::registrationFailure().startsWith("Stored value cannot be read: "))
        << MomentAutoScheduler::registrationFailure().toStdString();
    const QString log = MomentsAutoLog::latest().join('\n');
    EXPECT_TRUE(log.contains("[ERROR] MomentAutoScheduler - Initialization failed Stored value cannot be read: ")) << log.toStdString();
}

// At start-up the registration runs beside the UI thread: the call returns while `systemctl`
// would still be running, and the outcome reaches the log and the state afterwards.
TEST_F(SchedulerTest, TheBackgroundRegistrationReturnsAtOnceAndReportsItsOutcomeLater)
{
    // A registration that blocks until the test lets it go, which makes the order of events
    // certain without any sleeping. The flags are atomic because the test thread and the worker
    // both use them.
    struct SlowTask : MomentsBackgroundTask {
        QSemaphore go;
        std::atomic<int> installs{0};
        std::atomic<bool> fail{false};
        std::atomic<bool> onUiThread{false};
        void install() override
        {
            onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            // The failure is thrown after this point, so even a failing registration uses up one
            // permit.
            go.acquire();
            if (fail) throw KivelError("no systemd");
            ++installs;
        }
        void remove() override { ADD_FAILURE() << "a role has background moments on"; }
    };
    plan({9.0});
    auto slow = std::make_shared<SlowTask>();
    auto services = MomentAutoScheduler::services();
    services.task = slow;
    // `services` is a local copy, so the exchanged task takes effect only when it is handed back.
    MomentAutoScheduler::setServices(services);
    const auto log = [] { return MomentsAutoLog::latest().join('\n'); };

    slow->fail = true;
    MomentAutoScheduler::initializeInBackground();
    MomentAutoScheduler::initializeInBackground(); // while one runs: nothing more
    // This cannot race with the worker: `install()` is still waiting for a permit, so no outcome
    // can exist yet.
    EXPECT_FALSE(MomentAutoScheduler::isInitialized()) << "returned before the task ended";
    // One permit lets the failing attempt end and the other is for the retry further down, which
    // then passes through without waiting.
    slow->go.release(2);
    ASSERT_TRUE(waitUntil([&] { return log().contains("[ERROR] MomentAutoScheduler - Initialization failed no systemd"); }));
    EXPECT_FALSE(MomentAutoScheduler::isInitialized());
    EXPECT_FALSE(slow->onUiThread);

    slow->fail = false;
    MomentAutoScheduler::initializeInBackground();
    ASSERT_TRUE(waitUntil([] { return MomentAutoScheduler::isInitialized(); }));
    EXPECT_TRUE(log().contains("MomentAutoScheduler - Initialized"));
    MomentAutoScheduler::initializeInBackground();
    EXPECT_EQ(slow->installs, 1) << "a failure is tried again, a success only once";
    // Of the four calls, two start a registration: the first, and the retry after its failure. The
    // call made during the first and the one after the success start none.
    EXPECT_EQ(log().count("MomentAutoScheduler - Initializing"), 2);
    EXPECT_TRUE(log().contains("MomentAutoScheduler - Already initialized, skipped"));
}

// The timer is there only while some role has background moments on: a start with none takes
// it away, and each change of a role's switch puts it in or takes it away, also one made while
// the previous registration still runs.
TEST_F(SchedulerTest, TheTaskIsThereOnlyWhileSomeRoleHasBackgroundMomentsOn)
{
    // Keeps the order of installs and removals. The scheduler may call it from another thread
    // while the test reads, so access goes through the mutex, and `seen()` hands out a copy.
    struct Recording : MomentsBackgroundTask {
        QMutex lock;
        QStringList calls;
        void install() override
        {
            QMutexLocker l(&lock);
            calls << "install";
        }
        void remove() override
        {
            QMutexLocker l(&lock);
            calls << "remove";
        }
        QStringList seen()
        {
            QMutexLocker l(&lock);
            return calls;
        }
    };
    auto rec = std::make_shared<Recording>();
    MomentAutoScheduler::setServices({ai, notifier, rec});
    storage.saveRoleConfigs(Json::array({kRole, Json{{"id", "r2"}, {"name", "Bob"}}}));
    // `r1` has no stored configuration and counts as off, so with `r2` off too no role wants the
    // timer.
    storage.saveMomentsAutoConfig("r2", Json{{"enabled", false}, {"groups", Json::array()}});
    MomentAutoScheduler::initialize();
    EXPECT_EQ(rec->seen(), QStringList{"remove"});
    EXPECT_TRUE(MomentsAutoLog::latest().join('\n').contains("No role has automatic generation on, removing the background task"));

    // The role's switch alone decides: an empty list of slots still has the timer installed.
    storage.saveMomentsAutoConfig("r2", Json{{"enabled", true}, {"groups", Json::array()}});
    MomentAutoScheduler::followSettings();
    // `followSettings()` works in the background, so the test waits for the second call to arrive.
    ASSERT_TRUE(waitUntil([&] { return rec->seen().size() == 2; }));
    EXPECT_EQ(rec->seen().last(), "install");

    // Switched on and off again at once: the last word counts.
    plan({9.0});
    MomentAutoScheduler::followSettings();
    plan({9.0}, false);
    // `r2` was still on from the step before. Both roles must be off by the last
    // `followSettings()`, or the timer would rightly stay.
    storage.saveMomentsAutoConfig("r2", Json{{"enabled", false}, {"groups", Json::array()}});
    MomentAutoScheduler::followSettings();
    // Only the last call is compared. How many installs come before it depends on how the changes
    // overlap with a running registration.
    ASSERT_TRUE(waitUntil([&] { return rec->seen().last() == "remove"; }));
    // Gives a late follow-up registration the chance to show itself, in case an older state were
    // applied after the newest one.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(rec->seen().last(), "remove");
}

// The timer is enabled once and then left alone: a start that finds its units and its link
// runs no systemctl. Taken away, it leaves neither units nor link, and a second removal has
// nothing to do.
TEST(MomentsSystemd, TheTimerIsEnabledOnceAndRemovedWithoutTrace)
{
    QTemporaryDir dir;
    const QString units = dir.path() + "/systemd/user";
    auto systemctl = std::make_shared<SystemctlDouble>();
    systemctl->units = units;
    const QString program = QCoreApplication::applicationFilePath();
    const QString link = units + "/timers.target.wants/kivel-moments-check.timer";
    const QStringList reload{"systemctl", "--user", "daemon-reload"};
    const QStringList enable{"systemctl", "--user", "enable", "--now", "kivel-moments-check.timer"};
    const QStringList disable{"systemctl", "--user", "disable", "--now", "kivel-moments-check.timer"};
    using Calls = QList<QStringList>;
    // Each step starts from the folder the previous one left, so their order matters. A lost link
    // needs `enable` alone because the units are unchanged. Another program path changes the
    // service unit, which calls for a reload and a new `enable` although the link is there.
    // Removal disables first, while the unit still exists, and reloads afterwards.
    struct Step {
        const char* name;
        std::function<void()> before;
        QString program; // empty: taken away
        Calls calls;
    } steps[] = {
        {"first start", [] {}, program, {reload, enable}},
        {"next start", [] {}, program, {}},
        {"the user disabled it", [&] { QFile::remove(link); }, program, {enable}},
        {"a start of another copy", [] {}, "/opt/other/kivel", {reload, enable}},
        {"no role wants it", [] {}, QString(), {disable, reload}},
        {"still none", [] {}, QString(), {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        systemctl->calls.clear();
        // A new object for each step plays a new process: what it knows of earlier steps can only
        // come from the unit folder. A removal step has no path of its own and borrows the test
        // program's.
        SystemdUserTimer timer(units, step.program.isEmpty() ? program : step.program, systemctl);
        if (step.program.isEmpty()) timer.remove();
        else timer.install();
        EXPECT_EQ(systemctl->calls, step.calls);
        const bool there = !step.program.isEmpty();
        // Asks for the link itself, so one left pointing at a deleted unit would still be found.
        EXPECT_EQ(QFileInfo(link).isSymLink(), there);
        EXPECT_EQ(QFileInfo::exists(units + "/kivel-moments-check.service"), there);
        EXPECT_EQ(QFileInfo::exists(units + "/kivel-moments-check.timer"), there);
    }
}

// A refusal of systemd is said in the UI's language with the tool's own words as the cause;
// a removal it refuses still takes the units and the link away, so nothing starts the check at
// the next login.
TEST(MomentsSystemd, ARefusalIsSaidInTheUsersLanguageWithTheToolsWordsAsCause)
{
    QTemporaryDir dir;
    const QString units = dir.path() + "/systemd/user";
    auto systemctl = std::make_shared<SystemctlDouble>();
    systemctl->units = units;
    SystemdUserTimer timer(units, QCoreApplication::applicationFilePath(), systemctl);
    // The first install succeeds and puts units and link in place, giving the refused removal
    // below something to take away.
    timer.install();
    systemctl->code = 1;
    // The line break at the end does not appear in the expected messages, so the tool's output is
    // trimmed before it is quoted as the cause.
    systemctl->said = "Failed to connect to bus: No medium found\n";
    struct Case {
        bool chinese;
        bool install;
        const char* message;
    } cases[] = {
        {false, true, "The system's timer service (systemctl --user enable --now kivel-moments-check.timer) refused the background check. "
                      "Cause: Failed to connect to bus: No medium found"},
        {true, false, "系统的定时服务（systemctl --user disable --now kivel-moments-check.timer）拒绝了后台检查。原因: Failed to connect to bus: No medium found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        UiLanguage::setChinese(c.chinese);
        // With units and link in place `install()` would run no command and so could not be
        // refused; removing the link forces the `enable`.
        if (c.install) QFile::remove(timer.enablingLink());
        try {
            if (c.install) timer.install();
            else timer.remove();
            ADD_FAILURE() << "no refusal";
        } catch (const KivelError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
    }
    UiLanguage::setChinese(false);
    // These checks come after the last case, the refused `disable`. The double left the link alone
    // on a refusal, so the timer class itself must have removed it along with the units.
    EXPECT_FALSE(QFileInfo::exists(units + "/kivel-moments-check.service"));
    EXPECT_FALSE(QFileInfo::exists(units + "/kivel-moments-check.timer"));
    EXPECT_FALSE(QFileInfo(timer.enablingLink()).isSymLink());
}

TEST_F(SchedulerTest, TheLogKeepsFiveHundredLinesAndShowsTheLastHundred)
{
    MomentsAutoLog::clear();
    at(9, 0);
    for (int i = 1; i <= 501; ++i) MomentsAutoLog::log(QString("line %1").arg(i));
    MomentsAutoLog::log(""); // ignored
    const QStringList shown = MomentsAutoLog::latest();
    ASSERT_EQ(shown.size(), 100);
    EXPECT_EQ(shown.first(), "2025-06-10 09:00:00  line 402");
    EXPECT_EQ(shown.last(), "2025-06-10 09:00:00  line 501");
    QFile f(MomentsAutoLog::logFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Json onDisk = Json::parse(f.readAll().toStdString());
    ASSERT_EQ(onDisk.size(), 500u);
    EXPECT_EQ(onDisk[0], "2025-06-10 09:00:00  line 2");
    f.close();
    // Drops what this process remembers, so the line found next must have come from the file.
    MomentsAutoLog::reload(); // a new process reads the file
    EXPECT_EQ(MomentsAutoLog::latest().last(), "2025-06-10 09:00:00  line 501");
    MomentsAutoLog::clear();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Clearing leaves a valid empty JSON array and not an empty file, so a reader can still parse
    // it.
    EXPECT_EQ(f.readAll(), "[]");
}

// The log is replaced whole: a reader that opened it before a line was added still reads the
// whole former version, never a file cut short or rewritten under it; no work copy stays
// beside it, and it is the owner's alone.
TEST_F(SchedulerTest, TheLogIsReplacedWholeNeverRewrittenInPlace)
{
    MomentsAutoLog::clear();
    for (int i = 0; i < 3; ++i) MomentsAutoLog::log(QString("line %1").arg(i));
    const QString path = MomentsAutoLog::logFilePath();
    QFile before(path);
    // The file is opened now and read only after the next line is logged. If the log is replaced
    // by a renamed file, this handle keeps the old content; a rewrite in place would show through
    // it.
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    MomentsAutoLog::log("line 3");
    const Json former = Json::parse(before.readAll().toStdString());
    ASSERT_TRUE(former.is_array());
    EXPECT_EQ(former.size(), 3u);
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    const Json now = Json::parse(after.readAll().toStdString());
    ASSERT_EQ(now.size(), 4u);
    EXPECT_TRUE(jsonToString(now[3]).endsWith("line 3"));
    const QFileInfo info(path);
    // The pattern ends in a star so that work copies named after the log with something added
    // would be listed as well.
    EXPECT_EQ(QDir(info.path()).entryList({"moments_auto_log.json*"}, QDir::Files | QDir::Hidden), QStringList{"moments_auto_log.json"});
    // Qt reports the current user's rights beside those of the owner. With the user bits masked
    // out, what remains must be read and write for the owner, and nothing for group or others.
    EXPECT_EQ(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Quoting protects blanks and semicolons, while `%` and `$` are doubled and quotes and backslashes
// get a backslash. So `%h` turns into `%%h` and `$HOME` into `$$HOME`, which systemd reads back as
// the plain characters.
TEST(MomentsSystemd, ArgumentsAreQuotedSoSystemdExpandsNothing)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/usr/bin/kivel", "\"/usr/bin/kivel\""},
        {"/home/a b/kivel", "\"/home/a b/kivel\""},
        {"/x/%h/$HOME/\"q\"\\", "\"/x/%%h/$$HOME/\\\"q\\\"\\\\\""},
        {"/x;rm -rf ~", "\"/x;rm -rf ~\""},
    };
    for (const Case& c : cases) EXPECT_EQ(SystemdUserTimer::quoteArgument(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // Unit files are read line by line, so a line break inside an argument would end the command
    // and start a directive of its own. It is refused, not escaped.
    EXPECT_THROW(SystemdUserTimer::quoteArgument("/x\nExecStart=/bin/evil"), KivelError);
}

// Every start registers the timer. A start that finds the units as it would write them
// writes nothing and does not make systemd read its units again; one that finds either file
// missing or different rewrites that file (only) and reloads.
TEST(MomentsSystemd, AStartRewritesOnlyUnitsThatDifferAndReloadsOnlyThen)
{
    const QString program = QCoreApplication::applicationFilePath();
    // The expected bytes come from the same functions that write the units, so this test is about
    // when files are written, not about what they say.
    const QByteArray service = SystemdUserTimer::serviceText({program, "--moments-check"}).toUtf8();
    const QByteArray timer = SystemdUserTimer::timerText().toUtf8();
    // A marker for a file that is not there, which an empty byte array could not express apart
    // from an existing empty file.
    const QByteArray kMissing = "<missing>";
    struct Case {
        const char* name;
        QByteArray service, timer; // what the folder holds before the start
        bool serviceWritten, timerWritten;
    } cases[] = {
        {"none yet", kMissing, kMissing, true, true},
        {"both as written", service, timer, false, false},
        {"timer of an older version", service, timer + "# old\n", false, true},
        {"service for another program path", SystemdUserTimer::serviceText({"/old/kivel", "--moments-check"}).toUtf8(), timer, true, false},
        {"timer cut short", service, timer.left(timer.size() - 1), false, true},
        {"service removed", kMissing, timer, true, false},
    };
    // Existing files are dated three days back. A modification time that is still this one
    // afterwards proves that the file was not written again, even with the same content.
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString units = dir.path() + "/systemd/user";
        ASSERT_TRUE(QDir().mkpath(units));
        const QString servicePath = units + "/kivel-moments-check.service", timerPath = units + "/kivel-moments-check.timer";
        for (const auto& [path, bytes] : {std::pair{servicePath, c.service}, std::pair{timerPath, c.timer}}) {
            if (bytes == kMissing) continue;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            f.close();
            // Qt sets a file time only on an open file, and the file is opened anew so that the
            // earlier write is already finished and cannot move the time again.
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        auto runner = std::make_shared<RecordingRunner>();
        SystemdUserTimer(units, program, runner).install();

        const bool anyWritten = c.serviceWritten || c.timerWritten;
        QList<QStringList> expected;
        if (anyWritten) expected << QStringList{"systemctl", "--user", "daemon-reload"};
        // `enable` is expected in every case, even with both units unchanged, because the
        // recording runner makes no link for `install()` to find.
        expected << QStringList{"systemctl", "--user", "enable", "--now", "kivel-moments-check.timer"};
        EXPECT_EQ(runner->calls, expected);
        for (const auto& [path, bytes, written] :
             {std::tuple{servicePath, service, c.serviceWritten}, std::tuple{timerPath, timer, c.timerWritten}}) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
            EXPECT_EQ(f.readAll(), bytes) << path.toStdString();
            // A missing file that was just created also has a time other than `old`, so the one
            // comparison covers creation and rewriting.
            EXPECT_EQ(QFileInfo(path).lastModified() != old, written) << path.toStdString();
        }

        // The next start finds them all as they should be.
        runner->calls.clear();
        // Asks a fresh object, as a later start would, and expects that no unit needs writing.
        EXPECT_TRUE(SystemdUserTimer(units, program, runner).writeUnits().isEmpty());
    }
}

// The program may lie in any folder the user chose. systemd resolves "%" specifiers in the
// command path but expands no variables there, and refuses a path holding a quote, a
// backslash or a control character: such a path is refused before anything is written,
// every other one gives units that systemd's own verification accepts, with the program
// found where it is.
TEST(MomentsSystemd, OddProgramPathsAreQuotedAsSystemdReadsThemOrRefused)
{
    // Empty when the tool is not installed; the comparisons of unit text run in either case.
    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    // The command path follows other rules than `quoteArgument()`: `%` is doubled here too, as in
    // `100%%`, but `$` stays single because systemd expands no variables in the path. Doubling it
    // would name a folder that does not exist.
    struct Case {
        const char* folder;
        const char* execStart; // what follows "ExecStart=" for <root>/<folder>/kivel; null: refused
    } cases[] = {
        {"plain", "\"<root>/plain/kivel\" \"--moments-check\""},
        {"a$b", "\"<root>/a$b/kivel\" \"--moments-check\""},
        {"$HOME and ${USER}", "\"<root>/$HOME and ${USER}/kivel\" \"--moments-check\""},
        {"two  blanks ", "\"<root>/two  blanks /kivel\" \"--moments-check\""},
        {"100%", "\"<root>/100%%/kivel\" \"--moments-check\""},
        {"%h", "\"<root>/%%h/kivel\" \"--moments-check\""},
        {"semi;colon & more", "\"<root>/semi;colon & more/kivel\" \"--moments-check\""},
        {"中文 é", "\"<root>/中文 é/kivel\" \"--moments-check\""},
        {"a\"b", nullptr},
        {"a\\b", nullptr},
        {"it's", nullptr},
        {"tab\there", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/" + QString::fromUtf8(c.folder);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString program = folder + "/kivel";
        QFile exe(program);
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
        exe.write("#!/bin/sh\nexit 0\n");
        exe.close();
        // systemd's verification looks at the program as well as the text, so the script needs its
        // execute bit.
        ASSERT_TRUE(exe.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString units = dir.path() + "/units";
        auto runner = std::make_shared<RecordingRunner>();
        SystemdUserTimer timer(units, program, runner);
        if (!c.execStart) {
            try {
                timer.install();
                ADD_FAILURE() << "installed";
            } catch (const KivelError& e) {
                // The message must name the path, since the user can only put things right by
                // knowing which folder is meant.
                EXPECT_TRUE(errorText(e).contains(program)) << errorText(e).toStdString();
            }
            // The refusal has to come before the first command and the first file, so that no
            // half-made registration is left behind.
            EXPECT_TRUE(runner->calls.isEmpty());
            EXPECT_TRUE(QDir(units).entryList(QDir::Files).isEmpty());
            continue;
        }
        timer.install();
        QFile service(units + "/kivel-moments-check.service");
        ASSERT_TRUE(service.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(service.readAll());
        const QString line = "ExecStart=" + QString::fromUtf8(c.execStart).replace("<root>", dir.path()) + "\n";
        EXPECT_TRUE(text.contains(line)) << text.toStdString();
        if (analyze.isEmpty()) continue;
        // The plain runner really starts the tool, unlike the recording one handed to the timer.
        CommandRunner real;
        QString out;
        const int code = real.run(analyze, {"verify", units + "/kivel-moments-check.service", units + "/kivel-moments-check.timer"}, &out);
        EXPECT_EQ(code, 0) << out.toStdString();
        // The output is examined beside the exit code, so a complaint about the program is noticed
        // even if the tool reports success.
        EXPECT_FALSE(out.contains("is not executable")) << out.toStdString();
        // The run's condition names the program as systemd reads it: met while it is there, not
        // once it is gone (a removed package).
        QString condition;
        // Picks out the line as written, so the tool evaluates the very text of the unit,
        // including doubled percent signs.
        for (const QString& l : text.split('\n'))
            if (l.startsWith("ConditionPathExists=")) condition = l;
        ASSERT_FALSE(condition.isEmpty()) << text.toStdString();
        EXPECT_EQ(real.run(analyze, {"condition", condition}, &out), 0) << out.toStdString();
        // Deleting the program between the two runs is the sole change, so the different result
        // comes from the path being resolved correctly.
        ASSERT_TRUE(QFile::remove(program));
        EXPECT_NE(real.run(analyze, {"condition", condition}, &out), 0) << out.toStdString();
    }
    // Placed after the loop because a skip returns from the test at once; the text checks have all
    // run by then.
    if (analyze.isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed: the units were checked by text only";
}

// A path that cannot be quoted leaves background generation off: the log says why, the
// settings page's notice reads it, and a later registration that succeeds clears it.
TEST_F(SchedulerTest, AProgramPathSystemdWouldRefuseIsLoggedAndReported)
{
    plan({9.0});
    QTemporaryDir dir;
    // The double quote in the folder name is enough for a refusal. The folder need not exist,
    // because the path is turned down by its characters.
    const QString program = dir.path() + "/quote\"d/kivel";
    auto runner = std::make_shared<RecordingRunner>();
    // The real timer class takes the place of the fake task, so its own error text travels through
    // the scheduler into the log and the failure notice.
    MomentAutoScheduler::setServices({ai, notifier, std::make_shared<SystemdUserTimer>(dir.path() + "/units", program, runner)});
    MomentAutoScheduler::initialize();
    EXPECT_FALSE(MomentAutoScheduler::isInitialized());
    EXPECT_TRUE(MomentAutoScheduler::registrationFailure().contains(program)) << MomentAutoScheduler::registrationFailure().toStdString();
    const QString log = MomentsAutoLog::latest().join('\n');
    EXPECT_TRUE(log.contains("[ERROR] MomentAutoScheduler - Initialization failed ")) << log.toStdString();
    EXPECT_TRUE(log.contains(program)) << log.toStdString();
    EXPECT_TRUE(runner->calls.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/units/kivel-moments-check.service"));

    // Exchanging the task stands for a later start under a usable path. The failed attempt left
    // the scheduler uninitialised, so the next call registers anew and empties the failure text.
    MomentAutoScheduler::setServices({ai, notifier, task});
    MomentAutoScheduler::initialize();
    EXPECT_TRUE(MomentAutoScheduler::isInitialized());
    EXPECT_TRUE(MomentAutoScheduler::registrationFailure().isEmpty());
}

TEST(MomentsSystemd, TheUnitsAreWrittenEnabledAndPassVerification)
{
    QTemporaryDir dir;
    auto runner = std::make_shared<RecordingRunner>();
    const QString program = QCoreApplication::applicationFilePath();
    SystemdUserTimer timer(dir.path() + "/systemd/user", program, runner);
    timer.install();
    // The reload must come before the `enable`, since systemd has to read the new units before it
    // can start the timer.
    ASSERT_EQ(runner->calls.size(), 2);
    EXPECT_EQ(runner->calls[0], QStringList({"systemctl", "--user", "daemon-reload"}));
    EXPECT_EQ(runner->calls[1], QStringList({"systemctl", "--user", "enable", "--now", "kivel-moments-check.timer"}));
    QFile service(dir.path() + "/systemd/user/kivel-moments-check.service");
    ASSERT_TRUE(service.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(service.readAll());
    EXPECT_TRUE(text.contains("ExecStart=\"" + program + "\" \"--moments-check\"\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Type=oneshot"));

    // The units now match, so no reload is due, but the recording runner made no link; `install()`
    // therefore runs `enable` again, and its non-zero code must come out as an error.
    runner->code = 1;
    EXPECT_THROW(timer.install(), KivelError);

    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    // The checks above do not need the tool and have already run; only the verification by systemd
    // itself is left out.
    if (analyze.isEmpty()) GTEST_SKIP() << "systemd-analyze is not installed";
    CommandRunner real;
    QString out;
    const int code = real.run(analyze, {"verify", dir.path() + "/systemd/user/kivel-moments-check.service",
                                        dir.path() + "/systemd/user/kivel-moments-check.timer"}, &out);
    EXPECT_EQ(code, 0) << out.toStdString();
}
