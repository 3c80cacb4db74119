#include "core/chatview/MarkdownBody.h"
#include "core/chatview/MarkdownDocument.h"
#include "core/chatview/MessageMedia.h"
#include "core/chatview/MessageTextParts.h"
#include "core/chatview/RemoteImageCache.h"
#include "core/store/PathUtils.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {
// One line per block: its place (frame depth, list, heading, indent) and its text.
QStringList structure(const QTextDocument& doc)
{
    QStringList out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (b.blockFormat().lineHeightType() == QTextBlockFormat::FixedHeight && b.blockFormat().lineHeight() == 0)
            continue; // the collapsed blocks around frames take no room
        int depth = 0;
        for (QTextFrame* f = QTextCursor(b).currentFrame(); f && f != doc.rootFrame(); f = f->parentFrame()) ++depth;
        out << QStringLiteral("%1|%2|h%3|i%4|%5")
                   .arg(depth)
                   .arg(b.textList() ? QString::number(int(b.textList()->format().style())) : QStringLiteral("-"))
                   .arg(b.blockFormat().headingLevel())
                   .arg(b.blockFormat().indent())
                   .arg(b.text());
    }
    return out;
}

QStringList structure(const MarkdownBody& body)
{
    QStringList out;
    for (int i = 0; i < body.chunkCount(); ++i) out << structure(*body.chunk(i));
    return out;
}

const char* kLong =
    "# Plan\n\nFirst paragraph with **bold**.\n\n- one\n- two\n\n  still two\n\n- three\n\nAfter the list.\n\n"
    "```python\ndef f():\n\n    return 1\n```\n\n> quote\n>\n> more\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
    "1. first\n\n2. second\n\nThe end.\n";
}

TEST(MarkdownBody, CutPointsOnlyBeforeNewTopLevelBlocks)
{
    struct Case {
        const char* text;
        QList<int> points;
    };
    const Case cases[] = {
        {"one paragraph", {0}},
        {"a\n\nb", {0, 3}},
        {"a\n\n\n\nb\n\nc", {0, 5, 8}},
        // A list may go on after a blank line; a list after other text starts a block.
        {"- a\n\n- b", {0}},
        {"1. a\n\n2. b", {0}},
        {"1. a\n\n2", {0}},
        {"para\n\n- a\n\n- b", {0, 6}},
        {"para\n\n2", {0, 6}},
        {"- a\n\n  b", {0}},
        {"- a\n\nafter", {0, 5}},
        // Nothing inside a code fence, even after blank lines.
        {"```\nx\n\ny\n```\n\nz", {0, 14}},
        {"~~~~\nx\n\n~~~\ny\n~~~~\n\nz", {0, 20}},
        // Indented lines continue what came before.
        {"a\n\n    code", {0}},
        // Raw HTML blocks that run past blank lines.
        {"<pre>\nx\n\ny\n</pre>\n\nz", {0, 19}},
        // A link reference defined anywhere keeps the whole text together.
        {"[x]\n\n[x]: http://a.org\n\nb", {0}},
    };
    for (const Case& c : cases) EXPECT_EQ(MarkdownBody::cutPoints(QString::fromUtf8(c.text)), c.points) << c.text;
}

TEST(MarkdownBody, AGrowingTextIsCutAsIfReadWhole)
{
    // Texts whose cuts depend on what came much earlier (an open fence, raw HTML, a list that
    // goes on, a reference defined late), grown by steps of several sizes, and an edit.
    const QStringList texts{QString::fromUtf8(kLong),
                            "a\n\n```\nx\n\ny\n```\n\nz\n\n~~~~\n\n~~~\n\n~~~~\n\nend",
                            "p\n\n- a\n\n- b\n\n  more\n\n10. c\n\n11) d\n\nafter\n\n2\n\n3x",
                            "p\n\n<pre>\nx\n\n</PRE>\n\nq\n\n<!-- a\n\n-->\n\nr",
                            "a\n\nb\n\n[x]: http://a.org\n\nc",
                            "a\n\nb\n\n[x]\n\n   [x]:\n\nc",
                            "a\n\n    code\n\nb\n\n\n\nc"};
    for (const QString& t : texts) {
        for (int step : {1, 2, 7, 13}) {
            QString before;
            QList<int> points{0};
            for (int n = std::min<int>(step, int(t.size()));; n = std::min<int>(n + step, int(t.size()))) {
                const QString now = t.left(n);
                points = MarkdownBody::cutPoints(now, before, points);
                ASSERT_EQ(points, MarkdownBody::cutPoints(now)) << now.toStdString() << " (step " << step << ")";
                before = now;
                if (n == t.size()) break;
            }
        }
        // A text that does not continue the earlier one is read whole.
        const QString earlier = t + QStringLiteral("\n\ntail");
        const QString edited = QString(t).replace(0, 1, QStringLiteral("```"));
        EXPECT_EQ(MarkdownBody::cutPoints(edited, earlier, MarkdownBody::cutPoints(earlier)), MarkdownBody::cutPoints(edited));
    }
}

