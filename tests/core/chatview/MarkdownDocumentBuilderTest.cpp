/*
 * Renders short Markdown snippets into a QTextDocument and inspects the result: character formats,
 * frames, tables, lists and images, and in two tests the real layout or painted pixels. A test
 * builds a style, calls render() on a fresh document, then finds its place in the result by
 * searching for a piece of visible text or by walking the frame tree. Nothing is shared between
 * tests but the helpers, which build new values on each call. The documents must outlive the
 * blocks, frames and tables taken from them, since those are handles into the document.
 */
#include "core/chatview/MarkdownDocumentBuilder.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {
// A body size of 20 makes the scaled sizes whole numbers: 20 × 1.5 = 30 for a first-level heading,
// 20 × 1.2 = 24 for the third level, 20 × 0.8 = 16 for inline code. The three font names differ,
// so a mix-up between them shows. Fields not set here keep the defaults of MarkdownStyle.
MarkdownStyle style()
{
    MarkdownStyle s;
    s.bodySize = 20;
    s.textColor = QColor(0xFF102030);
    s.italicColor = QColor(0xFF00AA00);
    s.boldColor = QColor(0x80FF0000); // translucent: used as it is
    s.quoteColor = QColor(0xFF333333);
    s.normalFont = QStringLiteral("Body Sans");
    s.italicFont = QStringLiteral("Slanted");
    s.boldFont = QStringLiteral("Heavy");
    return s;
}

// The block is kept beside the format so that a caller can go on to the list it belongs to or to
// its whole text. It stays usable only while the document lives.
struct Found {
    QTextCharFormat format;
    QTextBlock block;
    bool ok = false;
};

// The format of the first fragment whose text contains `needle`.
Found fragmentWith(const QTextDocument& doc, const QString& needle)
{
    // Iterating blocks from begin() also enters quotes, code frames and table cells, in document
    // order, and the first hit wins. The needle must lie within one fragment: text that changes
    // format halfway is split into several fragments and is not matched across them.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(needle)) return {it.fragment().charFormat(), b, true};
    // A miss gives ok = false, an empty format and an invalid block whose text is empty, so a
    // comparison with expected text fails instead of crashing.
    return {};
}

// Reads the raw property, which is 0 when no pixel size was set, so a size given in points does
// not pass for one in pixels.
int pixelSize(const QTextCharFormat& f) { return f.intProperty(QTextFormat::FontPixelSize); }

// Lists the frames below the root depth first, a parent before its children and siblings in
// document order. Tables are included, because QTextTable derives from QTextFrame; the root frame
// itself is not.
QList<QTextFrame*> childFrames(const QTextDocument& doc)
{
    QList<QTextFrame*> out;
    // A lambda cannot call itself by name through auto here, so it is held in a std::function that
    // it captures by reference.
    std::function<void(QTextFrame*)> walk = [&](QTextFrame* f) {
        for (QTextFrame* c : f->childFrames()) {
            out << c;
            walk(c);
        }
    };
    walk(doc.rootFrame());
    return out;
}
}

