// The desktop notification goes to org.freedesktop.Notifications on the session bus: checked
// against a private bus (dbus-daemon) with a stand-in notification service on its own thread.
#include "core/common/KivelError.h"
#include "core/moments/DbusNotifier.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

namespace {
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::mutex lock;
    QStringList seen; // "app|summary|body|timeout|desktop entry"
public Q_SLOTS:
    uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        (void)replacesId, (void)icon, (void)actions;
        std::lock_guard<std::mutex> g(lock);
        seen << app + "|" + summary + "|" + body + "|" + QString::number(timeout) + "|" + hints.value("desktop-entry").toString();
        return 7;
    }
};
}

TEST(MomentsDbus, TheNotificationReachesTheNotificationService)
{
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    QProcess bus;
    bus.start(daemon, {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    QThread thread;
    FakeNotifications service;
    service.moveToThread(&thread);
    std::atomic<bool> ready{false};
    QObject::connect(&thread, &QThread::started, &service, [&] {
        QDBusConnection c = QDBusConnection::connectToBus(address, "fake-notifications");
        c.registerService("org.freedesktop.Notifications");
        c.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAllSlots);
        ready = true;
    });
    thread.start();
    for (int i = 0; i < 500 && !ready; ++i) QThread::msleep(10);

    DbusNotifier notifier;
    EXPECT_NO_THROW(notifier.notify("Mira 发布了新的朋友圈", "Painted the…", 1));
    {
        std::lock_guard<std::mutex> g(service.lock);
        ASSERT_EQ(service.seen.size(), 1);
        // The desktop entry names the application to the notification service (its icon, its
        // settings), as the installed app.kivel.Kivel.desktop.
        EXPECT_EQ(service.seen[0], "Kivel|Mira 发布了新的朋友圈|Painted the…|-1|app.kivel.Kivel");
    }
    thread.quit();
    thread.wait();
    QDBusConnection::disconnectFromBus("fake-notifications");
    bus.kill();
    bus.waitForFinished();
}

#include "DbusNotifierTest.moc"
