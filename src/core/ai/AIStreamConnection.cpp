#include "core/ai/AIStreamConnection.h"

#include "core/l10n/Tx.h"

#include <QLocale>
#include <QSslSocket>
#include <QTcpSocket>
#include <utility>

namespace {
bool isHttps(const QUrl& url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }

// Headers the exchange itself decides: framing, encoding and the connection's life.
// Configured and imported headers are written into the request as they are: a line break or a
// NUL in one would end it and start a header (or a request) of someone else's choosing.
bool headerFieldSafe(const QByteArray& name, const QByteArray& value)
{
    if (name.isEmpty()) return false;
    for (char c : name)
        if (c <= ' ' || c == ':' || c == 0x7f) return false;
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

bool ownHeader(const QByteArray& name)
{
    for (const char* own : {"Host", "Content-Length", "Transfer-Encoding", "Accept-Encoding", "Connection", "Keep-Alive", "TE", "Upgrade"})
        if (name.compare(own, Qt::CaseInsensitive) == 0) return true;
    return false;
}
}

AIStreamConnection::AIStreamConnection(AIHttpRequest request, AIHttpTimeouts timeouts, HttpResponseLimits limits)
    : request_(std::move(request)), timeouts_(timeouts), parser_(limits)
{
    parser_.setHeadRequest(request_.method == "HEAD");
    connectTimer_.setSingleShot(true);
    headTimer_.setSingleShot(true);
    idleTimer_.setSingleShot(true);
    pauseTimer_.setSingleShot(true);
    pauseTimer_.setTimerType(Qt::PreciseTimer);
    connect(&pauseTimer_, &QTimer::timeout, this, &AIStreamConnection::readAvailable);
    connect(&connectTimer_, &QTimer::timeout, this, [this] { abort(Cut::ConnectTimeout); });
    // A peer that trickles its head (or sends interim replies for ever) holds no request
    // longer than this; the body may pause as long as the silence allows.
    connect(&headTimer_, &QTimer::timeout, this, [this] { abort(Cut::HeadTimeout); });
    // Each sign only notes its time; when the timer runs out it waits again for what is left
    // of the silence since the last one.
    connect(&idleTimer_, &QTimer::timeout, this, [this] {
        const qint64 quiet = lastSign_.elapsed();
        if (quiet < timeouts_.inactivityMs) {
            idleTimer_.start(int(timeouts_.inactivityMs - quiet));
            return;
        }
        abort(Cut::Inactivity);
    });
}

AIStreamConnection::~AIStreamConnection()
{
    waiting_ = {};
    if (socket_) socket_->abort();
}

QByteArray AIStreamConnection::requestBytes() const
{
    const QUrl& url = request_.url;
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty()) target = "/";
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    const int defaultPort = isHttps(url) ? 443 : 80;
    if (url.port(defaultPort) != defaultPort) host += ':' + QByteArray::number(url.port());

    QByteArray out;
    out.reserve(512 + request_.body.size());
    out += request_.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool contentType = false, userAgent = false, language = false;
    for (const auto& [name, value] : request_.headers) {
        if (ownHeader(name)) continue;
        contentType |= name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        userAgent |= name.compare("User-Agent", Qt::CaseInsensitive) == 0;
        language |= name.compare("Accept-Language", Qt::CaseInsensitive) == 0;
        out += name + ": " + value + "\r\n";
    }
    // What QNetworkAccessManager adds to the same request, so a provider sees no difference.
    const bool sendsBody = !request_.body.isEmpty() || request_.method == "POST" || request_.method == "PUT" || request_.method == "PATCH";
    if (sendsBody && !contentType && request_.method == "POST") out += "Content-Type: application/x-www-form-urlencoded\r\n";
    if (!language) {
        // The manager's choice: the system's language, then anything.
        QString locale = QLocale::system().name();
        locale.replace(QLatin1Char('_'), QLatin1Char('-'));
        const QByteArray accept = locale == QLatin1String("C") ? QByteArray("en,*")
                                  : locale.startsWith(QLatin1String("en-")) ? locale.toLatin1() + ",*"
                                                                            : locale.toLatin1() + ",en,*";
        out += "Accept-Language: " + accept + "\r\n";
    }
    if (!userAgent) out += "User-Agent: Mozilla/5.0\r\n";
    out += compressed_ ? "Accept-Encoding: gzip, deflate\r\n" : "Accept-Encoding: identity\r\n";
    out += "Connection: close\r\n";
    if (sendsBody) out += "Content-Length: " + QByteArray::number(request_.body.size()) + "\r\n";
    out += "\r\n";
    out += request_.body;
    return out;
}

void AIStreamConnection::setAcceptsCompressed(bool accepts)
{
    compressed_ = accepts;
    parser_.setDecodesContent(accepts);
}

