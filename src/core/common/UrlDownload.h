#pragma once
// One GET of an address the user typed or pasted: http and https only, redirects never to a
// less safe scheme, a time-out on silence, and a size cap checked while the answer arrives and
// again once it is in. The callers word the HTTP outcome themselves (a card import and a
// story import say different things about it).
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkReply>
#include <QString>

class QNetworkAccessManager;

class UrlDownload {
public:
    struct Reply {
        int status = 0; // 0: no HTTP answer came
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
        QByteArray body;
        QString contentType; // the header as sent
        // The transfer was cut off (the time-out) before any HTTP answer.
        bool timedOut() const { return status == 0 && error == QNetworkReply::OperationCanceledError; }
    };

    static bool isFetchable(const QString& address);
    // Throws KivelError for an address that is not http or https and for an answer larger than
    // `maxBytes`; every other outcome, failures included, is in the reply. Without `nam` it
    // uses a manager of its own.
    static QCoro::Task<Reply> get(QString address, QNetworkAccessManager* nam, qint64 maxBytes, int timeoutMs);
};
