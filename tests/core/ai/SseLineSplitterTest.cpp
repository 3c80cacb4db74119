#include "core/ai/SseLineSplitter.h"

#include <gtest/gtest.h>

TEST(SseLineSplitter, EveryWayOfCuttingGivesTheSameLines)
{
    const QByteArray body = QStringLiteral("event: a\r\ndata: 你好🙂\n\ndata: x\nlast").toUtf8();
    const QStringList expected = {"event: a", QStringLiteral("data: 你好🙂"), "", "data: x", "last"};
    // Cut the body at every single position (inside the CRLF and inside each UTF-8 sequence).
    for (int cut = 0; cut <= body.size(); ++cut) {
        SseLineSplitter s;
        QStringList lines = s.feed(body.left(cut));
        lines += s.feed(body.mid(cut));
        lines += s.finish();
        EXPECT_EQ(lines, expected) << cut;
        // The byte form gives the same lines, still encoded.
        SseLineSplitter b;
        QList<QByteArray> raw = b.feedBytes(body.left(cut));
        raw += b.feedBytes(body.mid(cut));
        raw += b.finishBytes();
        QStringList fromBytes;
        for (const QByteArray& l : raw) fromBytes << QString::fromUtf8(l);
        EXPECT_EQ(fromBytes, expected) << "bytes, " << cut;
    }
    // And byte by byte.
    SseLineSplitter s;
    QStringList lines;
    for (char c : body) lines += s.feed(QByteArray(1, c));
    lines += s.finish();
    EXPECT_EQ(lines, expected);
}

TEST(SseLineSplitter, NothingPendingGivesNothingAtTheEnd)
{
    SseLineSplitter s;
    EXPECT_EQ(s.feed("data: 1\n"), QStringList{"data: 1"});
    EXPECT_TRUE(s.finish().isEmpty());
    EXPECT_TRUE(s.feed(QByteArray()).isEmpty());
}