TEST(MarkdownBody, ATextNotYetGivenAWidthMeasuresItsUnwrappedWidth)
{
    // Chunks with emoji pictures wait for a width before they lay themselves out.
    const QString text = QString::fromUtf8("A line with a fire 🔥 in it\n\nand a second part");
    MarkdownBody chunked(MarkdownStyle{}, true);
    chunked.setSource(text);
    MarkdownBody whole(MarkdownStyle{}, false);
    whole.setSource(text);
    EXPECT_GT(chunked.idealWidth(2000), 100);
    EXPECT_NEAR(chunked.idealWidth(2000), whole.idealWidth(2000), 3);
}

TEST(MarkdownBody, CutTextReadsLikeTheWholeText)
{
    const QStringList texts{QString::fromUtf8(kLong), "plain", "a  \nb\n\n---\n\n***\n\nc",
                            "* a\n  * nested\n\n    nested para\n\nout", "> q\n\n```\n\n```\n\nend"};
    for (const QString& t : texts) {
        MarkdownBody chunked(MarkdownStyle{}, true);
        chunked.setSource(t);
        MarkdownBody whole(MarkdownStyle{}, false);
        whole.setSource(t);
        EXPECT_EQ(whole.chunkCount(), 1);
        EXPECT_EQ(structure(chunked), structure(whole)) << t.toStdString();
    }
}

TEST(MarkdownBody, AGrowingTextRendersOnlyItsEnd)
{
    MarkdownBody body(MarkdownStyle{}, true);
    body.setWidth(360);
    const QString full = QString::fromUtf8(kLong);
    // Fed one character at a time, the finished parts stay the very same documents.
    QList<QTextDocument*> firstSeen;
    for (int n = 1; n <= full.size(); ++n) {
        body.setSource(full.left(n));
        for (int i = 0; i + 1 < body.chunkCount(); ++i) {
            if (i < firstSeen.size()) {
                EXPECT_EQ(body.chunk(i), firstSeen[i]) << "chunk " << i << " rebuilt at " << n;
            } else {
                firstSeen << body.chunk(i);
            }
        }
    }
    const int chunks = body.chunkCount();
    EXPECT_GE(chunks, 9);
    // Every step rendered one document: the open end (plus one more when a part closed).
    EXPECT_LE(body.renderCount(), full.size() + chunks);

    MarkdownBody whole(MarkdownStyle{}, true);
    whole.setWidth(360);
    whole.setSource(full);
    EXPECT_EQ(structure(body), structure(whole));
    EXPECT_DOUBLE_EQ(body.height(), whole.height());

    // A change in the middle renders the changed part and what follows it.
    const int before = body.renderCount();
    QString edited = full;
    edited.replace("After the list.", "After the LIST.");
    body.setSource(edited);
    EXPECT_LT(body.renderCount() - before, chunks);
    EXPECT_TRUE(structure(body).join('\n').contains("After the LIST."));
}

TEST(MarkdownBody, LinksAreFoundWhereTheyAreDrawn)
{
    MarkdownBody body(MarkdownStyle{}, true);
    body.setWidth(300);
    body.setSource("Intro.\n\nSee [docs](https://example.org/d) here.");
    ASSERT_EQ(body.chunkCount(), 2);
    const qreal y = body.chunkTop(1) + 5;
    bool found = false;
    for (int x = 0; x < 300 && !found; x += 2) found = body.anchorAt(QPointF(x, y)) == "https://example.org/d";
    EXPECT_TRUE(found);
    EXPECT_TRUE(body.anchorAt(QPointF(2, 5)).isEmpty());
}

