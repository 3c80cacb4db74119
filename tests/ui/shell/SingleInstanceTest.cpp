#include "core/common/AppPaths.h"
#include "support/ChildProcess.h"
#include "support/TaskRunner.h"
#include "ui/shell/SingleInstance.h"

#include <QFile>
#include <QLocalServer>
#include <QWidget>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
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
