// The framing of a streamed reply, whatever the wire's cuts: every case is fed whole, cut in
// two at every place, and one byte at a time, and must read the same each way.
#include "core/ai/HttpResponseParser.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
using State = HttpResponseParser::State;

struct Outcome {
    State state;
    bool headersKnown;
    int status;
    QByteArray body;
    QString error;
};

// Feeds `wire` in the given pieces (taking the body between them, as the reader does), then
// the peer's close when `close`.
Outcome read(const QByteArray& wire, const std::vector<qsizetype>& cuts, bool close, HttpResponseParser::Limits limits)
{
    HttpResponseParser parser(limits);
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
    return Outcome{parser.state(), parser.headersKnown(), parser.headersKnown() ? parser.status() : 0, body, parser.error()};
}

std::string describe(const Outcome& o)
{
    return "state " + std::to_string(int(o.state)) + " status " + std::to_string(o.status) + " body '" + o.body.toStdString()
           + "' error '" + o.error.toStdString() + "'";
}

const QByteArray kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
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
