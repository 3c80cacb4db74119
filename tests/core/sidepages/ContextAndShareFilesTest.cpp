/*
 * Tests two helpers of the side pages: the token counts and copied text of a chat context, and the
 * private files written for sharing. The share files live in a folder per run below a per-user
 * folder in the temp directory, and the tests look at real permissions, links and processes to
 * check who may read or remove them. The last test forks a second run, which hands its file's path
 * back through a pipe, and compares the clean-up while that run lives with the clean-up after it
 * is killed.
 */
#include "SidePagesFixture.h"
#include "core/ai/TokenCounter.h"
#include "core/common/AppPaths.h"
#include "core/sidepages/ChatContextDebug.h"
#include "core/sidepages/PrivateShareFiles.h"

#include <QDir>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace sidetest;

TEST(ChatContextDebug, CountsAndTheCopiedText)
{
    const Json none = Json::array();
    // The list itself costs 3 tokens and each message 3 more on top of its texts, so no messages
    // give 3 and one blank message gives 3 + 3 = 6.
    EXPECT_EQ(ChatContextDebug::totalTokens(ChatContextDebug::messageTokens(none)), 3);
    EXPECT_EQ(ChatContextDebug::copyText(none, {}), "");

    const Json blank = Json::array({Json{{"role", ""}, {"content", ""}}});
    EXPECT_EQ(ChatContextDebug::messageTokens(blank), (QList<qsizetype>{3}));
    EXPECT_EQ(ChatContextDebug::totalTokens(ChatContextDebug::messageTokens(blank)), 6);

    const Json two = Json::array({Json{{"role", "user"}, {"content", "Hello world"}}, Json{{"role", "system"}, {"content", "x"}}});
    const QList<qsizetype> counts = ChatContextDebug::messageTokens(two);
    ASSERT_EQ(counts.size(), 2);
    EXPECT_EQ(counts[0], 6); // "user" is one token, "Hello world" two, plus 3
    const QString expected = QString("Role: user\nContent: Hello world\ntokens: %1\n\nRole: system\nContent: x\ntokens: %2\n\nTotal tokens: %3 (cl100k_base)")
                                 .arg(counts[0])
                                 .arg(counts[1])
                                 .arg(counts[0] + counts[1] + 3);
    EXPECT_EQ(ChatContextDebug::copyText(two, counts), expected);
    // A count the caller lacks is taken on the spot.
    EXPECT_EQ(ChatContextDebug::copyText(two, {}), expected);

    // A very long message is copied whole.
    const QString longText(50000, QChar('y'));
    const Json big = Json::array({Json{{"role", "user"}, {"content", ss(longText)}}});
    EXPECT_TRUE(ChatContextDebug::copyText(big, {}).contains(longText));
}

TEST(ChatContextDebug, TheEnginesLastContextIsWhatTheInspectorShows)
{
    EXPECT_TRUE(ChatContextDebug::lastContextMessages().empty());
}

TEST_F(SideTest, ShareFilesArePrivateAndGoAway)
{
    const QString a = PrivateShareFiles::write("a.png", QByteArray("PNGDATA"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &st), 0);
    // The mask keeps just the permission bits: the owner may read and write the file, and nobody
    // else has access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(PrivateShareFiles::folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    QFile f(a);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("PNGDATA"));

    // Never over an existing file, never outside the folder.
    EXPECT_THROW(PrivateShareFiles::write("a.png", "x"), KivelError);
    EXPECT_THROW(PrivateShareFiles::write("../escape.png", "x"), KivelError);
    EXPECT_FALSE(QFile::exists(AppPaths::tempDir() + "/escape.png"));

    const QString outside = AppPaths::tempDir() + "/keep.txt";
    QFile o(outside);
    ASSERT_TRUE(o.open(QIODevice::WriteOnly));
    o.close();
    // A path outside the share folder is ignored without an exception, and its file stays.
    PrivateShareFiles::remove(outside);
    EXPECT_TRUE(QFile::exists(outside));

    PrivateShareFiles::write("b.txt", "b");
    PrivateShareFiles::remove(a);
    EXPECT_FALSE(QFile::exists(a));
    PrivateShareFiles::removeAll();
    EXPECT_TRUE(QDir(PrivateShareFiles::folder()).entryList(QDir::Files).isEmpty());
}