TEST(MessageMedia, PicturesStayInTheImageCacheFolder)
{
    PathUtils::init();
    const QString folder = PathUtils::documentsPath() + "/image_cache";
    QDir().mkpath(folder);
    struct Case {
        const char* source;
        MessageMedia::ImageKind kind;
        bool resolves;
    };
    const Case cases[] = {
        {"rel://image_cache/cat.png", MessageMedia::ImageKind::imageCache, true},
        {"rel://image_cache/sub/dog.jpg", MessageMedia::ImageKind::imageCache, true},
        {"rel://image_cache/../database/kivel_chat.db", MessageMedia::ImageKind::imageCache, false},
        {"rel://image_cache/a/../../x.png", MessageMedia::ImageKind::imageCache, false},
        {"rel://image_cache/", MessageMedia::ImageKind::imageCache, false},
        {"rel://avatars/x.png", MessageMedia::ImageKind::unsupported, false},
        {"file:///etc/passwd", MessageMedia::ImageKind::unsupported, false},
        {"/etc/passwd", MessageMedia::ImageKind::unsupported, false},
        {"ftp://host/x.png", MessageMedia::ImageKind::unsupported, false},
        {"https://example.org/x.png", MessageMedia::ImageKind::remote, false},
        {"HTTP://example.org/x.png", MessageMedia::ImageKind::remote, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageMedia::imageKind(c.source), c.kind) << c.source;
        const QString file = MessageMedia::imageCacheFile(c.source);
        EXPECT_EQ(!file.isEmpty(), c.resolves) << c.source;
        if (!file.isEmpty()) { EXPECT_TRUE(file.startsWith(folder + "/")) << c.source; }
    }
    // A link inside the folder that points out of it does not count as inside.
    QFile secret(PathUtils::documentsPath() + "/secret.png");
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.close();
    ASSERT_TRUE(QFile::link(secret.fileName(), folder + "/link.png"));
    EXPECT_TRUE(MessageMedia::imageCacheFile("rel://image_cache/link.png").isEmpty());
}

TEST(MessageMedia, OnlyWebAndMailLinksOpenWithoutAsking)
{
    struct Case {
        const char* url;
        MessageMedia::LinkAction action;
    };
    const Case cases[] = {
        {"https://example.org", MessageMedia::LinkAction::open},
        {"http://example.org/a?b", MessageMedia::LinkAction::open},
        {"mailto:a@b.org", MessageMedia::LinkAction::open},
        {"file:///etc/passwd", MessageMedia::LinkAction::ask},
        {"javascript:alert(1)", MessageMedia::LinkAction::ask},
        {"steam://run/1", MessageMedia::LinkAction::ask},
        {"relative/page", MessageMedia::LinkAction::ignore},
        {"", MessageMedia::LinkAction::ignore},
    };
    for (const Case& c : cases) EXPECT_EQ(MessageMedia::linkAction(QUrl(c.url)), c.action) << c.url;
}

namespace {
QByteArray pngBytes(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::red);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// Lays the document out so that it asks for its pictures.
void layOut(MarkdownDocument& doc)
{
    doc.fit(400);
    (void)doc.size();
}
}

TEST(MarkdownDocument, LocalPicturesShowOrBreak)
{
    PathUtils::init();
    const QString folder = PathUtils::documentsPath() + "/image_cache";
    QDir().mkpath(folder);
    QFile f(folder + "/cat.png");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pngBytes(800, 400));
    f.close();
    MarkdownDocument doc("![a](rel://image_cache/cat.png) ![b](rel://image_cache/missing.png) ![c](file:///etc/hosts) "
                         "![d](rel://image_cache/../cat.png)",
                         MarkdownStyle{});
    layOut(doc);
    ASSERT_EQ(doc.imageSources().size(), 4);
    EXPECT_EQ(doc.imageState(0), MarkdownDocument::ImageState::shown);
    EXPECT_EQ(doc.imageState(1), MarkdownDocument::ImageState::broken);
    EXPECT_EQ(doc.imageState(2), MarkdownDocument::ImageState::broken);
    EXPECT_EQ(doc.imageState(3), MarkdownDocument::ImageState::broken);
    // The picture is fitted into the text's width, keeping its shape.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat() && it.fragment().position() == b.position()) {
                const QTextImageFormat img = it.fragment().charFormat().toImageFormat();
                EXPECT_LE(img.width(), 400);
                EXPECT_NEAR(img.height() * 2, img.width(), 1);
            }
}