TEST(MarkdownDocumentBuilder, AppliesTheStyleTableToInlineElements)
{
    const MarkdownStyle st = style();
    struct Case {
        const char* markdown;
        const char* needle;
        // The check is a callable because the elements differ in what matters about them: size,
        // weight, colour, link target. The lambdas hold st by reference, so st is declared before
        // the table.
        std::function<void(const QTextCharFormat&)> check;
    };
    const std::vector<Case> cases = {
        {"plain words", "plain", [&](const QTextCharFormat& f) {
             EXPECT_EQ(f.foreground().color(), *st.textColor);
             EXPECT_EQ(pixelSize(f), 20);
             EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{"Body Sans"});
         }},
        {"a **strong** b", "strong", [&](const QTextCharFormat& f) {
             EXPECT_EQ(f.fontWeight(), QFont::Bold);
             EXPECT_EQ(f.foreground().color(), *st.boldColor);
             EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{"Heavy"});
         }},
        {"a *slanted* b", "slanted", [&](const QTextCharFormat& f) {
             EXPECT_TRUE(f.fontItalic());
             EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{"Slanted"});
             // Italic text takes its colour from the style but is faded to 65 % opacity. The alpha
             // is compared with a tolerance for rounding; the next check uses rgb(), which leaves
             // alpha out, to compare the colour channels alone.
             EXPECT_NEAR(f.foreground().color().alphaF(), 0.65, 0.01);
             EXPECT_EQ(f.foreground().color().rgb(), st.italicColor->rgb());
         }},
        {"# Title", "Title", [&](const QTextCharFormat& f) {
             // Heading sizes are factors of the body size: 1.5 at level one gives 30 and 1.2 at
             // level three gives 24, while level six falls back to the plain 20.
             EXPECT_EQ(pixelSize(f), 30);
             EXPECT_EQ(f.fontWeight(), 700);
         }},
        {"### Third", "Third", [&](const QTextCharFormat& f) { EXPECT_EQ(pixelSize(f), 24); }},
        {"###### Sixth", "Sixth", [&](const QTextCharFormat& f) { EXPECT_EQ(pixelSize(f), 20); }},
        {"run `code` on", "code", [&](const QTextCharFormat& f) {
             EXPECT_EQ(pixelSize(f), 16);
             // The normal font, once set, is the code font too.
             EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{"Body Sans"});
             EXPECT_EQ(f.foreground().color(), *st.textColor);
         }},
        {"see [the site](https://example.org/a) now", "the site", [&](const QTextCharFormat& f) {
             EXPECT_TRUE(f.isAnchor());
             EXPECT_EQ(f.anchorHref(), QStringLiteral("https://example.org/a"));
             EXPECT_TRUE(f.fontUnderline());
             EXPECT_EQ(f.foreground().color(), *st.textColor);
         }},
        {"visit www.example.org today", "www.example.org", [&](const QTextCharFormat& f) {
             EXPECT_EQ(f.anchorHref(), QStringLiteral("http://www.example.org"));
         }},
        {"~~gone~~", "gone", [&](const QTextCharFormat& f) { EXPECT_TRUE(f.fontStrikeOut()); }},
        {"a <b>html bold</b> c", "html bold", [&](const QTextCharFormat& f) { EXPECT_EQ(f.fontWeight(), QFont::Bold); }},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        MarkdownDocumentBuilder::render(doc, QString::fromUtf8(c.markdown), st);
        const Found found = fragmentWith(doc, QString::fromUtf8(c.needle));
        // Stops the test when the text is missing, since the check would otherwise report
        // misleading differences against an empty format.
        ASSERT_TRUE(found.ok) << c.markdown;
        // The checks run inside lambdas, where a failure would show only the line of the lambda;
        // the trace adds the Markdown of the current case.
        SCOPED_TRACE(c.markdown);
        c.check(found.format);
    }
}

TEST(MarkdownDocumentBuilder, ThemeColoursStandInForAbsentOnes)
{
    MarkdownStyle st; // no bubble colours at all
    struct Case {
        const char* markdown;
        const char* needle;
        QColor colour;
    };
    QColor faded = st.onSurface;
    // The italic fade applies to the theme colour as well, not just to a colour set in the style.
    faded.setAlphaF(0.65);
    const Case cases[] = {
        {"plain", "plain", st.onSurface},
        {"**b**", "b", st.onSurface},
        {"*i*", "i", faded},
        {"[l](http://x.org)", "l", st.primary},
        {"`c`", "c", st.onSecondaryContainer},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        MarkdownDocumentBuilder::render(doc, QString::fromUtf8(c.markdown), st);
        const Found found = fragmentWith(doc, QString::fromUtf8(c.needle));
        ASSERT_TRUE(found.ok) << c.markdown;
        // rgba() compares 8-bit channels including alpha. QColor's own equality works on the finer
        // stored components, where two ways of arriving at 0.65 could differ.
        EXPECT_EQ(found.format.foreground().color().rgba(), c.colour.rgba()) << c.markdown;
    }
    QTextDocument code;
    MarkdownDocumentBuilder::render(code, QStringLiteral("`x`"), st);
    // With no normal font in the style, code falls back to monospace; the earlier test shows the
    // other branch, where the normal font replaces it.
    EXPECT_EQ(fragmentWith(code, QStringLiteral("x")).format.fontFamilies().toStringList(), QStringList{"monospace"});
}

