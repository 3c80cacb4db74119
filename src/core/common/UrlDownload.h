#pragma once
// One GET of an address the user typed or pasted: http and https only, redirects never to a
// less safe scheme, a time-out on silence, a size cap held while the answer arrives, and an
// answer taken only when it came whole. The callers word the HTTP outcome themselves (a card
// import and a story import say different things about it).
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

class QObject;

class UrlDownload {
public:
    struct Reply {
        int status = 0; // 0: no HTTP answer came
        QString failure; // why no HTTP answer came; "" when one did
        bool timedOut = false; // the peer did not answer in time
        QByteArray body;
        QString contentType; // the header as sent
    };

    static bool isFetchable(const QString& address);
    // Throws KivelError for an address that is not http or https, for an answer larger than
    // `maxBytes` and for one that did not come whole (with the cause); every other outcome,
    // failures included, is in the reply.
    // `owner`, when given, cuts the download off when it is destroyed.
    static QCoro::Task<Reply> get(QString address, qint64 maxBytes, int timeoutMs, QObject* owner = nullptr);
};
