#pragma once
// The reading half of an HTTP/1.1 exchange, without a socket: the status line and headers, then
// the body as its framing says (chunked, a Content-Length, or until the peer closes), with
// caps on the head and the body. Bytes go in as they arrive, split anywhere; the decoded body
// comes out in the same order. A reply is Done only when it came whole: its length reached,
// its last chunk and trailers read, and a compressed body's stream ended.
#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <utility>

struct HttpResponseLimits {
    qsizetype maxHeadBytes = 64 * 1024;              // status line, headers, and again the trailers
    qint64 maxBodyBytes = qint64(256) * 1024 * 1024; // decoded body
    // Of a reply whose status is 300 or more, only this much (its start carries the server's
    // message); negative: the same cap as above.
    qint64 maxRefusalBodyBytes = -1;
    // An answer that declares a length past the cap is refused on its head, unless its start
    // is wanted (read up to the cap, then cut).
    bool refusesDeclaredPastCap = true;
};

class HttpResponseParser {
public:
    enum class State { Head, Body, Done, Failed };

    using Limits = HttpResponseLimits;

    explicit HttpResponseParser(Limits limits = Limits());
    ~HttpResponseParser();
    HttpResponseParser(HttpResponseParser&&) noexcept;
    HttpResponseParser& operator=(HttpResponseParser&&) noexcept;

    // A reply to HEAD carries no body whatever its headers say.
    void setHeadRequest(bool head) { headRequest_ = head; }
    // Asked for with "Accept-Encoding: gzip, deflate": a body in either coding is expanded, the
    // caps holding for what it expands to; without this any content coding is refused.
    void setDecodesContent(bool decodes) { decodes_ = decodes; }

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
    // Failed because the body passed its cap, or declared a length past it; what came up to the
    // cap is in the body.
    bool tooLarge() const { return tooLarge_; }
    // The cap of this reply's body, once its status is known.
    qint64 bodyCap() const;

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
    // Body bytes as the framing hands them on: expanded first when the body is compressed.
    bool takeWireBody(const char* data, qsizetype size);
    // The framing has ended: Done, unless a compressed body's stream has not.
    void framingEnded();
    struct Decoder;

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
    bool tooLarge_ = false;
    bool decodes_ = false;
    std::unique_ptr<Decoder> decoder_;
};
