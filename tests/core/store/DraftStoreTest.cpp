#include "core/common/AppPaths.h"
#include "core/common/JsonInput.h"
#include "core/store/DraftStore.h"
#include "core/store/FileLock.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "core/store/StoreFiles.h"
#include "core/store/StoreNotices.h"
#include "support/FileSizeLimit.h"
#include "support/ImmutableFile.h"
#include "support/TaskRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The unsent input of each chat: kept in a file of its own, written behind a short pause, so
// typing rewrites nothing on each key however large the preferences are.

namespace {
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Json draftsOnDisk() { return JsonInput::tryParse(bytesOf(DraftStore::filePath())); }

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

Json manyRoles(int n)
{
    Json roles = Json::array();
    for (int i = 0; i < n; ++i)
        roles.push_back(Json{{"id", "role-" + std::to_string(i)}, {"name", "Role " + std::to_string(i)},
                             {"description", std::string(800, 'd')}});
    return roles;
}
}

TEST(DraftStore, DraftsAreKeptInAFileOfTheirOwn)
{
    StorageService s;
    ASSERT_TRUE(Preferences::instance().setString("theme", "dark"));
    const FileStamp prefs = FileStamp::of(Preferences::instance().filePath());
    s.saveDraftMessage("c1", "");
    EXPECT_EQ(s.getDraftMessage("c1"), "");
    s.saveDraftMessage("c2", "half a thought");
    EXPECT_EQ(s.getDraftMessage("c2"), "half a thought") << "read back before it is written";
    EXPECT_EQ(s.getDraftMessage("c3"), "");
    s.flushDrafts();
    EXPECT_EQ(draftsOnDisk(), (Json{{"c1", ""}, {"c2", "half a thought"}})) << "the empty text is a draft too";
    s.deleteDraftMessage("c1");
    s.flushDrafts();
    EXPECT_EQ(draftsOnDisk(), (Json{{"c2", "half a thought"}}));
    const FileStamp drafts = FileStamp::of(DraftStore::filePath());
    s.deleteDraftMessage("c9");
    s.saveDraftMessage("c2", "half a thought");
    s.flushDrafts();
    EXPECT_EQ(FileStamp::of(DraftStore::filePath()), drafts) << "nothing changed, nothing written";
    EXPECT_EQ(FileStamp::of(Preferences::instance().filePath()), prefs) << "drafts never rewrite the preferences";
    EXPECT_FALSE(Preferences::instance().contains("draft_messages"));
    EXPECT_EQ(QFileInfo(DraftStore::filePath()).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);

    DraftStore::instance().reload();
    EXPECT_EQ(StorageService().getDraftMessage("c2"), "half a thought") << "read again from the file";
    EXPECT_FALSE(DraftStore::instance().hasUnwritten()) << "what was read is not written again";
}

// Keys come faster than the pause: nothing is written while they do, the draft is there the
// moment they stop, and one that never stops is still written within the longest delay.
TEST(DraftStore, TypingIsWrittenBehindAPauseAndNeverLaterThanTheLongestDelay)
{
    StorageService s;
    s.saveRoleConfigs(manyRoles(1000));
    const FileStamp prefs = FileStamp::of(Preferences::instance().filePath());
    QString typed;
    for (int i = 0; i < 50; ++i) {
        typed += QChar(u'a' + i % 26);
        s.saveDraftMessage("chat", typed);
    }
    EXPECT_FALSE(QFileInfo::exists(DraftStore::filePath())) << "not on each key";
    EXPECT_EQ(s.getDraftMessage("chat"), typed);
    ASSERT_TRUE(waitUntil([] { return QFileInfo::exists(DraftStore::filePath()); }, DraftStore::kPauseMs + 2000));
    EXPECT_EQ(draftsOnDisk(), (Json{{"chat", ss(typed)}}));
    EXPECT_FALSE(DraftStore::instance().hasUnwritten());
    EXPECT_EQ(FileStamp::of(Preferences::instance().filePath()), prefs);

    // A key every 100 ms, never pausing: written no later than the longest delay after the first.
    QElapsedTimer clock;
    clock.start();
    const FileStamp before = FileStamp::of(DraftStore::filePath());
    qint64 writtenAt = -1;
    while (clock.elapsed() < DraftStore::kMaxDelayMs + 1500 && writtenAt < 0) {
        typed += QLatin1Char('x');
        s.saveDraftMessage("chat", typed);
        waitMs(100);
        if (FileStamp::of(DraftStore::filePath()) != before) writtenAt = clock.elapsed();
    }
    ASSERT_GE(writtenAt, 0) << "typing without a pause still reaches the file";
    EXPECT_GE(writtenAt, DraftStore::kPauseMs) << "not at once";
    EXPECT_TRUE(qs(draftsOnDisk()["chat"].get<std::string>()).startsWith(typed.left(typed.size() - 3)));
    s.flushDrafts();
}

