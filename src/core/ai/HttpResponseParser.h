#pragma once
// The reading half of an HTTP/1.1 exchange, without a socket: the status line and headers, then
// the body as its framing says (chunked, a Content-Length, or until the peer closes), with
// caps on the head and the body. Bytes go in as they arrive, split anywhere; the decoded body
// comes out in the same order.
#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

struct HttpResponseLimits {
    qsizetype maxHeadBytes = 64 * 1024;              // status line, headers, and again the trailers
    qint64 maxBodyBytes = qint64(256) * 1024 * 1024; // decoded body
};

class HttpResponseParser {
public:
    enum class State { Head, Body, Done, Failed };

    using Limits = HttpResponseLimits;

    explicit HttpResponseParser(Limits limits = Limits());

    // A reply to HEAD carries no body whatever its headers say.
    void setHeadRequest(bool head) { headRequest_ = head; }

    // Takes the next bytes off the wire. Stops taking them once done or failed.
    void feed(const char* data, qsizetype size);
    void feed(const QByteArray& bytes) { feed(bytes.constData(), bytes.size()); }
    // The peer closed the connection: the end of a body that runs until then, a failure anywhere else.
    void finish();

    State state() const { return state_; }
    bool headersKnown() const { return headComplete_; }
    int status() const { return status_; }
    // The first value of a header, case-insensitive; empty when absent.
    QByteArray header(const QByteArray& name) const;
    const QList<std::pair<QByteArray, QByteArray>>& headers() const { return headers_; }
    // The body decoded so far and not yet taken.
    QByteArray takeBody() { return std::exchange(body_, QByteArray()); }
    qsizetype bodyAvailable() const { return body_.size(); }
    // Why the reply was refused, once failed.
    QString error() const { return error_; }

private:
    enum class Framing { Length, Chunked, UntilClose, None };
    enum class ChunkPart { Size, Data, DataEnd, Trailers };

    void fail(QString why);
    bool takeLine(const char*& p, const char* end, QByteArray* line, qsizetype cap);
    bool parseStatusLine(const QByteArray& line);
    bool parseHeaderLine(const QByteArray& line);
    bool startBody();
    void feedChunked(const char*& p, const char* end);
    bool appendBody(const char* data, qsizetype size);

    Limits limits_;
    bool headRequest_ = false;
    State state_ = State::Head;
    int status_ = 0;
    bool statusSeen_ = false;
    bool headComplete_ = false;
    QList<std::pair<QByteArray, QByteArray>> headers_;
    QByteArray line_;       // an unfinished line
    qsizetype headBytes_ = 0;
    Framing framing_ = Framing::None;
    qint64 remaining_ = 0;  // of the Content-Length, or of the current chunk
    ChunkPart chunkPart_ = ChunkPart::Size;
    qint64 bodyBytes_ = 0;
    QByteArray body_;
    QString error_;
};
