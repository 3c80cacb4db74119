#include "core/chatview/EmojiPictures.h"
#include "core/chatview/MarkdownBody.h"
#include "core/chatview/MarkdownDocumentBuilder.h"
#include "core/chatview/MessageTextParts.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {
using EmojiRun = EmojiPictures::Run;

// Every emoji picture of a document: the text it stands for, in order.
QStringList emojiOf(const QTextDocument& doc)
{
    QStringList out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.objectType() == MarkdownDocumentBuilder::kEmojiObject && f.hasProperty(MarkdownDocumentBuilder::kEmojiTextProperty))
                for (int i = 0; i < it.fragment().length(); ++i) out << f.stringProperty(MarkdownDocumentBuilder::kEmojiTextProperty);
        }
    return out;
}

void paint(const MarkdownBody& body)
{
    QImage img(360, int(body.height()) + 1, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    body.draw(&p, QRectF(img.rect()));
}
}

TEST(EmojiPictures, FindsWholeSequences)
{
    struct Case {
        QString text;
        QList<EmojiRun> runs;
    };
    const Case cases[] = {
        {"plain text, 1 2 3 # *", {}},
        {"a😀b", {{1, 2}}},
        {"❤️ and ⏰", {{0, 2}, {7, 1}}},
        {"wave 👋🏽!", {{5, 4}}},                 // with its skin tone
        {"👨‍👩‍👧 home", {{0, 8}}},               // a family joined by zero-width joiners
        {"🇳🇴🇸🇪", {{0, 4}, {4, 4}}},            // two flags, each a pair of letters
        {"key 1️⃣ 2⃣", {{4, 3}, {8, 2}}},          // keycaps with and without the selector
        {"🏴󠁧󠁢󠁳󠁣󠁴󠁿", {{0, 14}}},                  // a subdivision flag's tags
        {"end ‍😀", {{5, 2}}},                    // a joiner before nothing joins nothing
        {"👨‍", {{0, 2}}},                         // nor at the end
    };
    for (const Case& c : cases) EXPECT_EQ(EmojiPictures::find(c.text), c.runs) << c.text.toStdString();

    // Half a surrogate pair (a reply cut inside an emoji) is never a picture.
    const QString smile = QString::fromUtf8("😀");
    EXPECT_TRUE(EmojiPictures::find(QString("ab") + smile.at(0)).isEmpty());
    EXPECT_TRUE(EmojiPictures::find(smile.at(1) + QString("ab")).isEmpty());
    EXPECT_EQ(EmojiPictures::find(QString("a") + smile.at(0) + smile), (QList<EmojiRun>{{2, 2}}));
}

TEST(EmojiPictures, ABubbleShowsEmojiAsPicturesDrawnOnce)
{
    EmojiPictures::clear();
    const QString text = QString::fromUtf8("Dusk 🌅 at the river 🐟, **fire 🔥** and 🌅 again.\n\n- 🐟 fish\n- 🔥 fire\n\nThe end 🌅🔥🐟.");
    MarkdownBody body(MarkdownStyle{}, true);
    body.setWidth(360);
    // A reply that grows one character at a time, laid out and drawn at every step.
    for (int n = 1; n <= text.size(); ++n) {
        body.setSource(MessageTextParts::markdownSource(text.left(n)));
        paint(body);
    }
    QStringList shown;
    for (int i = 0; i < body.chunkCount(); ++i) shown << emojiOf(*body.chunk(i));
    EXPECT_EQ(shown, (QStringList{"🌅", "🐟", "🔥", "🌅", "🐟", "🔥", "🌅", "🔥", "🐟"}));
    for (int i = 0; i < body.chunkCount(); ++i) EXPECT_FALSE(body.chunk(i)->toPlainText().contains(QString::fromUtf8("🌅")));
    // Each emoji in each font drawn once: 🌅 🐟 🔥 in the regular font, 🔥 in bold, and 🔥 in
    // italics (for a moment "**fire 🔥*" reads as emphasis).
    EXPECT_EQ(EmojiPictures::drawCount(), 5);
    // Another bubble with the same reply draws nothing new.
    MarkdownBody again(MarkdownStyle{}, true);
    again.setWidth(300);
    for (int n = 1; n <= text.size(); n += 5) {
        again.setSource(MessageTextParts::markdownSource(text.left(n)));
        paint(again);
    }
    EXPECT_EQ(EmojiPictures::drawCount(), 5);

    // A text that is selected and copied keeps its emoji as text.
    MarkdownBody whole(MarkdownStyle{}, false);
    whole.setSource(text);
    EXPECT_TRUE(emojiOf(*whole.chunk(0)).isEmpty());
    EXPECT_TRUE(whole.chunk(0)->toPlainText().contains(QString::fromUtf8("🌅")));
}

