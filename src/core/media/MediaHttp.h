#pragma once
// One POST of the speech and recognition clients. Each call has its own network access
// manager in its coroutine frame, so a service that goes away mid-request leaves nothing
// behind that could call back into it.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QString>

class QHttpMultiPart;

struct MediaHttpAnswer {
    int status = 0;      // 0 when no response came (network failure, time-out)
    QByteArray body;
    QString errorText;   // the client's own text when no response came
    bool redirectRefused = false; // the server sent the request to another origin (errorText says where)
};

class MediaHttp {
public:
    MediaHttp() = delete;
    // Inactivity limit of every request (30 s): a stalled server ends the call.
    static int transferTimeoutMs();
    static void setTransferTimeoutMs(int ms); // tests shorten it; reset between tests
    static QCoro::Task<MediaHttpAnswer> post(QNetworkRequest request, QByteArray body);
    // Takes ownership of `form`.
    static QCoro::Task<MediaHttpAnswer> postMultipart(QNetworkRequest request, QHttpMultiPart* form);
};
