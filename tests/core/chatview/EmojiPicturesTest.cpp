#include "core/chatview/EmojiPictures.h"
#include "core/chatview/MarkdownBody.h"
#include "core/chatview/MarkdownDocumentBuilder.h"
#include "core/chatview/MessageTextParts.h"

#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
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
            if (f.isImageFormat() && f.hasProperty(MarkdownDocumentBuilder::kEmojiTextProperty))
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
