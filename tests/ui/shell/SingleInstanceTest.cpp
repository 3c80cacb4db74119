#include "core/common/AppPaths.h"
#include "support/ChildProcess.h"
#include "support/TaskRunner.h"
#include "ui/shell/SingleInstance.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A second start is this program run again over the same folders (or, with
// KIVEL_OTHER_PROFILE, over other ones): it says whether a running window took it over.
TEST(SingleInstanceChild, DISABLED_Starts)
{
    if (!childproc::adoptParentFolders()) GTEST_SKIP();
    if (qEnvironmentVariableIsSet("KIVEL_OTHER_PROFILE")) AppPaths::setConfigDir(AppPaths::configDir() + "-other");
    const bool expected = qEnvironmentVariableIntValue("KIVEL_EXPECT") == 1;
    EXPECT_EQ(SingleInstance::handOver(), expected);
}

namespace {
// Runs a second start while this process answers on its event loop.
int secondStart(const QStringList& variables)
{
    auto child = childproc::start("SingleInstanceChild.DISABLED_Starts", variables);
    if (!waitUntil([&] { return child->state() == QProcess::NotRunning; }, 30000)) return -1;
    QString output;
    return childproc::finish(*child, &output);
}
}

TEST(SingleInstance, ASecondStartOfTheProfileBringsTheWindowForwardAndEnds)
{
    QWidget window;
    window.resize(400, 600);
    window.show();
    SingleInstance* guard = SingleInstance::listen(&window);
    ASSERT_NE(guard, nullptr);
    int handed = 0;
    QObject::connect(guard, &SingleInstance::handedOver, [&] { ++handed; });
    EXPECT_EQ(SingleInstance::listen(&window), nullptr) << "one window of a profile answers";

    window.showMinimized();
    EXPECT_EQ(secondStart({"KIVEL_EXPECT=1"}), 0);
    EXPECT_EQ(handed, 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized()) << "the window came back";

    // Another profile (other folders) has a name of its own: its start opens its own window.
    EXPECT_EQ(secondStart({"KIVEL_EXPECT=0", "KIVEL_OTHER_PROFILE=1"}), 0);
    EXPECT_EQ(handed, 1);
    const QString mine = SingleInstance::serverName();
    AppPaths::setConfigDir(AppPaths::configDir() + "-other");
    EXPECT_NE(SingleInstance::serverName(), mine);
}

// A window that was killed leaves its socket: the next start opens a window and takes it over.
TEST(SingleInstance, ASocketLeftByAKilledWindowIsTakenOver)
{
    const QString name = SingleInstance::serverName();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    ASSERT_LT(size_t(path.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ::unlink(path.constData());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd); // never listened on, never removed: as a killed window leaves it
    ASSERT_TRUE(QFile::exists(name));

    EXPECT_FALSE(SingleInstance::handOver(1000)) << "nobody answers there";
    QWidget window;
    window.show();
    SingleInstance* guard = SingleInstance::listen(&window);
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(secondStart({"KIVEL_EXPECT=1"}), 0);
    delete guard;
    EXPECT_FALSE(QFile::exists(name)) << "a window that ends takes its socket away";
}

// ---------------------------------------------------------------- starts of their own

namespace {
// Prints what one start did: "window <hand-overs it answered>" or "handed-over".
void reportStart(int waitMs, int answerMs, int listenAfterMs)
{
    if (SingleInstance::claim(waitMs, answerMs) == SingleInstance::Start::handedOver) {
        std::printf("start: handed-over\n");
        return;
    }
    QWidget window;
    window.show();
    int handed = 0;
    QTimer::singleShot(listenAfterMs, &window, [&] {
        if (SingleInstance* guard = SingleInstance::listen(&window)) QObject::connect(guard, &SingleInstance::handedOver, [&] { ++handed; });
    });
    const int stayMs = qEnvironmentVariableIntValue("KIVEL_STAY_MS");
    waitUntil([&] { return handed > 0; }, stayMs);
    std::printf("start: window %d\n", handed);
}

QStringList startsIn(const QString& output)
{
    QStringList out;
    for (const QString& line : output.split('\n'))
        if (line.startsWith("start: ")) out << line.mid(7);
    return out;
}
}

// A start as main() makes it: the claim first, the window listening a while later (its first
// frame up).
TEST(SingleInstanceChild, DISABLED_StartsAWindow)
{
    if (!childproc::adoptParentFolders()) GTEST_SKIP();
    reportStart(qEnvironmentVariableIntValue("KIVEL_WAIT_MS"), 1000, 300);
}

// Two starts at once (a double click on the launcher): one window, which the other start
// brings forward.
TEST(SingleInstance, TwoStartsAtOnceOpenOneWindow)
{
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < 2; ++i)
        starts.push_back(childproc::start("SingleInstanceChild.DISABLED_StartsAWindow", {"KIVEL_WAIT_MS=20000", "KIVEL_STAY_MS=20000"}));
    QStringList seen;
    for (auto& s : starts) {
        QString output;
        EXPECT_EQ(childproc::finish(*s, &output), 0) << output.toStdString();
        seen << startsIn(output);
    }
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"handed-over", "window 1"}));
}