TEST(MarkdownDocumentBuilder, QuotesAndCodeBlocksAreRoundedFrames)
{
    QTextDocument doc;
    MarkdownDocumentBuilder::render(doc, QStringLiteral("> quoted\n\n```cpp\nint a;\nint b;\n```\n\nafter"), style());
    const QList<QTextFrame*> frames = childFrames(doc);
    // Exactly two frames: the quote and the code block, in source order, which the indexes below
    // rely on. The closing paragraph belongs to the root frame and adds none.
    ASSERT_EQ(frames.size(), 2);
    const QTextFrameFormat quote = frames[0]->frameFormat();
    EXPECT_EQ(quote.intProperty(MarkdownDocumentBuilder::kFrameKindProperty), MarkdownDocumentBuilder::kQuoteFrame);
    EXPECT_EQ(quote.doubleProperty(MarkdownDocumentBuilder::kRadiusProperty), 2.0);
    EXPECT_EQ(quote.property(MarkdownDocumentBuilder::kBackgroundProperty).value<QColor>(), QColor(0xFF333333));
    const QTextFrameFormat code = frames[1]->frameFormat();
    EXPECT_EQ(code.intProperty(MarkdownDocumentBuilder::kFrameKindProperty), MarkdownDocumentBuilder::kCodeFrame);
    EXPECT_EQ(code.doubleProperty(MarkdownDocumentBuilder::kRadiusProperty), 4.0);
    // The code keeps its lines, without a trailing empty one.
    QStringList codeLines;
    // A frame iterator stops at child frames as well as at blocks, and currentBlock() is invalid
    // for a child frame, hence the test before reading the text.
    for (auto it = frames[1]->begin(); !it.atEnd(); ++it)
        if (it.currentBlock().isValid()) codeLines << it.currentBlock().text();
    EXPECT_EQ(codeLines, (QStringList{"int a;", "int b;"}));
    EXPECT_TRUE(fragmentWith(doc, QStringLiteral("quoted")).ok);
    EXPECT_TRUE(fragmentWith(doc, QStringLiteral("after")).ok);
}

TEST(MarkdownDocumentBuilder, CodeKeepsEveryBlankAndWrapsUnderItsIndentation)
{
    QTextDocument doc;
    // The source holds indentation of four and eight blanks and a double blank inside a line, so
    // collapsing blanks anywhere would change one of the compared texts.
    MarkdownDocumentBuilder::render(doc, QStringLiteral("```py\ndef f():\n    if  x:\n        return alpha + beta + gamma + delta + epsilon\n```"), style());
    const QList<QTextFrame*> frames = childFrames(doc);
    ASSERT_EQ(frames.size(), 1);
    QList<QTextBlock> lines;
    for (auto it = frames[0]->begin(); !it.atEnd(); ++it)
        if (it.currentBlock().isValid()) lines << it.currentBlock();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1].text(), "    if  x:");
    EXPECT_EQ(lines[2].text(), "        return alpha + beta + gamma + delta + epsilon");

    // Narrow enough that the long line wraps: its later lines start where its text starts,
    // not at the left edge of the block.
    doc.setTextWidth(220);
    // Layout is done lazily; asking for the document size forces it to finish, so that the line
    // counts and positions read below belong to the new width.
    doc.documentLayout()->documentSize();
    const QTextLayout* deep = lines[2].layout();
    ASSERT_GT(deep->lineCount(), 1) << "the line must wrap at this width";
    // Position 8 is the first character after the eight blanks, so this is the x at which the
    // visible text of the first line begins.
    const qreal textStart = deep->lineAt(0).cursorToX(8);
    for (int i = 1; i < deep->lineCount(); ++i) EXPECT_NEAR(deep->lineAt(i).x(), textStart, 1.0) << "line " << i;
    EXPECT_NEAR(lines[0].layout()->lineAt(0).x(), deep->lineAt(0).x(), 1.0) << "the first line starts at the block's edge";
    // Without this, the loop above could pass with no indentation at all, as text start and block
    // edge would then be the same x.
    EXPECT_GT(textStart, deep->lineAt(0).x() + 10);
}

