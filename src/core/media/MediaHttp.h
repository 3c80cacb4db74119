#pragma once
// One POST of the speech and recognition clients, its answer read whole under a cap
// (WholeReply), following redirects only within the request's origin (it carries a key).
#include "core/ai/AIHttpClient.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <vector>

struct MediaHttpAnswer {
    int status = 0;      // 0 when no whole answer came (network failure, time-out, a cut, too large)
    QByteArray body;
    QString errorText;   // the client's own text when no whole answer came
    bool redirectRefused = false; // the server sent the request to another origin (errorText says where)
};

class MediaHttp {
public:
    MediaHttp() = delete;
    // Time-out of every request (30 s): for the connection, the status and headers, and every
    // silence of the answer.
    static int transferTimeoutMs();
    static void setTransferTimeoutMs(int ms); // tests shorten it; reset between tests
    // What an answer may hold: the audio of one spoken reply, a JSON answer (a transcript), and
    // of a refusal its start, which carries the service's message. An accepted answer past its
    // cap fails with status 0 and "The reply is larger than <cap> MB".
    static constexpr qint64 kAudioBytes = qint64(32) * 1024 * 1024;
    static constexpr qint64 kJsonBytes = qint64(4) * 1024 * 1024;
    static constexpr qint64 kRefusalBytes = 1024 * 1024;
    static QCoro::Task<MediaHttpAnswer> post(AIHttpRequest request, qint64 maxBytes);

    // One field of a multipart/form-data body; a file when it has a file name.
    struct FormField {
        QByteArray name;
        QByteArray body;
        QByteArray fileName;
        QByteArray contentType;
    };
    // `request` with `fields` as its multipart/form-data body and Content-Type.
    static AIHttpRequest withForm(AIHttpRequest request, const std::vector<FormField>& fields);

    // The failure text of an answer that is no success, for messages that name the cause: its
    // status and the service's own message (cut to a readable length), or why none came.
    static QString causeOf(const MediaHttpAnswer& answer);
};