// The window holding the profile hangs: it takes the connection and never answers. The next
// start waits its while, counts nothing as handed over and opens a window.
TEST(SingleInstance, AStartOverAHungWindowStillOpensOne)
{
    const int holder = ::open(QFile::encodeName(SingleInstance::lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    QLocalServer hung;
    QLocalServer::removeServer(SingleInstance::serverName());
    ASSERT_TRUE(hung.listen(SingleInstance::serverName()));
    auto start = childproc::start("SingleInstanceChild.DISABLED_StartsAWindow", {"KIVEL_WAIT_MS=1500", "KIVEL_STAY_MS=0"});
    int connections = 0;
    QObject::connect(&hung, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* s = hung.nextPendingConnection()) {
            ++connections;
            s->setParent(&hung); // read nothing, answer nothing
        }
    });
    ASSERT_TRUE(waitUntil([&] { return start->state() == QProcess::NotRunning; }, 30000));
    QString output;
    EXPECT_EQ(childproc::finish(*start, &output), 0) << output.toStdString();
    EXPECT_EQ(startsIn(output), QStringList{"window 0"}) << output.toStdString();
    EXPECT_GT(connections, 0) << "the start asked the window holding the profile";
    ::close(holder);
}

// Only the hand-over line brings the window forward: other bytes, or a line too long to be
// one, are dropped with the connection.
TEST(SingleInstance, OnlyTheHandOverLineBringsTheWindowForward)
{
    QWidget window;
    window.show();
    SingleInstance* guard = SingleInstance::listen(&window);
    ASSERT_NE(guard, nullptr);
    int handed = 0;
    QObject::connect(guard, &SingleInstance::handedOver, [&] { ++handed; });
    for (const QByteArray& bytes : {QByteArray("hello\n"), QByteArray("activate now\n"), QByteArray(100, 'a'), QByteArray("activate\n")}) {
        window.showMinimized();
        QLocalSocket s;
        s.connectToServer(SingleInstance::serverName());
        ASSERT_TRUE(s.waitForConnected(2000));
        s.write(bytes);
        s.flush();
        const bool isAsk = bytes == "activate\n";
        QByteArray answer;
        waitUntil([&] {
            answer += s.readAll();
            return s.state() != QLocalSocket::ConnectedState || answer.contains('\n');
        }, 3000);
        EXPECT_EQ(answer, isAsk ? QByteArray("ok\n") : QByteArray()) << bytes.left(20).toStdString();
        EXPECT_EQ(handed, isAsk ? 1 : 0) << bytes.left(20).toStdString();
        EXPECT_EQ(window.isMinimized(), !isAsk) << bytes.left(20).toStdString();
    }
}