TEST(DraftStore, QuittingWritesWhatThePauseHolds)
{
    StorageService().saveDraftMessage("chat", "last words");
    ASSERT_TRUE(DraftStore::instance().hasUnwritten());
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_FALSE(DraftStore::instance().hasUnwritten());
    EXPECT_EQ(draftsOnDisk(), (Json{{"chat", "last words"}}));
}

// The drafts the preferences held are taken over once; a value there that cannot be read is kept
// in a file of its own, not dropped.
TEST(DraftStore, OldDraftsInThePreferencesAreTakenOverOnce)
{
    struct Case {
        const char* name;
        const char* stored;
        Json drafts;     // then in the drafts file
        bool keptAside;  // the stored text kept in a file beside the preferences
    };
    const Case cases[] = {
        {"a map of texts and a number", R"({"a":"typed","b":5})", Json{{"a", "typed"}, {"b", "5"}}, false},
        {"the empty text", "", Json::object(), false},
        {"no JSON", "{broken", Json::object(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DraftStore::instance().reload();
        QFile::remove(DraftStore::filePath());
        ASSERT_TRUE(Preferences::instance().setString("draft_messages", c.stored));
        StoreNotices::takeSetAside();
        EXPECT_EQ(StorageService().getDraftMessage("a"), jsonString(c.drafts, "a"));
        EXPECT_FALSE(Preferences::instance().contains("draft_messages")) << "taken over";
        if (!c.drafts.empty()) {
            EXPECT_EQ(draftsOnDisk(), c.drafts) << "written first";
        }
        const QStringList kept = QFileInfo(Preferences::instance().filePath()).dir().entryList({"preferences.json.draft_messages.unreadable-*"});
        EXPECT_EQ(kept.size(), c.keptAside ? 1 : 0);
        if (c.keptAside) {
            EXPECT_EQ(bytesOf(QFileInfo(Preferences::instance().filePath()).dir().filePath(kept[0])), c.stored);
            EXPECT_EQ(StoreNotices::takeSetAside().size(), 1) << "and the user told";
            QFile::remove(QFileInfo(Preferences::instance().filePath()).dir().filePath(kept[0]));
        }
    }
    // A draft of the drafts file wins over an old one of the same chat.
    DraftStore::instance().reload();
    StoreFiles::writeJson(DraftStore::filePath(), Json{{"a", "newer"}});
    ASSERT_TRUE(Preferences::instance().setString("draft_messages", R"({"a":"older","z":"only there"})"));
    EXPECT_EQ(StorageService().getDraftMessage("a"), "newer");
    EXPECT_EQ(StorageService().getDraftMessage("z"), "only there");
}

// A write that fails (a full disk) is told and leaves the draft held, to be written by the next
// write; a drafts file that cannot be read is never written over.
TEST(DraftStore, AFailedWriteIsToldAndKeepsTheDraft)
{
    StorageService s;
    StoreNotices::takeWriteFailure();
    s.saveDraftMessage("chat", QString(200, 'w'));
    {
        const FileSizeLimit full(16);
        EXPECT_FALSE(DraftStore::instance().flush());
    }
    EXPECT_TRUE(StoreNotices::takeWriteFailure().startsWith("The draft was not saved: "));
    EXPECT_TRUE(DraftStore::instance().hasUnwritten());
    EXPECT_FALSE(QFileInfo::exists(DraftStore::filePath()));
    EXPECT_EQ(QDir(AppPaths::documentsDir()).entryList({"drafts.json*"}, QDir::Files | QDir::Hidden), QStringList()) << "no copy left";
    EXPECT_TRUE(DraftStore::instance().flush());
    EXPECT_EQ(draftsOnDisk(), (Json{{"chat", ss(QString(200, 'w'))}}));
}

// A drafts file that cannot be read and cannot be moved aside is never written over; the user is
// told, and the drafts go on in memory until it can be moved.
TEST(DraftStore, ADamagedFileThatCannotBeSetAsideIsNeverWrittenOver)
{
    const QString folder = QFileInfo(DraftStore::filePath()).absolutePath();
    QDir().mkpath(folder);
    StoreFiles::writeFile(DraftStore::filePath(), R"({"old":"dra)");
    DraftStore::instance().reload();
    StoreNotices::takeWriteFailure();
    {
        const ImmutableFile readOnly(folder);
        if (!readOnly.held()) GTEST_SKIP() << "the file system cannot make the folder read-only";
        StorageService().saveDraftMessage("chat", "typed");
        EXPECT_EQ(StorageService().getDraftMessage("chat"), "typed");
        EXPECT_FALSE(DraftStore::instance().flush());
        EXPECT_TRUE(StoreNotices::takeWriteFailure().startsWith("The draft was not saved: the drafts file cannot be read and cannot be set aside: "));
    }
    EXPECT_EQ(bytesOf(DraftStore::filePath()), R"({"old":"dra)");
    DraftStore::instance().reload();
    StorageService().saveDraftMessage("chat", "typed again");
    EXPECT_TRUE(DraftStore::instance().flush());
    EXPECT_EQ(draftsOnDisk(), (Json{{"chat", "typed again"}}));
    EXPECT_EQ(QDir(folder).entryList({"drafts.json.unreadable-*"}).size(), 1);
}

namespace {
using SteadyClock = std::chrono::steady_clock;

QString typedText(int length)
{
    QString t;
    for (int i = 0; i < length; ++i) t += QChar(u'a' + i % 26);
    return t;
}

// The child: types one character every `everyMs`, telling the parent each length; after
// `quietAfter` characters it stops typing and tells -1.
[[noreturn]] void typeInChild(int fd, int everyMs, int quietAfter)
{
    StorageService s;
    for (int length = 1;; ++length) {
        s.saveDraftMessage("chat", typedText(length));
        if (::write(fd, &length, sizeof length) != sizeof length) _exit(1);
        if (length == quietAfter) {
            const int quiet = -1;
            if (::write(fd, &quiet, sizeof quiet) != sizeof quiet) _exit(1);
            waitMs(3600000);
        }
        waitMs(everyMs);
    }
}
}

// A process killed at random points while the user types: the drafts file always reads, holds
// only what was typed, in order, and at least what was typed the longest delay (and a loaded
// machine's slack) before the kill; one killed after the pause holds all of it. The next start
// removes the copy a killed write left.
TEST(DraftStore, KilledWhileTypingLosesAtMostTheLongestDelay)
{
    StorageService().saveRoleConfigs(manyRoles(200));
    // What a loaded machine may add: the scheduler, and a sync of the file to the disk.
    const int slackMs = 1000;
    std::mt19937 random(20240501);
    std::uniform_int_distribution<int> killAfter(30, DraftStore::kMaxDelayMs * 2);
    for (int run = 0; run < 8; ++run) {
        const bool quietRun = run % 4 == 3;
        const int wait = killAfter(random);
        SCOPED_TRACE(quietRun ? "killed after the pause" : "killed after " + std::to_string(wait) + " ms of typing");
        QFile::remove(DraftStore::filePath());
        DraftStore::instance().reload();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            typeInChild(fds[1], 15, quietRun ? 40 : -1);
        }
        ::close(fds[1]);
        std::vector<std::pair<SteadyClock::time_point, int>> seen;
        const auto start = SteadyClock::now();
        int v = 0;
        bool quiet = false;
        while (::read(fds[0], &v, sizeof v) == sizeof v) {
            if (v < 0) {
                quiet = true;
                break;
            }
            seen.emplace_back(SteadyClock::now(), v);
            if (!quietRun && SteadyClock::now() - start > std::chrono::milliseconds(wait)) break;
        }
        if (quiet) std::this_thread::sleep_for(std::chrono::milliseconds(DraftStore::kPauseMs + slackMs));
        const auto killedAt = SteadyClock::now();
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_FALSE(seen.empty());

        int due = 0; // typed before the longest delay and the slack before the kill
        for (const auto& [at, length] : seen)
            if (at <= killedAt - std::chrono::milliseconds(DraftStore::kMaxDelayMs + slackMs)) due = length;
        if (quiet) due = seen.back().second;
        if (!QFileInfo::exists(DraftStore::filePath())) {
            EXPECT_EQ(due, 0) << "nothing was due yet";
        } else {
            const Json stored = draftsOnDisk();
            ASSERT_TRUE(stored.is_object()) << "the file is never half written";
            const QString draft = jsonString(stored, "chat");
            EXPECT_TRUE(typedText(seen.back().second).startsWith(draft)) << "only what was typed, in order";
            EXPECT_GE(draft.size(), due);
            if (quiet) {
                EXPECT_EQ(draft, typedText(due));
            }
        }
        StoreFiles::removeWriteCopiesOfEndedRuns(AppPaths::documentsDir());
        EXPECT_EQ(QDir(AppPaths::documentsDir()).entryList({"drafts.json.*"}, QDir::Files | QDir::Hidden), QStringList())
            << "what a killed write left is gone at the next start";
    }
}
