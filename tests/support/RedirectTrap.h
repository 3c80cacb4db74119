#pragma once
// Two peers on 127.0.0.1 for the redirect rule of requests that carry a key: `origin` answers
// every request with a redirect to another origin (another port), `elsewhere`, which keeps
// every byte it receives and answers with `reply`. With `tls` both speak https with the test
// certificate of 127.0.0.1 (tests/data/tls); TrustTestAuthority makes the client trust it.
#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <memory>

class QTcpServer;
class QTcpSocket;

class RedirectTrap {
public:
    explicit RedirectTrap(bool tls, int status = 307);
    ~RedirectTrap();
    RedirectTrap(const RedirectTrap&) = delete;
    RedirectTrap& operator=(const RedirectTrap&) = delete;

    // The address of the origin; whatever the path, it redirects to the same path elsewhere,
    // with `query` as the new address's query ("" for none).
    QString originUrl(const QString& path = QString()) const;
    QString elsewhereUrl(const QString& path = QString()) const;
    void setRedirectQuery(const QByteArray& query) { query_ = query; }
    // What `elsewhere` answers: a whole HTTP reply.
    void setReply(const QByteArray& reply) { reply_ = reply; }
    static QByteArray jsonReply(const QByteArray& body);

    // Every byte the origin and the other origin received (requests, headers, bodies).
    QByteArray originReceived() const { return origin_.received; }
    QByteArray elsewhereReceived() const { return elsewhere_.received; }

private:
    struct Peer {
        std::unique_ptr<QTcpServer> server;
        QByteArray received;
        QList<QPointer<QTcpSocket>> sockets;
    };
    void listen(Peer& peer, bool redirects);
    bool tls_;
    int status_;
    QByteArray query_;
    QByteArray reply_;
    Peer origin_;
    Peer elsewhere_;
};

// Trusts the test authority through Qt's default configuration, as a system authority would
// be trusted, for the life of the object.
struct TrustTestAuthority {
    QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    TrustTestAuthority();
    ~TrustTestAuthority();
};
