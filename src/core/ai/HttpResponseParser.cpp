#include "core/ai/HttpResponseParser.h"

#include "core/l10n/Tx.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace {
// Optional whitespace of HTTP: spaces and tabs.
QByteArray trimmedOws(const QByteArray& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.mid(b, e - b);
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isTokenChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || std::strchr("!#$%&'*+-.^_`|~", c);
}

QString tooLargeText(qint64 cap)
{
    const QString size = cap >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(cap / (1024 * 1024)) : QStringLiteral("%1 B").arg(cap);
    return tx("The reply is larger than %1", "回复超过 %1").arg(size);
}

QString malformed(const QString& what)
{
    return tx("Malformed reply from the server: %1", "服务器的回复格式有误：%1").arg(what);
}

QString closedEarly() { return tx("The connection closed before the reply was complete", "回复未完成时连接已关闭"); }
}

// A compressed body being expanded: gzip (its members one after another) or deflate, which
// servers send with its zlib wrapper or, against the standard, without.
struct HttpResponseParser::Decoder {
    bool gzip = true;
    z_stream z{};
    bool started = false;
    bool ended = false;    // the stream (its last member so far) is complete
    bool trailing = false; // what follows the stream is no member of it
    QByteArray next;       // the first bytes of deflate, or of what follows a gzip member, until they can be told
    ~Decoder()
    {
        if (started) inflateEnd(&z);
    }
};

HttpResponseParser::HttpResponseParser(Limits limits) : limits_(limits) {}
HttpResponseParser::~HttpResponseParser() = default;
HttpResponseParser::HttpResponseParser(HttpResponseParser&&) noexcept = default;
HttpResponseParser& HttpResponseParser::operator=(HttpResponseParser&&) noexcept = default;

qint64 HttpResponseParser::bodyCap() const
{
    return status_ >= 300 && limits_.maxRefusalBodyBytes >= 0 ? limits_.maxRefusalBodyBytes : limits_.maxBodyBytes;
}

QByteArray HttpResponseParser::header(const QByteArray& name) const
{
    for (const auto& [n, v] : headers_)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return QByteArray();
}

void HttpResponseParser::fail(QString why)
{
    if (state_ == State::Failed || state_ == State::Done) return;
    state_ = State::Failed;
    error_ = std::move(why);
}

// One line (its CR LF or bare LF dropped) once whole; false while it is still coming. `cap`
// bounds what the lines of this part may take together.
bool HttpResponseParser::takeLine(const char*& p, const char* end, QByteArray* line, qsizetype cap)
{
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const qsizetype take = (nl ? nl + 1 : end) - p;
    if (headBytes_ + take > cap) {
        fail(malformed(tx("its header lines are longer than %1 bytes", "头部超过 %1 字节").arg(cap)));
        return false;
    }
    headBytes_ += take;
    line_.append(p, nl ? nl - p : take);
    p += take;
    if (!nl) return false;
    if (line_.endsWith('\r')) line_.chop(1);
    *line = std::exchange(line_, QByteArray());
    return true;
}

bool HttpResponseParser::parseStatusLine(const QByteArray& line)
{
    // HTTP/1.x SP 3DIGIT [SP reason]
    const bool shaped = line.size() >= 12 && line.startsWith("HTTP/1.") && line[7] >= '0' && line[7] <= '9' && line[8] == ' '
                        && std::all_of(line.begin() + 9, line.begin() + 12, [](char c) { return c >= '0' && c <= '9'; })
                        && (line.size() == 12 || line[12] == ' ');
    if (!shaped) {
        fail(malformed(tx("the status line is \"%1\"", "状态行为“%1”").arg(QString::fromLatin1(line.left(80)))));
        return false;
    }
    status_ = line.mid(9, 3).toInt();
    if (status_ < 100) {
        fail(malformed(tx("the status line is \"%1\"", "状态行为“%1”").arg(QString::fromLatin1(line.left(80)))));
        return false;
    }
    statusSeen_ = true;
    return true;
}