TEST(MarkdownDocumentBuilder, TablesListsAndBreaks)
{
    const MarkdownStyle st = style();
    QTextDocument doc;
    // One document holds all the structures, separated by blank lines, so the searches below also
    // show that neighbouring lists and the table do not run into each other.
    MarkdownDocumentBuilder::render(doc,
                                    QStringLiteral("| Name | HP |\n|:--|--:|\n| Ann | 80 |\n| Bob | 7 |\n\n"
                                                   "- one\n- two\n\n3. third\n4. fourth\n\n- [x] done\n- [ ] todo\n\n"
                                                   "line one\nline two &amp; more"),
                                    st);
    QTextTable* table = nullptr;
    // The cast yields null for a quote or code frame, so the loop ends at the first real table, or
    // leaves the pointer null for the assertion below.
    for (QTextFrame* f : childFrames(doc))
        if ((table = qobject_cast<QTextTable*>(f))) break;
    ASSERT_NE(table, nullptr);
    // The header row counts, the delimiter row does not: one header plus Ann and Bob makes 3, and
    // row 2 is therefore Bob.
    EXPECT_EQ(table->rows(), 3);
    EXPECT_EQ(table->columns(), 2);
    EXPECT_DOUBLE_EQ(table->format().border(), 1.0);
    EXPECT_EQ(table->format().borderBrush().color(), *st.textColor);
    EXPECT_EQ(table->cellAt(0, 0).firstCursorPosition().block().text(), QStringLiteral("Name"));
    EXPECT_EQ(table->cellAt(2, 1).firstCursorPosition().block().text(), QStringLiteral("7"));
    EXPECT_EQ(fragmentWith(doc, QStringLiteral("Name")).format.fontWeight(), 700);
    EXPECT_NE(fragmentWith(doc, QStringLiteral("Ann")).format.fontWeight(), 700);
    // Alignment is a set of flags, so the right-hand bit is tested by itself; it comes from the
    // "--:" of the second column.
    EXPECT_TRUE(table->cellAt(1, 1).firstCursorPosition().blockFormat().alignment() & Qt::AlignRight);

    // "one" also occurs in "done" and "line one"; the bullet is found because it comes first in
    // the document. Keep that order when changing the source text.
    const Found one = fragmentWith(doc, QStringLiteral("one"));
    ASSERT_TRUE(one.ok && one.block.textList());
    EXPECT_EQ(one.block.textList()->count(), 2);
    EXPECT_EQ(one.block.textList()->format().style(), QTextListFormat::ListDisc);
    // An ordered list that starts elsewhere than 1 writes its numbers out.
    EXPECT_EQ(fragmentWith(doc, QStringLiteral("third")).block.text(), QStringLiteral("3. third"));
    // The number is part of the block's text, not a marker drawn by a QTextList, so it can be read
    // back here. The task boxes below are text in the same way.
    EXPECT_EQ(fragmentWith(doc, QStringLiteral("fourth")).block.text(), QStringLiteral("4. fourth"));
    EXPECT_EQ(fragmentWith(doc, QStringLiteral("done")).block.text(), QStringLiteral("☑ done"));
    EXPECT_EQ(fragmentWith(doc, QStringLiteral("todo")).block.text(), QStringLiteral("☐ todo"));
    // A single line break stays a line break; entities are decoded.
    EXPECT_EQ(fragmentWith(doc, QStringLiteral("line one")).block.text(),
              QStringLiteral("line one") + QChar(QChar::LineSeparator) + QStringLiteral("line two & more"));
}

