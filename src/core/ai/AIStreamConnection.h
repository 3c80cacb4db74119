#pragma once
// One HTTP/1.1 exchange for a streamed reply, read on the UI thread straight off the socket
// (TLS for https with Qt's default checks). QNetworkAccessManager reads on a thread of its own
// and hands every piece over to the UI thread; a reply of thousands of one-character pieces
// paid that hop for each one, several times what the bytes cost. Time-outs as the client's:
// a connect phase until the request is on the wire, a deadline of the same length for the
// status line and headers, then only silence counts. Bytes are taken off the socket in bounded
// pieces and no faster than the reader takes the body: what the peer sends beyond that waits in
// the kernel (or, for TLS, in a bounded socket buffer), which slows the peer down.
#include "core/ai/AIHttpClient.h"
#include "core/ai/HttpResponseParser.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <coroutine>

class QTcpSocket;

class AIStreamConnection : public QObject {
    Q_OBJECT
public:
    // Why an exchange was cut off by us rather than by the peer.
    enum class Cut { None, ConnectTimeout, HeadTimeout, Inactivity, Closed };

    AIStreamConnection(AIHttpRequest request, AIHttpTimeouts timeouts, HttpResponseLimits limits = HttpResponseLimits());
    ~AIStreamConnection() override;

    const AIHttpRequest& request() const { return request_; }
    // Before start: asks for a gzip or deflate body and expands it (a whole reply, where the
    // bytes saved count; a stream asks for none, so each event comes as soon as it is sent).
    void setAcceptsCompressed(bool accepts);
    void start();

    bool headersKnown() const { return parser_.headersKnown(); }
    bool isFinished() const { return finished_; }
    int status() const { return parser_.headersKnown() ? parser_.status() : 0; }
    QByteArray header(const QByteArray& name) const { return parser_.header(name); }
    const QList<std::pair<QByteArray, QByteArray>>& headers() const { return parser_.headers(); }
    AIHttpTimeouts timeouts() const { return timeouts_; }
    qsizetype bodyAvailable() const { return parser_.bodyAvailable(); }
    QByteArray takeBody();
    // Once finished: why the reply stopped short (unmasked), "" when it came whole.
    QString error() const { return error_; }
    Cut cut() const { return cut_; }
    // Once finished: the body passed its cap (what came up to the cap was handed on).
    bool tooLarge() const { return parser_.tooLarge(); }
    // The cap of this reply's body, once its status is known.
    qint64 bodyCap() const { return parser_.bodyCap(); }

    // Ends the exchange with `why`; a waiting reader is woken.
    void abort(Cut why);
    // Ends it without waking anyone: its reader is going away.
    void drop();

    // Resumes the one coroutine waiting on it at the next sign: body bytes, the headers, the end.
    auto next()
    {
        struct Awaiter {
            AIStreamConnection* connection;
            bool await_ready() const noexcept { return connection->finished_; }
            void await_suspend(std::coroutine_handle<> h) noexcept { connection->waiting_ = h; }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
public:
    // The most taken off the socket at once, and the most body held for the reader before
    // reading stops until it takes some.
    static constexpr qint64 kReadBytes = 64 * 1024;
    static constexpr qsizetype kHeldBodyBytes = 1024 * 1024;

private:
    static constexpr int kReadPauseMs = 16;
    void sendRequest();
    void alive();
    void readAvailable();
    void peerClosed();
    void endOfStream();
    void socketFailed();
    void finish(QString error);
    void wake();
    QByteArray requestBytes() const;

    AIHttpRequest request_;
    AIHttpTimeouts timeouts_;
    HttpResponseParser parser_;
    QPointer<QTcpSocket> socket_;
    QTimer connectTimer_;
    QTimer headTimer_;
    QTimer idleTimer_;
    QTimer pauseTimer_; // between two reads of a body, or until the next turn of the event loop
    bool unbuffered_ = false;
    bool compressed_ = false;
    bool held_ = false;     // reading stopped until the reader takes the body
    bool peerGone_ = false; // the peer closed; what is left in the socket is still read
    bool reading_ = false;
    QElapsedTimer lastSign_;
    qint64 toWrite_ = 0;
    bool finished_ = false;
    Cut cut_ = Cut::None;
    QString error_;
    std::coroutine_handle<> waiting_;
};