void AIStreamConnection::start()
{
    const bool tls = isHttps(request_.url);
    QTcpSocket* socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
    socket_ = socket;
    connect(socket, &QTcpSocket::readyRead, this, &AIStreamConnection::readAvailable);
    connect(socket, &QTcpSocket::disconnected, this, &AIStreamConnection::peerClosed);
    connect(socket, &QTcpSocket::errorOccurred, this, &AIStreamConnection::socketFailed);
    connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 n) {
        toWrite_ -= n;
        if (toWrite_ <= 0) alive();
    });
    const quint16 port = quint16(request_.url.port(tls ? 443 : 80));
    const QString host = request_.url.host();
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(socket);
        // Buffered, but no further ahead than this.
        ssl->setReadBufferSize(kReadBytes * 4);
        QSslConfiguration config = ssl->sslConfiguration();
        config.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
        ssl->setSslConfiguration(config);
        // Qt's default configuration: the system's certificate authorities, the peer verified
        // against the host name. Errors are never ignored: they fail the handshake.
        connect(ssl, &QSslSocket::encrypted, this, [this] {
            alive();
            sendRequest();
        });
        ssl->connectToHostEncrypted(host, port);
    } else {
        connect(socket, &QTcpSocket::connected, this, &AIStreamConnection::sendRequest);
        // Unbuffered: Qt reads nothing on its own and stops watching the socket once it has
        // said there is data, until we read; so a pause between reads lets the pieces that
        // come meanwhile wait in the kernel and arrive with one read.
        unbuffered_ = true;
        socket->connectToHost(host, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
    connectTimer_.start(timeouts_.connectMs);
}

void AIStreamConnection::sendRequest()
{
    if (!socket_ || finished_) return;
    for (const auto& [name, value] : request_.headers) {
        if (headerFieldSafe(name, value)) continue;
        finish(tx("Invalid request header: ", "请求头无效: ") + QString::fromLatin1(name.left(64).toPercentEncoding()));
        return;
    }
    const QByteArray bytes = requestBytes();
    toWrite_ = bytes.size();
    socket_->write(bytes);
    // Unbuffered, what the kernel took at once is on the wire without a signal; only the
    // rest is signalled as it goes.
    if (unbuffered_ && socket_) {
        toWrite_ = socket_->bytesToWrite();
        if (toWrite_ == 0) alive();
    }
}

void AIStreamConnection::alive()
{
    lastSign_.start();
    if (idleTimer_.isActive()) return;
    connectTimer_.stop();
    idleTimer_.start(timeouts_.inactivityMs);
    if (!parser_.headersKnown()) headTimer_.start(timeouts_.connectMs);
}

QByteArray AIStreamConnection::takeBody()
{
    QByteArray body = parser_.takeBody();
    if (held_ && !finished_) {
        held_ = false;
        if (!pauseTimer_.isActive()) pauseTimer_.start(0);
    }
    return body;
}

void AIStreamConnection::readAvailable()
{
    if (!socket_ || finished_ || pauseTimer_.isActive() || held_) return;
    if (parser_.bodyAvailable() >= kHeldBodyBytes) {
        held_ = true;
        return;
    }
    reading_ = true;
    const QByteArray bytes = socket_->isOpen() ? socket_->read(kReadBytes) : QByteArray();
    reading_ = false;
    // An unbuffered read that meets the end of the stream closes the socket without a signal.
    const bool ended = peerGone_ || (unbuffered_ && socket_->state() == QAbstractSocket::UnconnectedState);
    if (!bytes.isEmpty()) {
        alive();
        parser_.feed(bytes);
        if (parser_.headersKnown()) headTimer_.stop();
        switch (parser_.state()) {
        case HttpResponseParser::State::Done:
            finish(QString());
            return;
        case HttpResponseParser::State::Failed:
            finish(parser_.error());
            return;
        default:
            break;
        }
    }
    // A full piece: more is waiting, taken at the next turn of the event loop (a buffered
    // socket says nothing more of what it already holds).
    const bool more = bytes.size() == kReadBytes || (!unbuffered_ && !bytes.isEmpty() && socket_->bytesAvailable() > 0);
    if (more) {
        pauseTimer_.start(0);
        wake();
        return;
    }
    if (ended) {
        endOfStream();
        return;
    }
    // A body arriving in many small pieces is read at most about sixty times a second,
    // whatever came in between at once: one wake-up for many pieces rather than one each, and
    // no more delay than one frame of a screen, which shows a reply less often still. The head
    // is read at once, so the status is known without waiting.
    if (unbuffered_ && !bytes.isEmpty() && parser_.state() == HttpResponseParser::State::Body) pauseTimer_.start(kReadPauseMs);
    if (!bytes.isEmpty()) wake();
}

void AIStreamConnection::peerClosed()
{
    if (finished_) return;
    peerGone_ = true;
    // What the socket still holds is read first, at the reader's pace.
    if (reading_ || pauseTimer_.isActive() || held_) return;
    readAvailable();
}

void AIStreamConnection::endOfStream()
{
    if (finished_) return;
    parser_.finish();
    finish(parser_.state() == HttpResponseParser::State::Done ? QString() : parser_.error());
}

void AIStreamConnection::socketFailed()
{
    if (finished_ || !socket_) return;
    const QAbstractSocket::SocketError e = socket_->error();
    if (e == QAbstractSocket::RemoteHostClosedError) {
        peerClosed();
        return;
    }
    // The texts QNetworkAccessManager gives for the same failures.
    QString why;
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
        why = tx("Connection refused", "连接被拒绝");
        break;
    case QAbstractSocket::HostNotFoundError:
        why = tx("Host %1 not found", "找不到主机 %1").arg(request_.url.host());
        break;
    case QAbstractSocket::SslHandshakeFailedError:
        why = tx("SSL handshake failed: %1", "SSL 握手失败：%1").arg(socket_->errorString());
        break;
    default:
        why = socket_->errorString();
    }
    finish(why);
}

void AIStreamConnection::finish(QString error)
{
    if (finished_) return;
    finished_ = true;
    error_ = std::move(error);
    connectTimer_.stop();
    headTimer_.stop();
    idleTimer_.stop();
    pauseTimer_.stop();
    // One exchange per connection: whatever else the peer sends is not ours to read.
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    wake();
}

void AIStreamConnection::abort(Cut why)
{
    if (finished_) return;
    cut_ = why;
    finish(QStringLiteral("cut"));
}

void AIStreamConnection::drop()
{
    waiting_ = {};
    if (finished_) return;
    cut_ = Cut::Closed;
    finish(QStringLiteral("cut"));
}

void AIStreamConnection::wake()
{
    if (auto waiting = std::exchange(waiting_, {})) waiting.resume();
}