TEST(EmojiPictures, APictureIsTheGlyphAtTheTextsSize)
{
    EmojiPictures::clear();
    QFont font;
    font.setPixelSize(20);
    const QFontMetricsF fm(font);
    const QImage img = EmojiPictures::picture(QString::fromUtf8("🔥"), font, Qt::white);
    EXPECT_NEAR(img.width() / img.devicePixelRatio(), fm.horizontalAdvance(QString::fromUtf8("🔥")), 1.0);
    EXPECT_NEAR(img.height() / img.devicePixelRatio(), fm.ascent() + fm.descent(), 1.0);
    // Something is drawn where a font has the glyph.
    if (QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji"))) {
        int inked = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) inked += qAlpha(img.pixel(x, y)) > 0;
        EXPECT_GT(inked, img.width() * img.height() / 4);
    }
    // The same emoji in the same font and colour is the same picture; another colour is another.
    EXPECT_EQ(EmojiPictures::picture(QString::fromUtf8("🔥"), font, Qt::white).cacheKey(), img.cacheKey());
    EmojiPictures::picture(QString::fromUtf8("🔥"), font, Qt::red);
    EXPECT_EQ(EmojiPictures::drawCount(), 2);
}

namespace {
// The first and last rows of `img` with ink between columns x0 and x1.
std::pair<int, int> inkedRows(const QImage& img, int x0, int x1)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = std::max(0, x0); x < std::min(img.width(), x1); ++x)
            if (qAlpha(img.pixel(x, y)) > 40) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
    return {top, bottom};
}
}

TEST(EmojiPictures, APictureStandsOnTheBaselineWhereItsGlyphWouldAndKeepsTheLineHeight)
{
    EmojiPictures::clear();
    const QString fire = QString::fromUtf8("🔥");
    MarkdownBody pictured(MarkdownStyle{}, true);
    pictured.setWidth(360);
    pictured.setSource(QStringLiteral("ab ") + fire + QStringLiteral(" cd"));
    MarkdownBody plain(MarkdownStyle{}, true);
    plain.setWidth(360);
    plain.setSource(QStringLiteral("ab cd"));
    ASSERT_EQ(emojiOf(*pictured.chunk(0)), QStringList{fire});

    // The line the picture is on and where the picture is in it.
    QTextDocument* doc = pictured.chunk(0);
    QTextBlock block;
    int at = -1;
    QFont font;
    for (QTextBlock b = doc->begin(); b.isValid() && at < 0; b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().objectType() == MarkdownDocumentBuilder::kEmojiObject) {
                block = b;
                at = it.fragment().position() - b.position();
                font = it.fragment().charFormat().font().resolve(doc->defaultFont());
                break;
            }
    ASSERT_GE(at, 0);
    QTextBlock plainBlock = plain.chunk(0)->begin();
    while (plainBlock.isValid() && plainBlock.text().isEmpty()) plainBlock = plainBlock.next();
    ASSERT_TRUE(plainBlock.isValid());
    const QTextLine line = block.layout()->lineForTextPosition(at);
    const QTextLine plainLine = plainBlock.layout()->lineAt(0);
    EXPECT_DOUBLE_EQ(line.ascent(), plainLine.ascent());
    EXPECT_DOUBLE_EQ(line.descent(), plainLine.descent());

    const QPointF origin = doc->documentLayout()->blockBoundingRect(block).topLeft() + block.layout()->position();
    const qreal x = origin.x() + line.cursorToX(at);
    const qreal baseline = origin.y() + line.y() + line.ascent();
    const QFontMetricsF fm(font);
    const int x0 = int(std::floor(x)), x1 = int(std::ceil(x + fm.horizontalAdvance(fire)));

    QImage shown(360, int(pictured.height()) + 20, QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    {
        QPainter p(&shown);
        pictured.draw(&p, QRectF(shown.rect()));
    }
    QImage glyph(shown.size(), QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    {
        QPainter p(&glyph);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QPointF(x, baseline), fire);
    }
    const auto want = inkedRows(glyph, x0, x1);
    const auto got = inkedRows(shown, x0, x1);
    ASSERT_GE(want.first, 0) << "the glyph draws nothing";
    EXPECT_NEAR(got.first, want.first, 1);
    EXPECT_NEAR(got.second, want.second, 1);
}