TEST(MarkdownDocumentBuilder, PicturesKeepTheirTarget)
{
    QTextDocument doc;
    QStringList asked;
    // The callback turns a picture's source into the name stored in the image format. No picture
    // is registered under "res:0", as only the format is examined, not a drawn image.
    MarkdownDocumentBuilder::render(doc, QStringLiteral("Look ![a cat](rel://image_cache/cat.png) here"), style(),
                                    [&](const QString& src) {
                                        asked << src;
                                        return QStringLiteral("res:0");
                                    });
    EXPECT_EQ(asked, QStringList{"rel://image_cache/cat.png"});
    bool seen = false;
    // An image sits in the text as a single object replacement character, so it has to be found by
    // its format and not by fragmentWith().
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                const QTextImageFormat img = it.fragment().charFormat().toImageFormat();
                EXPECT_EQ(img.name(), QStringLiteral("res:0"));
                EXPECT_EQ(img.stringProperty(MarkdownDocumentBuilder::kImageSourceProperty),
                          QStringLiteral("rel://image_cache/cat.png"));
                // The checks stand inside the loop and would be skipped without a trace if no
                // image were found; the flag makes that case fail.
                seen = true;
            }
    EXPECT_TRUE(seen);
    // The alternative text is not drawn.
    EXPECT_FALSE(doc.toPlainText().contains(QLatin1String("a cat")));
}

TEST(MarkdownDocumentBuilder, InlineHtmlWhereNoParagraphIsOpenYet)
{
    // md4c hands over the "<b>" of the last line before any text of its paragraph; the
    // builder had no format to start from there.
    QTextDocument doc;
    MarkdownDocumentBuilder::render(doc, QStringLiteral("+ <b>html<ml</b>\n\n~~)\n\n~<b>hl</b>\n"), style());
    const Found bold = fragmentWith(doc, QStringLiteral("hl"));
    ASSERT_TRUE(bold.ok);
    EXPECT_EQ(bold.format.fontWeight(), QFont::Bold);
    EXPECT_TRUE(doc.toPlainText().contains(QLatin1String("~~)")));
}

// A table is drawn as a grid of single lines: one line between two cells and one around
// the table, each one pixel wide, never two borders side by side.
TEST(MarkdownDocumentBuilder, ATableIsAGridOfSingleLines)
{
    const MarkdownStyle st = style();
    QTextDocument doc;
    MarkdownDocumentBuilder::render(doc, QStringLiteral("| a | b | c |\n|---|---|---|\n| 1 | 22 | 333 |\n| 4 | 5 | 6 |"), st);
    // Width 300 plus the offset of 10 used when painting ends at 310, inside the 320-pixel image,
    // so the right-hand border is not cut off.
    doc.setTextWidth(300);
    QImage img(320, 200, QImage::Format_RGB32);
    // A new QImage has undefined contents, and stray pixels could otherwise be counted as border
    // colour.
    img.fill(Qt::white);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter p(&img);
        p.translate(10, 10);
        QAbstractTextDocumentLayout::PaintContext ctx;
        doc.documentLayout()->draw(&p, ctx);
    }
    const QRgb line = st.textColor->rgb();
    // Rows and columns that are mostly border colour: text never runs that long.
    auto isLine = [&](int n, int length, auto at) {
        int hits = 0;
        for (int i = 0; i < length; ++i) hits += at(n, i) == line;
        return hits >= 40;
    };
    // Turns sorted positions into the widths of adjoining groups. For 10, 35, 36, 60 the result is
    // 1, 2, 1: 36 follows 35 and widens its group, the others open new ones. A doubled border
    // would thus show as a 2.
    auto runs = [](const QList<int>& at) {
        QList<int> widths;
        for (int i = 0; i < at.size(); ++i) {
            if (i > 0 && at[i] == at[i - 1] + 1) ++widths.last();
            else widths << 1;
        }
        return widths;
    };
    QList<int> rows, cols;
    for (int y = 0; y < img.height(); ++y)
        if (isLine(y, img.width(), [&](int r, int x) { return img.pixel(x, r); })) rows << y;
    for (int x = 0; x < img.width(); ++x)
        if (isLine(x, img.height(), [&](int c, int y) { return img.pixel(c, y); })) cols << x;
    // Three rows have four horizontal lines, and QList<int>(4, 1) means four entries of 1, not the
    // pair 4 and 1. The positions are printed so a failure shows where the lines fell.
    EXPECT_EQ(runs(rows), QList<int>(4, 1)) << "horizontal lines at rows " << ::testing::PrintToString(std::vector<int>(rows.begin(), rows.end()));
    EXPECT_EQ(runs(cols), QList<int>(4, 1)) << "vertical lines at columns " << ::testing::PrintToString(std::vector<int>(cols.begin(), cols.end()));
}