// The socket is this user's alone, whatever the umask; a socket at the name that belongs to
// another user is never connected to.
TEST(SingleInstance, TheSocketIsTheUsersAlone)
{
    const mode_t before = ::umask(022);
    QWidget window;
    window.show();
    SingleInstance* guard = SingleInstance::listen(&window);
    ::umask(before);
    ASSERT_NE(guard, nullptr);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(SingleInstance::serverName()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;

    if (::getuid() != 0) GTEST_SKIP() << "making a socket of another user needs root";
    int handed = 0;
    QObject::connect(guard, &SingleInstance::handedOver, [&] { ++handed; });
    ASSERT_EQ(::lchown(QFile::encodeName(SingleInstance::serverName()).constData(), 65534, 65534), 0);
    EXPECT_FALSE(SingleInstance::handOver(300));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(handed, 0) << "the socket of another user was talked to";
}

// ---------------------------------------------------------------- who answers, and how

namespace {
// A listener at the profile's socket that answers the first ask with `reply` and hangs up, on
// a thread of its own (the hand-over waits without an event loop).
class RawListener {
public:
    explicit RawListener(QByteArray reply) : reply_(std::move(reply))
    {
        const QByteArray path = QFile::encodeName(SingleInstance::serverName());
        ::unlink(path.constData());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    ~RawListener()
    {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
        ::unlink(QFile::encodeName(SingleInstance::serverName()).constData());
    }
    bool ok() const { return ok_; }
    QByteArray asked() const { return asked_; }

private:
    void serve()
    {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[64];
        while (!asked_.contains('\n')) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            asked_.append(buf, n);
        }
        ::send(c, reply_.constData(), size_t(reply_.size()), MSG_NOSIGNAL);
        ::close(c);
    }
    QByteArray reply_;
    QByteArray asked_;
    int fd_ = -1;
    bool ok_ = false;
    std::thread thread_;
};
}

// Only the window's own answer counts as "the window came forward": a listener that says
// anything else, or hangs up without a word, leaves this start to open a window of its own.
TEST(SingleInstance, OnlyTheWindowsOwnAnswerCountsAsHandedOver)
{
    const std::pair<QByteArray, bool> replies[] = {
        {"ok\n", true}, {"no\n", false}, {"", false}, {"ok", false}, {"ok\nand more", false}, {"OK\n", false},
    };
    for (const auto& [reply, handed] : replies) {
        SCOPED_TRACE(reply.toStdString());
        RawListener listener(reply);
        ASSERT_TRUE(listener.ok());
        EXPECT_EQ(SingleInstance::handOver(3000), handed);
        EXPECT_EQ(listener.asked(), QByteArray("activate\n"));
    }
}

// A socket at the profile's name whose listener runs as another user is never taken for the
// window, even where the path itself is this user's.
TEST(SingleInstance, AListenerOfAnotherUserIsNeverTakenForTheWindow)
{
    if (::getuid() != 0) GTEST_SKIP() << "a listener of another user needs root";
    // The socket's folder lies beside a folder the other user may bind in, on one file system.
    char runtime[] = "/tmp/kivel-runtime-XXXXXX";
    char shared[] = "/tmp/kivel-peer-XXXXXX";
    ASSERT_TRUE(::mkdtemp(runtime) && ::mkdtemp(shared));
    ASSERT_EQ(::chmod(shared, 0777), 0);
    const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime);
    const QByteArray name = QFile::encodeName(SingleInstance::serverName());
    ASSERT_TRUE(name.startsWith(runtime));
    for (bool otherUser : {false, true}) {
        SCOPED_TRACE(otherUser ? "another user" : "this user");
        const QByteArray bound = QByteArray(shared) + "/s";
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (otherUser && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, bound.constData(), size_t(bound.size()));
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
            if (::write(ready[1], "r", 1) != 1) ::_exit(4);
            for (;;) {
                const int c = ::accept(fd, nullptr, nullptr);
                if (c < 0) ::_exit(5);
                char buf[64];
                if (::read(c, buf, sizeof buf) > 0 && ::write(c, "ok\n", 3) != 3) ::_exit(6);
                ::close(c);
            }
        }
        ::close(ready[1]);
        char r = 0;
        ASSERT_EQ(::read(ready[0], &r, 1), 1);
        ::close(ready[0]);
        // The path is this user's, as a window of this profile would leave it.
        ASSERT_EQ(::rename(bound.constData(), name.constData()), 0);
        ASSERT_EQ(::lchown(name.constData(), ::getuid(), ::getgid()), 0);
        EXPECT_EQ(SingleInstance::handOver(2000), !otherUser);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::unlink(name.constData());
    }
    if (before.isNull()) qunsetenv("XDG_RUNTIME_DIR");
    else qputenv("XDG_RUNTIME_DIR", before);
    ::rmdir(runtime);
    ::rmdir(shared);
}

// The start that claimed the profile died before its window answered: the next start takes the
// claim over as soon as it is free, without waiting out the whole wait.
TEST(SingleInstance, AStartWhoseClaimantDiedTakesTheClaimAtOnce)
{
    const int holder = ::open(QFile::encodeName(SingleInstance::lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    auto start = childproc::start("SingleInstanceChild.DISABLED_StartsAWindow", {"KIVEL_WAIT_MS=60000", "KIVEL_STAY_MS=0"});
    ASSERT_TRUE(start->waitForStarted(10000));
    waitUntil([] { return false; }, 500);
    QElapsedTimer since;
    since.start();
    ::close(holder); // the first start is gone
    ASSERT_TRUE(waitUntil([&] { return start->state() == QProcess::NotRunning; }, 90000));
    QString output;
    EXPECT_EQ(childproc::finish(*start, &output), 0) << output.toStdString();
    EXPECT_EQ(startsIn(output), QStringList{"window 0"}) << output.toStdString();
    EXPECT_LT(since.elapsed(), 30000) << "the start waited out its whole wait";
}

// The claim's lock is never opened through a symbolic link: one put at its place (to make this
// user's start create or lock a file elsewhere) is refused, and the start still opens a window.
TEST(SingleInstance, TheClaimIsNeverTakenThroughASymbolicLink)
{
    const QString target = AppPaths::tempDir() + "/elsewhere";
    QFile::remove(target);
    ::unlink(QFile::encodeName(SingleInstance::lockPath()).constData());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(SingleInstance::lockPath()).constData()), 0);
    auto start = childproc::start("SingleInstanceChild.DISABLED_StartsAWindow", {"KIVEL_WAIT_MS=1000", "KIVEL_STAY_MS=0"});
    ASSERT_TRUE(waitUntil([&] { return start->state() == QProcess::NotRunning; }, 30000));
    QString output;
    EXPECT_EQ(childproc::finish(*start, &output), 0) << output.toStdString();
    EXPECT_EQ(startsIn(output), QStringList{"window 0"}) << output.toStdString();
    EXPECT_FALSE(QFile::exists(target)) << "the lock was opened through the link";
    ::unlink(QFile::encodeName(SingleInstance::lockPath()).constData());
}
