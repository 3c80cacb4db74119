/*
 * Runs two local HTTP or HTTPS servers and splits what arrives on each connection into requests.
 * The constructor starts both through one routine, whose flag decides between sending a redirect
 * and sending the stored reply. Bytes are logged per peer as they arrive, while a separate buffer
 * per connection waits until a request is complete. Ports, reply and redirect query are read when
 * needed, so the setters also affect connections already open. All of it runs in Qt signal
 * handlers, so the caller's event loop must turn.
 */
#include "support/RedirectTrap.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
std::unique_ptr<QTcpServer> makeServer(bool tls)
{
    if (!tls) return std::make_unique<QTcpServer>();
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // value(0) yields a null certificate when the file holds none, rather than indexing an empty
    // list.
    config.setLocalCertificate(QSslCertificate::fromPath(QStringLiteral(KIVEL_TEST_DATA_DIR "/tls/test-server.pem")).value(0));
    QFile key(QStringLiteral(KIVEL_TEST_DATA_DIR "/tls/test-server.key"));
    key.open(QIODevice::ReadOnly);
    config.setPrivateKey(QSslKey(&key, QSsl::Rsa));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(config);
    return server;
}

// The end of the first request in `bytes` (head and Content-Length body), or -1.
qsizetype requestEnd(const QByteArray& bytes)
{
    // For "POST /a HTTP/1.1", "Content-Length: 2" and the body "{}", head is 35 and the end is 35
    // + 4 + 2 = 41. Without a length header the request ends right after the blank line.
    const qsizetype head = bytes.indexOf("\r\n\r\n");
    if (head < 0) return -1;
    const QByteArray lower = bytes.left(head).toLower();
    const qsizetype at = lower.indexOf("\r\ncontent-length:");
    qint64 length = 0;
    // 17 is the length of the searched text with its leading line break. When this header is the
    // last one, no '\r' follows within the head, the count goes negative and mid takes the rest.
    if (at >= 0) length = lower.mid(at + 17, lower.indexOf('\r', at + 2) - at - 17).trimmed().toLongLong();
    const qsizetype end = head + 4 + qsizetype(length);
    return bytes.size() >= end ? end : -1;
}
}

RedirectTrap::RedirectTrap(bool tls, int status) : tls_(tls), status_(status)
{
    reply_ = jsonReply("{}");
    listen(origin_, true);
    listen(elsewhere_, false);
}

RedirectTrap::~RedirectTrap()
{
    // The list holds QPointers because a socket may be deleted before the trap; such an entry
    // reads as null and is skipped.
    for (Peer* p : {&origin_, &elsewhere_})
        for (const auto& s : p->sockets)
            if (s) s->abort();
}

QByteArray RedirectTrap::jsonReply(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

QString RedirectTrap::originUrl(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls_ ? "https" : "http").arg(origin_.server->serverPort()).arg(path);
}

QString RedirectTrap::elsewhereUrl(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls_ ? "https" : "http").arg(elsewhere_.server->serverPort()).arg(path);
}

void RedirectTrap::listen(Peer& peer, bool redirects)
{
    peer.server = makeServer(tls_);
    // No port is given, so the system picks a free one; the URL methods ask the server for it
    // afterwards.
    peer.server->listen(QHostAddress::LocalHost);
    QTcpServer* server = peer.server.get();
    // With TLS this signal comes once the handshake has put the socket in the queue. The lambda
    // keeps a reference to the peer, which must stay at its address.
    QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, [this, &peer, server, redirects] {
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            peer.sockets << socket;
            auto pending = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, &peer, socket, pending, redirects] {
                const QByteArray bytes = socket->readAll();
                // Logged before the completeness check, so even a partial request shows up in what
                // was received.
                peer.received += bytes;
                *pending += bytes;
                const qsizetype end = requestEnd(*pending);
                if (end < 0) return;
                const QByteArray request = pending->left(end);
                // The origin keeps its connection open, so the answered request is removed before
                // a later one arrives in the same buffer.
                pending->remove(0, end);
                if (!redirects) {
                    socket->write(reply_);
                    socket->disconnectFromHost();
                    return;
                }
                // The same path at the other origin.
                const QByteArray target = request.mid(request.indexOf(' ') + 1, request.indexOf(" HTTP/") - request.indexOf(' ') - 1);
                // From "GET /v1/x?k=1 HTTP/1.1" the target is "/v1/x?k=1" and the path "/v1/x";
                // the request's own query is dropped, and just the configured one is added.
                QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
                QByteArray location = elsewhereUrl(QString::fromLatin1(path)).toLatin1();
                if (!query_.isEmpty()) location += '?' + query_;
                socket->write("HTTP/1.1 " + QByteArray::number(status_) + " Moved\r\nLocation: " + location
                              + "\r\nContent-Length: 0\r\n\r\n");
            });
        }
    });
}

TrustTestAuthority::TrustTestAuthority()
{
    // `saved` is filled before this body runs, so the destructor can restore it. The default is
    // shared by the whole process: nested objects must end in reverse order.
    QSslConfiguration config = saved;
    config.addCaCertificates(QSslCertificate::fromPath(QStringLiteral(KIVEL_TEST_DATA_DIR "/tls/test-ca.pem")));
    QSslConfiguration::setDefaultConfiguration(config);
}

TrustTestAuthority::~TrustTestAuthority() { QSslConfiguration::setDefaultConfiguration(saved); }
