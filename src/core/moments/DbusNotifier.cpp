#include "core/moments/DbusNotifier.h"

#include "core/common/DesktopEntry.h"
#include "core/common/KivelError.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QVariantMap>

void DbusNotifier::notify(const QString& title, const QString& body, qint64 id)
{
    (void)id; // the service numbers notifications itself; 0 asks for a new one
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) throw KivelError(QStringLiteral("no session bus: ") + bus.lastError().message());
    QDBusInterface service(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                           QStringLiteral("org.freedesktop.Notifications"), bus);
    const QDBusReply<uint> reply = service.call(QStringLiteral("Notify"), QStringLiteral("Kivel"), uint(0), QString(), title, body,
                                                QStringList(), QVariantMap{{QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntryId)}}, int(-1));
    if (!reply.isValid()) throw KivelError(reply.error().message());
}
