#pragma once
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

class QObject;

// Plain downloads from character hubs: http and https only, a time-out on silence, a size cap,
// taken only when whole (UrlDownload). Every failure, the time-out included, is a KivelError
// with the reason.
class HubFetch {
public:
    static constexpr int kTimeoutMs = 30000;
    static constexpr qint64 kMaxBytes = 64LL * 1024 * 1024;

    struct Reply {
        int status = 0;
        QByteArray body;
        QString contentType;
        bool declaredJson() const { return contentType.contains(QLatin1String("json"), Qt::CaseInsensitive); }
    };
    // A status outside 200 to 299 raises, as does every transfer failure.
    // `owner`, when given, cuts the fetch off when it is destroyed.
    static QCoro::Task<Reply> get(QString address, qint64 maxBytes = kMaxBytes, QObject* owner = nullptr);
    static bool isWebAddress(const QString& address);

    // Tests shorten the wait; 0 restores the default.
    static void setTimeoutMsForTests(int ms);
    static int timeoutMs();
};