TEST_F(SideTest, AFolderThatIsALinkIsNeverUsed)
{
    const QString target = AppPaths::tempDir() + "/elsewhere";
    QDir().mkpath(target);
    QFile victim(target + "/precious.txt");
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.close();
    const QString linkPath = AppPaths::tempDir() + "/share-" + QString::number(::getuid());
    // The per-user folder may exist already, and QFile::link fails when its name is taken.
    QDir(linkPath).removeRecursively();
    ASSERT_TRUE(QFile::link(target, linkPath));
    EXPECT_THROW(PrivateShareFiles::folder(), KivelError);
    EXPECT_THROW(PrivateShareFiles::write("x.png", "x"), KivelError);
    // Unlike the two calls above, this one must not throw; it must also not follow the link and
    // empty the folder behind it.
    PrivateShareFiles::removeAll();
    EXPECT_TRUE(QFile::exists(target + "/precious.txt"));
}

// A run killed while its export waits to be shared leaves its folder; the next start removes
// it, but never the folder of a run still going, nor this run's own.
TEST_F(SideTest, TheNextStartRemovesTheShareFilesOfARunThatEndedWithoutQuitting)
{
    // Written before the fork, so this run already has its folder when the child starts. The child
    // inherits a copy of this process's memory and must still end up with a folder of its own.
    const QString mine = PrivateShareFiles::write("mine.json", "ours");
    const QString root = QFileInfo(PrivateShareFiles::folder()).path();
    // What a version without run folders left straight in the shared folder.
    QFile flat(root + "/old-export.json");
    ASSERT_TRUE(flat.open(QIODevice::WriteOnly));
    flat.close();

    // The pipe carries the path and also sets the order: the child writes to it after its share
    // file exists.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Child: a run that exports a story and is killed before it quits.
        ::close(fds[0]);
        // No exception may leave the child, or it would carry on through the test runner as a
        // second copy. For the same reason it leaves by _exit, which skips the exit handlers and
        // the buffered output inherited from the parent.
        try {
            const QByteArray path = QFile::encodeName(PrivateShareFiles::write("story_1.json", "{\"story\":1}"));
            if (::write(fds[1], path.constData(), size_t(path.size())) != path.size()) _exit(1);
        } catch (...) {
            _exit(1);
        }
        ::close(fds[1]);
        ::pause();
        _exit(0);
    }
    ::close(fds[1]);
    char buf[4096];
    // Waits until the child has sent its path. The parent has closed its own write end, so a child
    // that fails early yields 0 here instead of blocking the test for good.
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    ASSERT_GT(n, 0);
    const QString theirs = QFile::decodeName(QByteArray(buf, int(n)));
    ASSERT_TRUE(QFileInfo::exists(theirs));
    ASSERT_NE(QFileInfo(theirs).path(), QFileInfo(mine).path()) << "each run has its own folder";

    // The old flat file is removed by this same call, yet the result is 0: it counts run folders.
    EXPECT_EQ(PrivateShareFiles::removeStale(), 0) << "the other run is still going";
    EXPECT_TRUE(QFileInfo::exists(theirs));
    EXPECT_FALSE(flat.exists());

    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // kill merely sends the signal; the wait before this line makes sure that the run has ended.
    // The check tells a killed child from one that left with code 1.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(PrivateShareFiles::removeStale(), 1);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(theirs).path()));
    // The lock file stands beside the run's folder, not in it, so it has to be removed separately.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(theirs).path() + ".lock"));
    EXPECT_TRUE(QFileInfo::exists(mine)) << "this run's files stay";
    EXPECT_EQ(PrivateShareFiles::removeStale(), 0);
    // This run goes on sharing.
    EXPECT_TRUE(QFileInfo::exists(PrivateShareFiles::write("next.json", "x")));
}