bool HttpResponseParser::parseHeaderLine(const QByteArray& line)
{
    if (line.startsWith(' ') || line.startsWith('\t')) {
        // An old folded line continues the header before it.
        if (headers_.isEmpty()) {
            fail(malformed(tx("a header line starts with a space", "头部行以空格开头")));
            return false;
        }
        headers_.last().second = trimmedOws(headers_.last().second + ' ' + trimmedOws(line));
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || !std::all_of(line.begin(), line.begin() + colon, isTokenChar)) {
        fail(malformed(tx("the header line \"%1\"", "头部行“%1”").arg(QString::fromLatin1(line.left(80)))));
        return false;
    }
    headers_.append({line.left(colon), trimmedOws(line.mid(colon + 1))});
    return true;
}

bool HttpResponseParser::startBody()
{
    headComplete_ = true;
    // A reply to HEAD, "no content" and "not modified" end with their headers.
    if (headRequest_ || status_ == 204 || status_ == 304) {
        state_ = State::Done;
        return false;
    }
    QList<QByteArray> codings, lengths, contentCodings;
    for (const auto& [n, v] : headers_) {
        QList<QByteArray>* into = n.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0 ? &codings
                                  : n.compare("Content-Length", Qt::CaseInsensitive) == 0 ? &lengths
                                  : n.compare("Content-Encoding", Qt::CaseInsensitive) == 0 ? &contentCodings
                                                                                           : nullptr;
        if (!into) continue;
        for (const QByteArray& part : v.split(',')) {
            const QByteArray t = trimmedOws(part).toLower();
            if (!t.isEmpty() && t != "identity") *into << t;
        }
    }
    // What was not asked for is refused, never handed on as if it were the body.
    if (decodes_ && contentCodings.size() == 1
        && (contentCodings[0] == "gzip" || contentCodings[0] == "x-gzip" || contentCodings[0] == "deflate")) {
        decoder_ = std::make_unique<Decoder>();
        decoder_->gzip = contentCodings[0] != "deflate";
    } else if (!contentCodings.isEmpty()) {
        fail(tx("The reply uses an encoding the stream cannot read: %1", "回复使用了无法读取的编码：%1")
                 .arg(QString::fromLatin1(contentCodings.join(", "))));
        return false;
    }
    if (!codings.isEmpty()) {
        if (codings != QList<QByteArray>{"chunked"}) {
            fail(tx("The reply uses an encoding the stream cannot read: %1", "回复使用了无法读取的编码：%1")
                     .arg(QString::fromLatin1(codings.join(", "))));
            return false;
        }
        framing_ = Framing::Chunked;
        chunkPart_ = ChunkPart::Size;
        headBytes_ = 0;
        state_ = State::Body;
        return true;
    }
    if (!lengths.isEmpty()) {
        const QByteArray first = lengths.first();
        const bool digits = first.size() <= 18 && std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::any_of(lengths.begin(), lengths.end(), [&](const QByteArray& l) { return l != first; })) {
            fail(malformed(tx("its Content-Length is \"%1\"", "Content-Length 为“%1”").arg(QString::fromLatin1(lengths.join(", ").left(80)))));
            return false;
        }
        remaining_ = first.toLongLong();
        // An answer declared larger than the cap is refused at once; a refusal is read up to the
        // cap, since its start holds the provider's message. A compressed body's length is not
        // what it expands to: that is held to the cap as it comes.
        if (remaining_ > bodyCap() && status_ < 300 && !decoder_ && limits_.refusesDeclaredPastCap) {
            tooLarge_ = true;
            fail(tooLargeText(bodyCap()));
            return false;
        }
        framing_ = Framing::Length;
        state_ = State::Body;
        if (remaining_ == 0) framingEnded();
        return state_ == State::Body;
    }
    framing_ = Framing::UntilClose;
    state_ = State::Body;
    return true;
}