TEST(MarkdownDocument, WebPicturesLoadWithinTheCap)
{
    FakeHttpServer server;
    FakeResponse small;
    small.contentType = "image/png";
    small.body = pngBytes(40, 20).toStdString();
    server.reply("GET", "/small.png", small);
    FakeResponse huge;
    huge.contentType = "image/png";
    huge.body = std::string(size_t(MessageMedia::kMaxRemoteImageBytes) + 1024, 'x');
    server.reply("GET", "/huge.png", huge);

    MarkdownDocument doc(QStringLiteral("![s](%1) ![h](%2)").arg(server.url("/small.png"), server.url("/huge.png")),
                         MarkdownStyle{});
    int changed = 0;
    QObject::connect(&doc, &MarkdownDocument::imagesChanged, [&] { ++changed; });
    layOut(doc);
    EXPECT_EQ(doc.imageState(0), MarkdownDocument::ImageState::loading);
    ASSERT_TRUE(waitUntil([&] {
        return doc.imageState(0) != MarkdownDocument::ImageState::loading
            && doc.imageState(1) != MarkdownDocument::ImageState::loading;
    }, 10000));
    EXPECT_EQ(doc.imageState(0), MarkdownDocument::ImageState::shown);
    EXPECT_EQ(doc.imageState(1), MarkdownDocument::ImageState::broken);
    EXPECT_GE(changed, 1);
    // A second document with the same address asks the server no more.
    const size_t asked = server.requestCount();
    MarkdownDocument again(QStringLiteral("![s](%1)").arg(server.url("/small.png")), MarkdownStyle{});
    layOut(again);
    EXPECT_EQ(again.imageState(0), MarkdownDocument::ImageState::shown);
    EXPECT_EQ(server.requestCount(), asked);

    // A refused picture leaves the shared connection serving. The refusal is torn down on the
    // network's own thread, in turn before this request: once this one is there, nothing of it
    // is still queued when the process ends (a thread ended with work queued leaks that work).
    MarkdownDocument after(QStringLiteral("![n](%1)").arg(server.url("/small.png?after")), MarkdownStyle{});
    layOut(after);
    ASSERT_TRUE(waitUntil([&] { return after.imageState(0) != MarkdownDocument::ImageState::loading; }, 10000));
    EXPECT_EQ(after.imageState(0), MarkdownDocument::ImageState::shown);
    EXPECT_EQ(server.requestCount(), asked + 1);
}

namespace {
// Each part's document as Qt writes it (text, formats, frames, tables, pictures), where it
// stands, the whole height and the width the bubble shrinks to: what a view draws.
QStringList rendered(const MarkdownBody& body)
{
    QStringList out;
    for (int i = 0; i < body.chunkCount(); ++i) out << QString::number(body.chunkTop(i)) + QLatin1Char('|') + body.chunk(i)->toHtml();
    out << QString::number(body.height()) << QString::number(body.idealWidth(360));
    return out;
}
}

TEST(MarkdownBody, AStreamCutAnywhereEndsAsTheWholeText)
{
    struct Case {
        const char* name;
        QString text;
        QList<int> cuts; // where one arriving piece ends and the next begins
    };
    const QString dusk = QString::fromUtf8("Dusk 🌅 came over the river 👨‍👩‍👧.\n\nThe end.");
    const Case cases[] = {
        {"inside a word", "The caravan reached the river.\n\nThen camp.", {6, 20, 33}},
        {"inside a surrogate pair", dusk, {6, 27, 30}},
        {"inside a joined emoji", dusk, {28, 29, 32, 33}},
        {"inside a code fence", "Intro\n\n```python\ndef f():\n\n    return 1 # 🔥\n```\n\nAfter.", {9, 12, 25, 26, 42, 47, 50}},
        {"inside a list", QString::fromUtf8("- one\n- two 🔥\n\n  still two\n\n- three\n\n2. after\n3. more"), {3, 13, 16, 29, 31, 40, 41, 47}},
        {"inside a table", QString::fromUtf8("| a | b |\n|---|---|\n| 1 | 2 🐟 |\n| 3 | 4 |\n\nEnd"), {5, 11, 15, 28, 29, 33, 41}},
        {"inside emphasis and a link", QString::fromUtf8("**bold 🔥 text** and [a link 🌅](https://example.org) end"), {3, 8, 15, 23, 30, 45}},
    };
    for (const Case& c : cases) {
        MarkdownBody whole(MarkdownStyle{}, true);
        whole.setWidth(360);
        whole.setSource(MessageTextParts::markdownSource(c.text));
        // The same cuts, and pieces of every small size.
        QList<QList<int>> streams{c.cuts};
        for (int step : {1, 3, 7}) {
            QList<int> s;
            for (int at = step; at < c.text.size(); at += step) s << at;
            streams << s;
        }
        for (const QList<int>& cuts : streams) {
            MarkdownBody body(MarkdownStyle{}, true);
            body.setWidth(360);
            for (int at : cuts) body.setSource(MessageTextParts::markdownSource(c.text.left(at)));
            body.setSource(MessageTextParts::markdownSource(c.text));
            EXPECT_EQ(rendered(body), rendered(whole)) << c.name << " cut at " << cuts.size() << " places";
        }
    }
}
