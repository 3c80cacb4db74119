#include "core/common/AppPaths.h"
#include "support/ChildProcess.h"
#include "support/TaskRunner.h"
#include "ui/shell/SingleInstance.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
