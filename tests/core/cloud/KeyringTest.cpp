#include "support/TaskRunner.h"

#include "core/cloud/SecretStore.h"
#include "core/common/KivelError.h"

#ifndef KIVEL_CLOUD_TEST_DIR
#define KIVEL_CLOUD_TEST_DIR KIVEL_TEST_DATA_DIR "/../core/cloud"
#endif

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QFile>
#include <QProcessEnvironment>
#include <csignal>
#include <gtest/gtest.h>

// The part that runs inside the private keyring session.
TEST(KeyringSession, RoundTripThroughSecretService)
{
    if (qEnvironmentVariableIsEmpty("KIVEL_IN_KEYRING_SESSION")) GTEST_SKIP() << "runs only inside keyring-session.sh";
    KeychainSecretStore store(QStringLiteral("KivelTest"));
    EXPECT_EQ(runTask(store.read("e2ee_key")), std::nullopt);
    runTask(store.write("e2ee_key", "c2VjcmV0"));
    EXPECT_EQ(runTask(store.read("e2ee_key")), std::optional<QString>("c2VjcmV0"));
    runTask(store.write("e2ee_key", "b3RoZXI="));
    EXPECT_EQ(runTask(store.read("e2ee_key")), std::optional<QString>("b3RoZXI="));
    runTask(store.remove("e2ee_key"));
    EXPECT_EQ(runTask(store.read("e2ee_key")), std::nullopt);
    EXPECT_NO_THROW(runTask(store.remove("never-there")));
}

namespace {
// Whether the process runs: it exists and is not a zombie waiting for a parent to reap it.
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) != "Z";
}
}

// The part that runs inside the session for the test below: a process named as a keyring
// daemon, started after the session's own, and the daemon the bus says serves the session.
TEST(KeyringSession, StartsALookAlikeAndNamesItsDaemon)
{
    const QString lookAlike = qEnvironmentVariable("KIVEL_KEYRING_LOOK_ALIKE");
    if (qEnvironmentVariableIsEmpty("KIVEL_IN_KEYRING_SESSION") || lookAlike.isEmpty()) GTEST_SKIP() << "runs only inside keyring-session.sh";
    qint64 other = 0;
    ASSERT_TRUE(QProcess::startDetached(lookAlike, {QStringLiteral("60")}, QString(), &other));
    QProcess q;
    q.start(QStringLiteral("dbus-send"), {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"});
    ASSERT_TRUE(q.waitForFinished(10000));
    const QString answer = QString::fromUtf8(q.readAllStandardOutput()).simplified();
    const qint64 daemon = answer.section(QLatin1Char(' '), -1).toLongLong();
    ASSERT_TRUE(answer.contains(QLatin1String("uint32")) && daemon > 0) << answer.toStdString();
    QFile report(qEnvironmentVariable("KIVEL_KEYRING_REPORT"));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write(QByteArray::number(other) + ' ' + QByteArray::number(daemon));
}

TEST(Keyring, TheSessionEndsItsOwnDaemonAndNoOtherProcess)
{
    if (QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty() || QStandardPaths::findExecutable("dbus-run-session").isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
    // A copy of sleep under the daemon's name: what a search by name for the newest keyring
    // daemon of this user finds while the session runs.
    QTemporaryDir dir;
    const QString lookAlike = dir.filePath(QStringLiteral("gnome-keyring-daemon"));
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), lookAlike));
    ASSERT_TRUE(QFile::setPermissions(lookAlike, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KIVEL_KEYRING_LOOK_ALIKE"), lookAlike);
    env.insert(QStringLiteral("KIVEL_KEYRING_REPORT"), dir.filePath(QStringLiteral("report")));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("dbus-run-session", {"--", QStringLiteral(KIVEL_CLOUD_TEST_DIR "/keyring-session.sh"), QCoreApplication::applicationFilePath(),
                                 "--gtest_filter=KeyringSession.StartsALookAlike*"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAll());
    ASSERT_EQ(p.exitCode(), 0) << out.toStdString();
    QFile report(dir.filePath(QStringLiteral("report")));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly)) << out.toStdString();
    const QList<QByteArray> pids = report.readAll().split(' ');
    ASSERT_EQ(pids.size(), 2);
    const qint64 other = pids[0].toLongLong();
    const qint64 daemon = pids[1].toLongLong();
    ASSERT_GT(other, 0);
    ASSERT_GT(daemon, 0);
    EXPECT_TRUE(running(other)) << "the session ended a process it did not start";
    bool ended = false;
    for (int i = 0; i < 50 && !(ended = !running(daemon)); ++i) QThread::msleep(100);
    EXPECT_TRUE(ended) << "the session's own daemon still runs";
    if (running(other)) ::kill(pid_t(other), SIGKILL);
}

TEST(Keyring, RealSecretServiceUnderItsOwnSession)
{
    if (QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty() || QStandardPaths::findExecutable("dbus-run-session").isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("dbus-run-session", {"--", QStringLiteral(KIVEL_CLOUD_TEST_DIR "/keyring-session.sh"), QCoreApplication::applicationFilePath(),
                                 "--gtest_filter=KeyringSession.RoundTrip*"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

TEST(Keyring, NoKeyringGivesAClearError)
{
    // A session bus that does not exist: the store fails with the keyring's message.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivel-bus");
    struct Restore {
        QByteArray v;
        ~Restore() { v.isEmpty() ? qunsetenv("DBUS_SESSION_BUS_ADDRESS") : qputenv("DBUS_SESSION_BUS_ADDRESS", v); }
    } restore{saved};
    KeychainSecretStore store(QStringLiteral("KivelTest"));
    try {
        runTask(store.read("cloud_key"));
        ADD_FAILURE() << "no error";
    } catch (const KivelError& e) {
        EXPECT_TRUE(e.message().startsWith("Secure key store failed: ")) << e.message().toStdString();
    }
}
