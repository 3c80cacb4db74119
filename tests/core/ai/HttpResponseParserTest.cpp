// The framing of a streamed reply, whatever the wire's cuts: every case is fed whole, cut in
// two at every place, and one byte at a time, and must read the same each way.
#include "core/ai/HttpResponseParser.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace {
using State = HttpResponseParser::State;

struct Outcome {
    State state;
    bool headersKnown;
    int status;
    QByteArray body;
    QString error;
    bool tooLarge;
};

// Feeds `wire` in the given pieces (taking the body between them, as the reader does), then
// the peer's close when `close`.
Outcome read(const QByteArray& wire, const std::vector<qsizetype>& cuts, bool close, HttpResponseParser::Limits limits,
             bool decodes = false)
{
    HttpResponseParser parser(limits);
    parser.setDecodesContent(decodes);
    QByteArray body;
    qsizetype at = 0;
    std::vector<qsizetype> ends = cuts;
    ends.push_back(wire.size());
    for (qsizetype end : ends) {
        parser.feed(wire.constData() + at, end - at);
        body += parser.takeBody();
        at = end;
    }
    if (close) parser.finish();
    body += parser.takeBody();
    return Outcome{parser.state(), parser.headersKnown(), parser.headersKnown() ? parser.status() : 0, body, parser.error(),
                   parser.tooLarge()};
}

std::string describe(const Outcome& o)
{
    return "state " + std::to_string(int(o.state)) + " status " + std::to_string(o.status) + " body '" + o.body.toStdString()
           + "' error '" + o.error.toStdString() + "'";
}

const QByteArray kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// `data` compressed: windowBits 15 + 16 gzip, 15 zlib's wrapper, -15 bare deflate.
QByteArray deflated(const QByteArray& data, int windowBits)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))) + 32, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray withLength(const QByteArray& coding, const QByteArray& body, int status = 200)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Encoding: " + coding + "\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray chunkedOf(const QByteArray& body, qsizetype piece)
{
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += piece)
        out += QByteArray::number(body.mid(at, piece).size(), 16) + "\r\n" + body.mid(at, piece) + "\r\n";
    return out + "0\r\n\r\n";
}
}

