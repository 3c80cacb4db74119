#pragma once
// One POST of the speech and recognition clients, its answer read under a cap. Each call has
// its own network access manager in its coroutine frame, so a service that goes away
// mid-request leaves nothing behind that could call back into it.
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
    // What an answer may hold: the audio of one spoken reply, a JSON answer (a transcript), and
    // of a refusal its start, which carries the service's message. An accepted answer past its
    // cap fails with status 0 and "The reply is larger than <cap> MB".
    static constexpr qint64 kAudioBytes = qint64(32) * 1024 * 1024;
    static constexpr qint64 kJsonBytes = qint64(4) * 1024 * 1024;
    static constexpr qint64 kRefusalBytes = 1024 * 1024;
    static QCoro::Task<MediaHttpAnswer> post(QNetworkRequest request, QByteArray body, qint64 maxBytes);
    // Takes ownership of `form`.
    static QCoro::Task<MediaHttpAnswer> postMultipart(QNetworkRequest request, QHttpMultiPart* form, qint64 maxBytes);
};
