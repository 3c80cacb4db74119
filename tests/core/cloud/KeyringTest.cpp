#include "support/TaskRunner.h"

#include "core/cloud/SecretStore.h"
#include "core/common/KivelError.h"

#ifndef KIVEL_CLOUD_TEST_DIR
#define KIVEL_CLOUD_TEST_DIR KIVEL_TEST_DATA_DIR "/../core/cloud"
#endif

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QFile>
#include <QProcessEnvironment>
#include <csignal>
#include <functional>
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

// The part that runs inside the session for the test below: the daemon the bus says serves
// the session.
TEST(KeyringSession, NamesItsDaemon)
{
    const QString report = qEnvironmentVariable("KIVEL_KEYRING_REPORT");
    if (qEnvironmentVariableIsEmpty("KIVEL_IN_KEYRING_SESSION") || report.isEmpty()) GTEST_SKIP() << "runs only inside keyring-session.sh";
    QProcess q;
    q.start(QStringLiteral("dbus-send"), {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"});
    ASSERT_TRUE(q.waitForFinished(10000));
    const QString answer = QString::fromUtf8(q.readAllStandardOutput()).simplified();
    const qint64 daemon = answer.section(QLatin1Char(' '), -1).toLongLong();
    ASSERT_TRUE(answer.contains(QLatin1String("uint32")) && daemon > 0) << answer.toStdString();
    QFile out(report);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray::number(daemon));
}

TEST(Keyring, TheSessionEndsItsOwnDaemonAndNoOtherProcess)
{
    const QString realDaemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (realDaemon.isEmpty() || QStandardPaths::findExecutable("dbus-run-session").isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is not installed";
    // The session's daemon is started through a stand-in that, once the real one runs, also
    // starts a process of the same name, as another session's daemon starting at that moment
    // would be: the newest keyring daemon of this user is then not the session's own.
    QTemporaryDir dir;
    const QString lookAlike = dir.filePath(QStringLiteral("other/gnome-keyring-daemon"));
    const QString standIn = dir.filePath(QStringLiteral("bin/gnome-keyring-daemon"));
    const QString otherPid = dir.filePath(QStringLiteral("other.pid"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("other"))) && QDir().mkpath(dir.filePath(QStringLiteral("bin"))));
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), lookAlike));
    QFile script(standIn);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\n"
                                "case \" $* \" in\n"
                                "*\" --foreground \"*) (sleep 0.3; exec '%1' 60) </dev/null >/dev/null 2>&1 & echo $! >'%2'; exec '%3' \"$@\" ;;\n"
                                "esac\n"
                                "'%3' \"$@\"\n"
                                "'%1' 60 </dev/null >/dev/null 2>&1 & echo $! >'%2'\n")
                     .arg(lookAlike, otherPid, realDaemon)
                     .toUtf8());
    script.close();
    for (const QString& f : {lookAlike, standIn})
        ASSERT_TRUE(QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), dir.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("KIVEL_KEYRING_REPORT"), dir.filePath(QStringLiteral("daemon.pid")));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("dbus-run-session", {"--", QStringLiteral(KIVEL_CLOUD_TEST_DIR "/keyring-session.sh"), QCoreApplication::applicationFilePath(),
                                 "--gtest_filter=KeyringSession.NamesItsDaemon"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAll());
    ASSERT_EQ(p.exitCode(), 0) << out.toStdString();
    auto pidIn = [&](const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
    };
    const qint64 other = pidIn(otherPid);
    const qint64 daemon = pidIn(dir.filePath(QStringLiteral("daemon.pid")));
    ASSERT_GT(other, 0) << out.toStdString();
    ASSERT_GT(daemon, 0) << out.toStdString();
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

namespace {
// A Secret Service that takes every call and never answers: the keyring a hung daemon gives.
class SilentService : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};
}

// The part that runs inside a private bus where the Secret Service's name is held by a
// service that never answers.
TEST(KeyringSession, ASilentKeyringFailsWithinItsDeadline)
{
    if (qEnvironmentVariableIsEmpty("KIVEL_IN_SILENT_SESSION")) GTEST_SKIP() << "runs only inside a private bus";
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    SilentService silent;
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/"), &silent, QDBusConnection::SubPath));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
    KeychainSecretStore store(QStringLiteral("KivelTest"), std::chrono::milliseconds(400));
    QElapsedTimer clock;
    clock.start();
    const std::function<void()> calls[] = {
        [&] { runTask(store.read("cloud_key")); },
        [&] { runTask(store.write("cloud_key", "k")); },
        [&] { runTask(store.remove("cloud_key")); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "a keyring that never answers gave an answer";
        } catch (const KivelError& e) {
            EXPECT_EQ(e.message(), "Secure key store failed: the keyring gave no answer within 0.4 seconds");
        }
    }
    EXPECT_LT(clock.elapsed(), 10000) << "the bus's own time-out, not the store's deadline, ended the calls";
}

TEST(Keyring, ASilentKeyringFailsWithinItsDeadline)
{
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty()) GTEST_SKIP() << "dbus-run-session is not installed";
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KIVEL_IN_SILENT_SESSION"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("dbus-run-session", {"--", QCoreApplication::applicationFilePath(), "--gtest_filter=KeyringSession.ASilentKeyring*"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}