bool HttpResponseParser::appendBody(const char* data, qsizetype size)
{
    // Up to the cap the bytes are handed on, whatever the cuts of the wire were.
    const qint64 cap = bodyCap();
    const qint64 room = cap - bodyBytes_;
    if (size > room) {
        body_.append(data, qsizetype(room));
        bodyBytes_ = cap;
        tooLarge_ = true;
        fail(tooLargeText(cap));
        return false;
    }
    bodyBytes_ += size;
    body_.append(data, size);
    return true;
}

bool HttpResponseParser::takeWireBody(const char* data, qsizetype size)
{
    if (!decoder_) return appendBody(data, size);
    Decoder& d = *decoder_;
    QByteArray held;
    if (d.ended) {
        // Further gzip members continue the body; bytes after the stream that start none are no
        // part of it (browsers drop them too).
        if (!d.gzip || d.trailing) return true;
        d.next.append(data, size);
        if (d.next.size() < 2) return true;
        if (uchar(d.next[0]) != 0x1f || uchar(d.next[1]) != 0x8b) {
            d.trailing = true;
            d.next.clear();
            return true;
        }
        inflateReset(&d.z);
        d.ended = false;
        held = std::exchange(d.next, QByteArray());
        data = held.constData();
        size = held.size();
    }
    if (!d.started) {
        int windowBits = 15 + 16;
        if (!d.gzip) {
            // A zlib wrapper starts with two bytes that say so; anything else is bare deflate.
            d.next.append(data, size);
            if (d.next.size() < 2) return true;
            const auto cmf = uchar(d.next[0]), flg = uchar(d.next[1]);
            const bool wrapped = (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
            windowBits = wrapped ? 15 : -15;
            held = std::exchange(d.next, QByteArray());
            data = held.constData();
            size = held.size();
        }
        if (inflateInit2(&d.z, windowBits) != Z_OK) {
            fail(malformed(tx("its compressed body cannot be read", "其压缩内容无法读取")));
            return false;
        }
        d.started = true;
    }
    auto* in = reinterpret_cast<const Bytef*>(data);
    qsizetype left = size;
    char out[64 * 1024];
    bool outputFull = false;
    while (left > 0 || outputFull) {
        const qsizetype offered = std::min<qsizetype>(left, 1 << 30);
        d.z.next_in = const_cast<Bytef*>(in);
        d.z.avail_in = uInt(offered);
        d.z.next_out = reinterpret_cast<Bytef*>(out);
        d.z.avail_out = sizeof out;
        const int rc = inflate(&d.z, Z_NO_FLUSH);
        const qsizetype consumed = offered - qsizetype(d.z.avail_in);
        in += consumed;
        left -= consumed;
        const qsizetype produced = qsizetype(sizeof out - d.z.avail_out);
        outputFull = d.z.avail_out == 0;
        if (produced > 0 && !appendBody(out, produced)) return false;
        if (rc == Z_STREAM_END) {
            d.ended = true;
            return left == 0 || takeWireBody(reinterpret_cast<const char*>(in), left);
        }
        if (rc == Z_OK) continue;
        if (rc == Z_BUF_ERROR && !outputFull) return true; // wants more input
        fail(malformed(tx("its compressed body cannot be read", "其压缩内容无法读取")));
        return false;
    }
    return true;
}

void HttpResponseParser::framingEnded()
{
    // An empty body needs no stream; one that began must have ended.
    if (decoder_ && (decoder_->started || !decoder_->next.isEmpty()) && !decoder_->ended) {
        fail(tx("The reply's compressed data is incomplete", "回复的压缩数据不完整"));
        return;
    }
    state_ = State::Done;
}

void HttpResponseParser::feedChunked(const char*& p, const char* end)
{
    while (state_ == State::Body && p < end) {
        QByteArray line;
        switch (chunkPart_) {
        case ChunkPart::Size: {
            if (!takeLine(p, end, &line, 1024)) return;
            headBytes_ = 0;
            qsizetype i = 0;
            qint64 size = 0;
            for (; i < line.size() && hexValue(line[i]) >= 0; ++i) {
                if (i >= 15) {
                    fail(malformed(tx("a chunk size is too large", "分块大小过大")));
                    return;
                }
                size = size * 16 + hexValue(line[i]);
            }
            qsizetype rest = i;
            while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t')) ++rest;
            // Extensions after ";" are allowed and mean nothing to us.
            if (i == 0 || (rest < line.size() && line[rest] != ';')) {
                fail(malformed(tx("the chunk size line \"%1\"", "分块大小行“%1”").arg(QString::fromLatin1(line.left(80)))));
                return;
            }
            if (size == 0) {
                chunkPart_ = ChunkPart::Trailers;
            } else {
                remaining_ = size;
                chunkPart_ = ChunkPart::Data;
            }
            break;
        }
        case ChunkPart::Data: {
            const qsizetype take = qsizetype(std::min<qint64>(remaining_, end - p));
            if (!takeWireBody(p, take)) return;
            p += take;
            remaining_ -= take;
            if (remaining_ == 0) chunkPart_ = ChunkPart::DataEnd;
            break;
        }
        case ChunkPart::DataEnd:
            if (!takeLine(p, end, &line, 1024)) return;
            headBytes_ = 0;
            if (!line.isEmpty()) {
                fail(malformed(tx("a chunk is longer than its size", "分块长于其声明的大小")));
                return;
            }
            chunkPart_ = ChunkPart::Size;
            break;
        case ChunkPart::Trailers:
            // Trailer fields carry nothing we use; their lines end with an empty one.
            if (!takeLine(p, end, &line, limits_.maxHeadBytes)) return;
            if (line.isEmpty()) framingEnded();
            break;
        }
    }
}

void HttpResponseParser::feed(const char* data, qsizetype size)
{
    const char* p = data;
    const char* end = data + size;
    while (p < end && (state_ == State::Head || state_ == State::Body)) {
        if (state_ == State::Head) {
            QByteArray line;
            if (!takeLine(p, end, &line, limits_.maxHeadBytes)) return;
            if (!statusSeen_) {
                if (!parseStatusLine(line)) return;
                continue;
            }
            if (!line.isEmpty()) {
                if (!parseHeaderLine(line)) return;
                continue;
            }
            if (status_ < 200) {
                if (status_ == 101) {
                    fail(malformed(tx("it switches protocols unasked", "未经请求切换了协议")));
                    return;
                }
                // An interim reply ("100 Continue"): the real one follows.
                statusSeen_ = false;
                status_ = 0;
                headers_.clear();
                headBytes_ = 0;
                continue;
            }
            if (!startBody()) return;
            continue;
        }
        switch (framing_) {
        case Framing::Chunked:
            feedChunked(p, end);
            break;
        case Framing::Length: {
            const qsizetype take = qsizetype(std::min<qint64>(remaining_, end - p));
            if (!takeWireBody(p, take)) return;
            p += take;
            remaining_ -= take;
            if (remaining_ == 0) framingEnded();
            break;
        }
        case Framing::UntilClose:
            if (!takeWireBody(p, end - p)) return;
            p = end;
            break;
        case Framing::None:
            state_ = State::Done;
            break;
        }
    }
}

void HttpResponseParser::finish()
{
    if (state_ == State::Body && framing_ == Framing::UntilClose) {
        // The close ends such a body, and a compressed one only where its stream ended.
        if (decoder_ && (decoder_->started || !decoder_->next.isEmpty()) && !decoder_->ended) {
            fail(closedEarly());
            return;
        }
        state_ = State::Done;
        return;
    }
    if (state_ == State::Head && !statusSeen_ && headBytes_ == 0) {
        fail(tx("Connection closed", "连接已关闭"));
        return;
    }
    fail(closedEarly());
}