TEST(HttpResponseParser, EveryFramingReadsTheSameAtEveryCutAndRefusesWhatIsBroken)
{
    struct Case {
        const char* name;
        QByteArray wire;
        bool close;            // the peer closes after the bytes
        State state;
        int status;            // 0: the head never became known
        QByteArray body;
        const char* error;     // part of the failure text, "" when none
        qint64 bodyCap = qint64(1) << 30;
        qsizetype headCap = 64 * 1024;
    };
    // A head of exactly 64 bytes: the status line (25), this header line (7 + 28 + 2) and the
    // empty line (2).
    const QByteArray head64 = "HTTP/1.1 204 No Content\r\nX-Pad: " + QByteArray(28, 'p') + "\r\n\r\n";
    const QByteArray head65 = "HTTP/1.1 204 No Content\r\nX-Pad: " + QByteArray(29, 'p') + "\r\n\r\n";
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, State::Done, 200, "hello", ""},
        {"length, the peer's extra bytes ignored", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", false, State::Done, 200, "he", ""},
        {"length, zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, State::Done, 200, "", ""},
        {"length, cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", true, State::Failed, 200, "hello",
         "closed before the reply was complete"},
        {"length, repeated alike", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\ncontent-length: 3, 3\r\n\r\nabc", false, State::Done, 200, "abc", ""},
        {"length, two values", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", false, State::Failed, 200, "",
         "Content-Length"},
        {"length, not a number", "HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\nabc", false, State::Failed, 200, "", "Content-Length"},
        {"chunked", kChunkedHead + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", false, State::Done, 200, "hello world", ""},
        {"chunked, bare line feeds, upper-case size, extensions", kChunkedHead + "A;name=\"v;x\"\n0123456789\n1 ; ext\r\n!\r\n0;last\n\n",
         false, State::Done, 200, "0123456789!", ""},
        {"chunked, trailers", kChunkedHead + "3\r\nabc\r\n0\r\nExpires: never\r\nX-Checksum: 1\r\n\r\n", false, State::Done, 200, "abc", ""},
        {"chunked wins over a length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         false, State::Done, 200, "abc", ""},
        {"chunked, closed mid-chunk", kChunkedHead + "5\r\nhel", true, State::Failed, 200, "hel", "closed before the reply was complete"},
        {"chunked, closed in a size line", kChunkedHead + "5\r\nhello\r\n1", true, State::Failed, 200, "hello", "closed before"},
        {"chunked, closed before the last chunk", kChunkedHead + "5\r\nhello\r\n", true, State::Failed, 200, "hello", "closed before"},
        {"chunked, closed in the trailers", kChunkedHead + "5\r\nhello\r\n0\r\nX: y\r\n", true, State::Failed, 200, "hello", "closed before"},
        {"chunked, a chunk longer than its size", kChunkedHead + "3\r\nhello\r\n0\r\n\r\n", false, State::Failed, 200, "hel", "longer than its size"},
        {"chunked, a size that is no number", kChunkedHead + "zz\r\nhello\r\n", false, State::Failed, 200, "", "chunk size line"},
        {"chunked, a size past 60 bits", kChunkedHead + "1000000000000000\r\nx", false, State::Failed, 200, "", "too large"},
        {"chunked, a size with trailing junk", kChunkedHead + "5 x\r\nhello\r\n0\r\n\r\n", false, State::Failed, 200, "", "chunk size line"},
        {"until close", "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: a\n\n", true, State::Done, 200, "data: a\n\n", ""},
        {"until close, still open", "HTTP/1.0 200 OK\r\n\r\nabc", false, State::Body, 200, "abc", ""},
        {"interim reply first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, State::Done, 200, "ok", ""},
        {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", false, State::Done, 204, "", ""},
        {"not modified, with a length and bytes after", "HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nContent-Length: 5\r\n\r\nhello",
         false, State::Done, 304, "", ""},
        {"a head of exactly its cap", head64, false, State::Done, 204, "", "", qint64(1) << 30, 64},
        {"a head one byte over its cap", head65, false, State::Failed, 0, "", "header lines are longer than 64 bytes", qint64(1) << 30, 64},
        {"a refusal with its JSON", "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 33\r\n\r\n"
                                    "{\"error\":{\"message\":\"bad key\"}}\r\n",
         false, State::Done, 401, "{\"error\":{\"message\":\"bad key\"}}\r\n", ""},
        {"a folded header", "HTTP/1.1 200 OK\r\nX-Long: one\r\n two\r\nContent-Length: 1\r\n\r\nz", false, State::Done, 200, "z", ""},
        {"status line of another protocol", "HTTX/1.1 200 OK\r\n\r\n", false, State::Failed, 0, "", "status line"},
        {"status line of HTTP/2", "HTTP/2 200\r\n\r\n", false, State::Failed, 0, "", "status line"},
        {"status of four digits", "HTTP/1.1 2000 OK\r\n\r\n", false, State::Failed, 0, "", "status line"},
        {"status below 100", "HTTP/1.1 099 Odd\r\n\r\n", false, State::Failed, 0, "", "status line"},
        {"a header line without a colon", "HTTP/1.1 200 OK\r\nContent-Length 5\r\n\r\nhello", false, State::Failed, 0, "", "header line"},
        {"a header name with a space", "HTTP/1.1 200 OK\r\nContent Length: 5\r\n\r\nhello", false, State::Failed, 0, "", "header line"},
        {"unasked protocol switch", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", false, State::Failed, 0, "", "switches protocols"},
        {"closed before anything", "", true, State::Failed, 0, "", "Connection closed"},
        {"closed in the headers", "HTTP/1.1 200 OK\r\nContent-Le", true, State::Failed, 0, "", "closed before the reply was complete"},
        {"compressed body", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", false, State::Failed, 200, "", "gzip"},
        {"compressed transfer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false, State::Failed, 200, "", "gzip, chunked"},
        {"identity is no encoding", "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: 1\r\n\r\nq", false, State::Done, 200, "q", ""},
        {"chunked body over the cap", kChunkedHead + "8\r\n12345678\r\n8\r\n12345678\r\n0\r\n\r\n", false, State::Failed, 200, "1234567812",
         "larger than 10 B", 10},
        {"declared length over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n12345678901", false, State::Failed, 200, "",
         "larger than 10 B", 10},
        {"a refusal's declared length over the cap", "HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\n\r\n12345678901", false,
         State::Failed, 400, "1234567890", "larger than 10 B", 10},
        {"body until close over the cap", "HTTP/1.1 200 OK\r\n\r\n12345678901", false, State::Failed, 200, "1234567890", "larger than 10 B", 10},
        {"body at the cap", "HTTP/1.1 200 OK\r\n\r\n1234567890", true, State::Done, 200, "1234567890", "", 10},
        {"head over its cap", "HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(70 * 1024, 'x') + "\r\n\r\n", false, State::Failed, 0, "",
         "header lines are longer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponseParser::Limits limits;
        limits.maxBodyBytes = c.bodyCap;
        limits.maxHeadBytes = c.headCap;
        const auto check = [&](const Outcome& o, const std::string& how) {
            EXPECT_EQ(o.state, c.state) << how << ": " << describe(o);
            EXPECT_EQ(o.status, c.status) << how << ": " << describe(o);
            EXPECT_EQ(o.body, c.body) << how << ": " << describe(o);
            EXPECT_EQ(o.tooLarge, o.error.contains(QLatin1String("larger than"))) << how << ": " << describe(o);
            if (*c.error) EXPECT_TRUE(o.error.contains(QLatin1String(c.error))) << how << ": " << describe(o);
            else EXPECT_TRUE(o.error.isEmpty()) << how << ": " << describe(o);
        };
        check(read(c.wire, {}, c.close, limits), "whole");
        std::vector<qsizetype> bytewise;
        for (qsizetype i = 1; i < c.wire.size(); ++i) bytewise.push_back(i);
        if (c.wire.size() < 4096) {
            check(read(c.wire, bytewise, c.close, limits), "byte by byte");
            for (qsizetype cut = 1; cut < c.wire.size(); ++cut) check(read(c.wire, {cut}, c.close, limits), "cut at " + std::to_string(cut));
        }
    }
}

TEST(HttpResponseParser, AReplyToHeadEndsWithItsHeaders)
{
    HttpResponseParser parser;
    parser.setHeadRequest(true);
    parser.feed(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"));
    EXPECT_EQ(parser.state(), State::Done);
    EXPECT_EQ(parser.header("content-length"), QByteArray("100"));
}

// A compressed body, asked for by a whole reply: taken only once its stream has ended, held to
// the cap as it expands, at every cut of the wire.
TEST(HttpResponseParser, ACompressedBodyIsWholeOnlyWhenItsStreamEnded)
{
    const QByteArray text = "hello world, hello compressed world, the same words again and again: hello world";
    const QByteArray gz = deflated(text, 15 + 16);
    const QByteArray zlibbed = deflated(text, 15);
    const QByteArray bare = deflated(text, -15);
    struct Case {
        const char* name;
        QByteArray wire;
        bool close;
        State state;
        QByteArray body;
        const char* error;
        qint64 bodyCap = qint64(1) << 30;
        qint64 refusalCap = -1;
    };
    const Case cases[] = {
        {"gzip with a length", withLength("gzip", gz), false, State::Done, text, ""},
        {"x-gzip", withLength("x-gzip", gz), false, State::Done, text, ""},
        {"deflate in its zlib wrapper", withLength("deflate", zlibbed), false, State::Done, text, ""},
        {"deflate bare", withLength("deflate", bare), false, State::Done, text, ""},
        {"gzip, chunked", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedOf(gz, 7), false,
         State::Done, text, ""},
        {"gzip until the peer closes", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz, true, State::Done, text, ""},
        {"two gzip members", withLength("gzip", gz + gz), false, State::Done, text + text, ""},
        {"bytes after the stream", withLength("gzip", gz + "\0\0junk"), false, State::Done, text, ""},
        {"an empty compressed body", withLength("gzip", ""), false, State::Done, "", ""},
        // Cut in the gzip header, before anything could come out of it.
        {"gzip until the peer closes, cut", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gz.left(6), true, State::Failed, "",
         "closed before the reply was complete"},
        {"a length that ends the stream early", withLength("gzip", gz.left(6)), false, State::Failed, "", "compressed data is incomplete"},
        {"chunked, the stream ends early", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedOf(gz.left(6), 4),
         false, State::Failed, "", "compressed data is incomplete"},
        {"deflate of one byte, then the end", withLength("deflate", zlibbed.left(1)), false, State::Failed, "", "compressed data is incomplete"},
        {"not gzip at all", withLength("gzip", "this is not gzip"), false, State::Failed, "", "cannot be read"},
        {"two codings", withLength("gzip, deflate", gz), false, State::Failed, "", "gzip, deflate"},
        {"a coding not asked for", withLength("br", gz), false, State::Failed, "", "br"},
        // The cap holds for what the body expands to, not for what came on the wire.
        {"expands past the cap", withLength("gzip", gz), false, State::Failed, text.left(20), "larger than 20 B", 20},
        {"expands to the cap", withLength("gzip", gz), false, State::Done, text, "", text.size()},
        {"a refusal past its cap keeps its start", withLength("gzip", gz, 400), false, State::Failed, text.left(5), "larger than 5 B",
         qint64(1) << 30, 5},
        {"the refusal cap is not the answer's", withLength("gzip", gz, 200), false, State::Done, text, "", qint64(1) << 30, 5},
        {"an answer declaring a length past the cap is read as it expands", withLength("gzip", gz), false, State::Done, text, "",
         text.size() + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponseParser::Limits limits;
        limits.maxBodyBytes = c.bodyCap;
        limits.maxRefusalBodyBytes = c.refusalCap;
        const auto check = [&](const Outcome& o, const std::string& how) {
            EXPECT_EQ(o.state, c.state) << how << ": " << describe(o);
            EXPECT_EQ(o.body, c.body) << how << ": " << describe(o);
            EXPECT_EQ(o.tooLarge, o.error.contains(QLatin1String("larger than"))) << how << ": " << describe(o);
            if (*c.error) EXPECT_TRUE(o.error.contains(QLatin1String(c.error))) << how << ": " << describe(o);
            else EXPECT_TRUE(o.error.isEmpty()) << how << ": " << describe(o);
        };
        check(read(c.wire, {}, c.close, limits, true), "whole");
        std::vector<qsizetype> bytewise;
        for (qsizetype i = 1; i < c.wire.size(); ++i) bytewise.push_back(i);
        check(read(c.wire, bytewise, c.close, limits, true), "byte by byte");
        for (qsizetype cut = 1; cut < c.wire.size(); ++cut) check(read(c.wire, {cut}, c.close, limits, true), "cut at " + std::to_string(cut));
    }
}

// A refusal is read up to its own cap, whatever length it declares; an answer is refused on
// its declared length alone.
TEST(HttpResponseParser, ARefusalKeepsTheStartOfItsBodyUpToItsOwnCap)
{
    HttpResponseParser::Limits limits;
    limits.maxBodyBytes = 100;
    limits.maxRefusalBodyBytes = 8;
    const Outcome refusal = read("HTTP/1.1 429 X\r\nContent-Length: 1000\r\n\r\n{\"error\":\"slow down\"}", {}, false, limits);
    EXPECT_EQ(refusal.body, QByteArray("{\"error\""));
    EXPECT_TRUE(refusal.tooLarge);
    const Outcome answer = read("HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n{", {}, false, limits);
    EXPECT_EQ(answer.state, State::Failed);
    EXPECT_EQ(answer.body, QByteArray());
    EXPECT_TRUE(answer.tooLarge);
    const Outcome small = read("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n123456789", {}, false, limits);
    EXPECT_EQ(small.state, State::Done) << "the refusal cap is not the answer's";
    EXPECT_EQ(small.body, QByteArray("123456789"));
}
