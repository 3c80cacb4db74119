/*
 * Feeds Markdown to md4c and writes a QTextDocument from its callbacks. render() prepares the
 * document and hands md4c a Builder: enter() and leave() open and close blocks, lists, frames and
 * tables, spanIn() and spanOut() stack character formats, and text() inserts at the shared cursor.
 * Some work is put off: a list item gets its marker when its first block opens, and a code block
 * is written when it closes. The callbacks share the cursor, the stacks and a few flags, so they
 * rely on md4c's nested order, after start() and before finish(). A text md4c fails on is shown as
 * plain paragraphs.
 */
#include "core/chatview/MarkdownDocumentBuilder.h"

#include "core/chatview/EmojiPictures.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextOption>
#include <QTextTable>
#include <algorithm>
#include <cmath>
#include <md4c.h>

namespace {

// Draws an emoji picture where the glyph would be. The text layout stands every inline object
// on the baseline with nothing below it; the picture is the glyph's whole line height, so as an
// image it would sit a descent too high and make its line taller. As this object it reports
// only the part above the baseline and draws the rest below it, into the line's own descent.
class EmojiObject : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    static EmojiObject& instance()
    {
        static EmojiObject o;
        return o;
    }
    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& f) override
    {
        // A picture 20 high with an ascent of 15 reports 15; drawObject() paints the full 20 from
        // the same top edge, so 5 reach below the baseline.
        return QSizeF(f.doubleProperty(QTextFormat::ImageWidth), f.doubleProperty(MarkdownDocumentBuilder::kEmojiAscentProperty));
    }
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int, const QTextFormat& f) override
    {
        const QImage img = doc->resource(QTextDocument::ImageResource, QUrl(f.stringProperty(QTextFormat::ImageName))).value<QImage>();
        if (img.isNull()) return;
        const QSizeF size(f.doubleProperty(QTextFormat::ImageWidth), f.doubleProperty(QTextFormat::ImageHeight));
        painter->drawImage(QRectF(rect.topLeft(), size), img);
    }
};

QString attr(const MD_ATTRIBUTE& a)
{
    return a.text ? QString::fromUtf8(a.text, int(a.size)) : QString();
}

// Tries the table, then a numeric reference, then Qt's HTML parser for the rarer names. An entity
// that even the parser turns into nothing comes back as it was written.
QString decodeEntity(const QString& e)
{
    static const QHash<QString, QString> named{
        {"&amp;", "&"},     {"&lt;", "<"},      {"&gt;", ">"},      {"&quot;", "\""},   {"&apos;", "'"},
        {"&nbsp;", "\u00A0"}, {"&copy;", "©"},  {"&reg;", "®"},     {"&trade;", "™"},   {"&hellip;", "…"},
        {"&mdash;", "—"},   {"&ndash;", "–"},   {"&lsquo;", "‘"},   {"&rsquo;", "’"},   {"&ldquo;", "“"},
        {"&rdquo;", "”"},   {"&middot;", "·"},  {"&times;", "×"},   {"&divide;", "÷"},  {"&deg;", "°"},
        {"&plusmn;", "±"},  {"&laquo;", "«"},   {"&raquo;", "»"},   {"&bull;", "•"},    {"&euro;", "€"},
        {"&yen;", "¥"},     {"&pound;", "£"},   {"&cent;", "¢"},    {"&sect;", "§"},    {"&para;", "¶"},
    };
    if (auto it = named.constFind(e); it != named.constEnd()) return *it;
    if (e.startsWith(QLatin1String("&#")) && e.endsWith(QLatin1Char(';'))) {
        bool ok = false;
        const bool hex = e.size() > 3 && (e.at(2) == QLatin1Char('x') || e.at(2) == QLatin1Char('X'));
        // In &#x41; the digits are the two characters from index 3, hex 41, which gives A; in
        // &#65; they are the two from index 2, decimal 65, the same letter.
        const uint cp = hex ? e.mid(3, e.size() - 4).toUInt(&ok, 16) : e.mid(2, e.size() - 3).toUInt(&ok, 10);
        // Zero, surrogate halves and numbers beyond Unicode's end are no characters, so the
        // replacement character stands in; a number too large for uint fails the conversion and
        // ends here too.
        if (!ok || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return QStringLiteral("\uFFFD");
        const char32_t c = cp;
        return QString::fromUcs4(&c, 1);
    }
    const QString decoded = QTextDocumentFragment::fromHtml(e).toPlainText();
    return decoded.isEmpty() ? e : decoded;
}

// The list, frame and span stacks have their innermost entry last. cur_ marks where the next
// content goes, and fresh_ tells whether the block there is still empty and may be used.
class Builder {
public:
    Builder(QTextDocument& doc, const MarkdownStyle& style, const MarkdownDocumentBuilder::ImageNamer& namer, bool emojiPictures)
        : doc_(doc), cur_(&doc), st_(style), namer_(namer), emojiPictures_(emojiPictures)
    {
    }

    static int enterBlock(MD_BLOCKTYPE t, void* d, void* u) { return static_cast<Builder*>(u)->enter(t, d); }
    static int leaveBlock(MD_BLOCKTYPE t, void* d, void* u) { return static_cast<Builder*>(u)->leave(t, d); }
    static int enterSpan(MD_SPANTYPE t, void* d, void* u) { return static_cast<Builder*>(u)->spanIn(t, d); }
    static int leaveSpan(MD_SPANTYPE t, void* d, void* u) { return static_cast<Builder*>(u)->spanOut(t, d); }
    static int onText(MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u)
    {
        return static_cast<Builder*>(u)->text(t, QString::fromUtf8(s, int(n)));
    }

    // plain() calls this again after a failed parse: clearing drops the text written up to then.
    void start()
    {
        doc_.clear();
        doc_.setDocumentMargin(0);
        doc_.setIndentWidth(st_.bodySize * 1.5);
        QTextOption opt = doc_.defaultTextOption();
        opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc_.setDefaultTextOption(opt);
        QFont f = doc_.defaultFont();
        if (!st_.normalFont.isEmpty()) f.setFamilies({st_.normalFont});
        f.setPixelSize(int(std::lround(st_.bodySize)));
        doc_.setDefaultFont(f);
        cur_ = QTextCursor(&doc_);
        fresh_ = true;
        frameBlocks_ = {0};
    }

    void finish()
    {
        flushCode();
        // A frame or table leaves an empty block after it; at the end it must take no room.
        if (fresh_ && doc_.blockCount() > 1) collapse(cur_);
    }

    // Plain paragraphs, for a text md4c could not read.
    void plain(const QString& text)
    {
        start();
        // One or more blank lines end a paragraph; a single newline stays inside it as a line
        // separator, which breaks the line without starting a block.
        const QStringList paras = text.split(QRegularExpression(QStringLiteral("\\n\\s*\\n")));
        for (const QString& p : paras) {
            openBlock(paragraphFormat());
            insert(QString(p).replace(QLatin1Char('\n'), QChar::LineSeparator));
            blockOpen_ = false;
        }
    }

private:
    // ---- formats ----
    QTextCharFormat paragraphFormat() const
    {
        QTextCharFormat f;
        setFamily(f, st_.normalFont);
        f.setProperty(QTextFormat::FontPixelSize, int(std::lround(st_.bodySize)));
        f.setForeground(st_.paragraphColor());
        return f;
    }
    static void setFamily(QTextCharFormat& f, const QString& family)
    {
        if (!family.isEmpty()) f.setFontFamilies(QStringList{family});
    }
    QTextCharFormat headingFormat(int level) const
    {
        QTextCharFormat f = paragraphFormat();
        f.setProperty(QTextFormat::FontPixelSize, int(std::lround(st_.headingSize(level))));
        f.setFontWeight(700);
        return f;
    }
    // Starts from the format around it, so code inside a link or bold text keeps the link,
    // underline or weight and changes only family, pitch, size and colour.
    QTextCharFormat codeFormat(const QTextCharFormat& base) const
    {
        QTextCharFormat f = base;
        f.setFontFamilies(QStringList{st_.codeFamily()});
        f.setFontFixedPitch(st_.normalFont.isEmpty());
        f.setProperty(QTextFormat::FontPixelSize, int(std::lround(st_.codeSize())));
        f.setForeground(st_.codeColor());
        return f;
    }
    // Takes the enclosing format by value and adds to it, as strong() does, so nested marks add
    // up: bold inside italic is both, with the colour of the inner one. A style that names no font
    // for the mark leaves the family as it was.
    QTextCharFormat emphasis(QTextCharFormat f) const
    {
        f.setFontItalic(true);
        setFamily(f, st_.italicFont);
        f.setForeground(st_.emphasisColor());
        return f;
    }
    QTextCharFormat strong(QTextCharFormat f) const
    {
        f.setFontWeight(QFont::Bold);
        setFamily(f, st_.boldFont);
        f.setForeground(st_.strongColor());
        return f;
    }

    // ---- blocks ----
    static void collapse(QTextCursor& c)
    {
        // Qt keeps a block before and after each frame or table, so an unused one cannot be
        // removed; it gets no height, no margins and a tiny font instead.
        QTextBlockFormat z;
        z.setLineHeight(0, QTextBlockFormat::FixedHeight);
        z.setTopMargin(0);
        z.setBottomMargin(0);
        c.setBlockFormat(z);
        QTextCharFormat tiny;
        tiny.setProperty(QTextFormat::FontPixelSize, 1);
        c.setBlockCharFormat(tiny);
    }

    double spacingBefore() const
    {
        // The first block in a frame lies directly under the padding, and the document's first
        // block directly at the top.
        if (frameBlocks_.last() == 0) return 0;
        if (!lists_.isEmpty() && lists_.last().tight) return 2;
        return MarkdownDocumentBuilder::kBlockSpacing;
    }

    // Opens a block and makes cf its base format. After start(), a frame or a table the cursor
    // stands in an empty block that Qt made, and that one is used: inserting another would leave
    // an empty line above the text. Elsewhere a new block is inserted.
    void openBlock(const QTextCharFormat& cf, QTextBlockFormat bf = QTextBlockFormat())
    {
        bf.setTopMargin(spacingBefore());
        bf.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        // Text in a quote inside a list item has a deeper frame than its list, so it takes no list
        // indent: the frame's own left margin has moved it already.
        const bool inListFrame = !lists_.isEmpty() && lists_.last().frameDepth == frames_.size();
        const bool startsItem = itemStart_ && inListFrame;
        // A later paragraph of an item is indented here to stand under its text; the first gets
        // its indent from the list format or from the numbered branch below.
        if (inListFrame && !startsItem) bf.setIndent(lists_.size());
        if (fresh_) {
            cur_.setBlockFormat(bf);
            cur_.setBlockCharFormat(cf);
        } else {
            cur_.insertBlock(bf, cf);
        }
        fresh_ = false;
        blockOpen_ = true;
        ++frameBlocks_.last();
        // The base format is the first entry and the stack starts over with each block, so a
        // format left open cannot run on into the next one.
        spans_ = {cf};
        if (startsItem) {
            ListCtx& l = lists_.last();
            QTextCharFormat bullet = cf;
            bullet.setForeground(st_.bulletColor());
            // Qt draws a list marker with the block's character format, so the marker takes this
            // colour while the text comes with a format of its own.
            cur_.setBlockCharFormat(bullet);
            // With start 3 the first item is written as 3 and its suffix, the next as 4. These
            // items join no QTextList, so the indent is set by hand.
            if (l.start != 1 && l.format.style() == QTextListFormat::ListDecimal) {
                QTextBlockFormat numbered = cur_.blockFormat();
                numbered.setIndent(lists_.size());
                cur_.setBlockFormat(numbered);
                cur_.insertText(QString::number(l.start + l.items) + l.format.numberSuffix() + QLatin1Char(' '), bullet);
            } else if (!l.list) {
                l.list = cur_.createList(l.format);
            } else {
                l.list->add(cur_.block());
            }
            ++l.items;
            itemStart_ = false;
            // The box waits until the item has a block, and follows the bullet or number.
            if (!taskMark_.isEmpty()) {
                cur_.insertText(taskMark_, cf);
                taskMark_.clear();
            }
        }
    }

    void ensureBlock()
    {
        // md4c reports no paragraph inside a tight list item, so its text or span can come with no
        // block open.
        if (!blockOpen_) openBlock(paragraphFormat());
    }

    void insert(const QString& s)
    {
        ensureBlock();
        const QList<EmojiPictures::Run> runs = emojiPictures_ ? EmojiPictures::find(s) : QList<EmojiPictures::Run>();
        int at = 0;
        // With an emoji at 3 of length 2 in a text of 6, characters 0 to 2 go in as text, then the
        // picture, then character 5. The runs must be in order and must not overlap.
        for (const EmojiPictures::Run& r : runs) {
            if (r.start > at) cur_.insertText(s.mid(at, r.start - at), spans_.last());
            insertEmoji(s.mid(r.start, r.length));
            at = r.start + r.length;
        }
        if (at < s.size()) cur_.insertText(at == 0 ? s : s.mid(at), spans_.last());
    }

    // The picture takes the place of the glyph: same font, colour, link, size and baseline.
    void insertEmoji(const QString& sequence)
    {
        const QTextCharFormat& span = spans_.last();
        const QColor color = span.hasProperty(QTextFormat::ForegroundBrush) ? span.foreground().color() : st_.paragraphColor();
        const QFont font = span.font().resolve(doc_.defaultFont());
        const QImage img = EmojiPictures::picture(sequence, font, color);
        // Each emoji gets a name of its own: resources are found by name, and the same sequence
        // may come again in another size or colour.
        const QUrl name(QString(MarkdownDocumentBuilder::kEmojiScheme) + QLatin1Char(':') + QString::number(emojiCount_++));
        doc_.addResource(QTextDocument::ImageResource, name, QVariant::fromValue(img));
        QTextImageFormat f;
        f.merge(span);
        f.setObjectType(MarkdownDocumentBuilder::kEmojiObject);
        f.setName(name.toString());
        // The image is in device pixels, the layout in logical ones: 40 at a ratio of 2 is 20.
        f.setWidth(img.width() / img.devicePixelRatio());
        f.setHeight(img.height() / img.devicePixelRatio());
        f.setProperty(MarkdownDocumentBuilder::kEmojiAscentProperty, QFontMetricsF(font).ascent());
        // In the text the object is one placeholder character, so the emoji itself is kept on the
        // format.
        f.setProperty(MarkdownDocumentBuilder::kEmojiTextProperty, sequence);
        cur_.insertImage(f);
    }

    QTextFrame* parentFrame() const { return frames_.isEmpty() ? doc_.rootFrame() : frames_.last(); }

    void pushFrame(int kind, double radius)
    {
        // An item that opens with a quote or code keeps its bullet on a line of its own.
        if (itemStart_ && !lists_.isEmpty()) {
            openBlock(paragraphFormat());
            blockOpen_ = false;
        }
        // The empty block under the cursor stays in front of the frame, so its height is taken
        // away.
        if (fresh_) collapse(cur_);
        QTextFrameFormat ff;
        ff.setProperty(MarkdownDocumentBuilder::kFrameKindProperty, kind);
        ff.setProperty(MarkdownDocumentBuilder::kBackgroundProperty, st_.quoteBackground());
        ff.setProperty(MarkdownDocumentBuilder::kRadiusProperty, radius);
        ff.setPadding(8);
        ff.setBorder(0);
        // Gap and margin depend on the frame around this one, so both are worked out before the
        // new frame goes on the stacks.
        ff.setTopMargin(spacingBefore());
        if (!lists_.isEmpty() && lists_.last().frameDepth == frames_.size()) ff.setLeftMargin(doc_.indentWidth() * lists_.size());
        ++frameBlocks_.last();
        frames_ << cur_.insertFrame(ff);
        frameBlocks_ << 0;
        fresh_ = true;
        blockOpen_ = false;
    }

    void popFrame()
    {
        if (frames_.isEmpty()) return;
        frames_.removeLast();
        frameBlocks_.removeLast();
        // The pops come first, so parentFrame() is now the outer frame. Its last position is the
        // empty block Qt put after the closed one, ready for the next content.
        cur_.setPosition(parentFrame()->lastPosition());
        fresh_ = true;
        blockOpen_ = false;
    }

    void flushCode()
    {
        if (!inCode_) return;
        QString code = codeText_;
        // md4c ends the code's lines with a newline, and the last one would add an empty line at
        // the bottom. Only one is cut, so blank lines of the code itself stay.
        if (code.endsWith(QLatin1Char('\n'))) code.chop(1);
        const QTextCharFormat cf = codeFormat(paragraphFormat());
        openBlock(cf);
        // Each line of the code is a block of its own; none may be indented like a list item.
        const int from = cur_.position();
        cur_.insertText(code, cf);
        hangCodeLines(from, cf);
        codeText_.clear();
        inCode_ = false;
        blockOpen_ = false;
    }

    // A code line longer than its place wraps under its own indentation, so the nesting stays
    // readable; its blanks stay in the text (copied code keeps them). Very deep indentation
    // hangs no further than a few columns, leaving room for the text itself.
    void hangCodeLines(int from, const QTextCharFormat& cf)
    {
        const QFontMetricsF fm(cf.font());
        const qreal space = fm.horizontalAdvance(QLatin1Char(' '));
        const qreal tab = doc_.defaultTextOption().tabStopDistance();
        const qreal most = space * 16;
        for (QTextBlock b = doc_.findBlock(from); b.isValid() && b.position() <= cur_.position(); b = b.next()) {
            qreal x = 0;
            for (const QChar ch : b.text()) {
                // Measures the leading blanks: two spaces of 5 give 10, and a tab then jumps to
                // the next stop, so with stops of 80 x becomes 80.
                if (ch == QLatin1Char(' ')) x += space;
                else if (ch == QLatin1Char('\t') && tab > 0) x = (std::floor(x / tab) + 1) * tab;
                else break;
            }
            if (x <= 0) continue;
            x = std::min(x, most);
            QTextCursor c(b);
            QTextBlockFormat bf = b.blockFormat();
            // The margin moves all lines right by x and the negative indent takes the first one
            // back, where its own blanks already move it. A line with 24 spaces hangs at the place
            // of 16.
            bf.setLeftMargin(bf.leftMargin() + x);
            bf.setTextIndent(-x);
            c.setBlockFormat(bf);
        }
    }

    int enter(MD_BLOCKTYPE type, void* detail)
    {
        switch (type) {
        case MD_BLOCK_DOC: break;
        case MD_BLOCK_QUOTE: pushFrame(MarkdownDocumentBuilder::kQuoteFrame, 2); break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: {
            ListCtx l;
            l.format.setIndent(lists_.size() + 1);
            if (type == MD_BLOCK_UL) {
                static const QTextListFormat::Style bullets[] = {QTextListFormat::ListDisc, QTextListFormat::ListCircle,
                                                                 QTextListFormat::ListSquare};
                l.format.setStyle(bullets[lists_.size() % 3]);
                l.tight = static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0;
            } else {
                auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
                l.format.setStyle(QTextListFormat::ListDecimal);
                l.start = int(d->start);
                l.format.setNumberSuffix(QString(QChar(d->mark_delimiter)));
                l.tight = d->is_tight != 0;
            }
            blockOpen_ = false;
            l.frameDepth = int(frames_.size());
            lists_ << l;
            break;
        }
        case MD_BLOCK_LI: {
            blockOpen_ = false;
            // Nothing is written yet, as an item may open with text, a heading or a quote;
            // openBlock() adds the marker when the first block comes.
            itemStart_ = true;
            auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
            if (d && d->is_task) taskMark_ = (d->task_mark == ' ') ? QStringLiteral("☐ ") : QStringLiteral("☑ ");
            break;
        }
        case MD_BLOCK_HR: {
            QTextBlockFormat bf;
            bf.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
            openBlock(paragraphFormat(), bf);
            blockOpen_ = false;
            break;
        }
        case MD_BLOCK_H: {
            const int level = int(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
            QTextBlockFormat bf;
            bf.setHeadingLevel(level);
            openBlock(headingFormat(level), bf);
            break;
        }
        case MD_BLOCK_CODE:
            pushFrame(MarkdownDocumentBuilder::kCodeFrame, 4);
            inCode_ = true;
            codeText_.clear();
            break;
        case MD_BLOCK_HTML:
            openBlock(paragraphFormat());
            inHtmlBlock_ = true;
            break;
        case MD_BLOCK_P: openBlock(paragraphFormat()); break;
        case MD_BLOCK_TABLE: {
            auto* d = static_cast<MD_BLOCK_TABLE_DETAIL*>(detail);
            if (fresh_) collapse(cur_);
            QTextTableFormat tf;
            tf.setBorder(1);
            tf.setBorderBrush(st_.tableColor());
            tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            // One-pixel lines between the cells: separate borders laid over each other by
            // their width. Qt's collapsed borders look at every neighbouring cell's format for
            // each edge, on every layout and paint: several times the cost of the rest of the
            // table, paid many times a second while a reply with a table streams in.
            tf.setBorderCollapse(false);
            tf.setCellPadding(4);
            tf.setCellSpacing(-1);
            tf.setTopMargin(spacingBefore());
            tf.setAlignment(Qt::AlignLeft);
            if (!lists_.isEmpty()) tf.setLeftMargin(doc_.indentWidth() * lists_.size());
            ++frameBlocks_.last();
            const int rows = int(std::max(1u, d->head_row_count + d->body_row_count));
            table_ = cur_.insertTable(rows, int(std::max(1u, d->col_count)), tf);
            // Rows and cells step these on before use, so the first is 0; row_ runs on from the
            // head into the body.
            row_ = -1;
            break;
        }
        case MD_BLOCK_THEAD: inHead_ = true; break;
        case MD_BLOCK_TBODY: inHead_ = false; break;
        case MD_BLOCK_TR:
            ++row_;
            col_ = -1;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: {
            ++col_;
            if (!table_ || row_ >= table_->rows() || col_ >= table_->columns()) break;
            // The cell already holds an empty block, so it is formatted directly; openBlock()
            // would add a top margin and list marks.
            cur_ = table_->cellAt(row_, col_).firstCursorPosition();
            QTextCharFormat cf = paragraphFormat();
            cf.setForeground(st_.tableColor());
            if (type == MD_BLOCK_TH || inHead_) cf.setFontWeight(700);
            QTextBlockFormat bf;
            switch (static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align) {
            case MD_ALIGN_CENTER: bf.setAlignment(Qt::AlignHCenter); break;
            case MD_ALIGN_RIGHT: bf.setAlignment(Qt::AlignRight | Qt::AlignAbsolute); break;
            default: bf.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute); break;
            }
            cur_.setBlockFormat(bf);
            cur_.setBlockCharFormat(cf);
            spans_ = {cf};
            blockOpen_ = true;
            fresh_ = false;
            break;
        }
        }
        return 0;
    }

    int leave(MD_BLOCKTYPE type, void*)
    {
        switch (type) {
        case MD_BLOCK_QUOTE: popFrame(); break;
        case MD_BLOCK_CODE:
            // The code goes in while the cursor is still inside the frame; after popFrame() it
            // would land below.
            flushCode();
            popFrame();
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            lists_.removeLast();
            blockOpen_ = false;
            break;
        case MD_BLOCK_LI:
            // An item that opened no block still has its marker and box waiting; the next block
            // must not take them.
            itemStart_ = false;
            taskMark_.clear();
            blockOpen_ = false;
            break;
        case MD_BLOCK_HTML:
            inHtmlBlock_ = false;
            blockOpen_ = false;
            break;
        case MD_BLOCK_P:
        case MD_BLOCK_H: blockOpen_ = false; break;
        case MD_BLOCK_TABLE:
            table_ = nullptr;
            cur_.setPosition(parentFrame()->lastPosition());
            fresh_ = true;
            blockOpen_ = false;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: blockOpen_ = false; break;
        default: break;
        }
        return 0;
    }

    int spanIn(MD_SPANTYPE type, void* detail)
    {
        // Comes before the format is read, because opening a block resets spans_.
        ensureBlock();
        QTextCharFormat f = spans_.last();
        switch (type) {
        case MD_SPAN_EM: f = emphasis(f); break;
        case MD_SPAN_STRONG: f = strong(f); break;
        case MD_SPAN_A: {
            QString href = attr(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
            if (href.startsWith(QLatin1String("www."))) href.prepend(QLatin1String("http://"));
            else if (!href.contains(QLatin1Char(':')) && href.contains(QLatin1Char('@'))) href.prepend(QLatin1String("mailto:"));
            f.setAnchor(true);
            f.setAnchorHref(href);
            f.setFontUnderline(true);
            f.setForeground(st_.linkColor());
            break;
        }
        case MD_SPAN_IMG:
            ++inImage_;
            imageSource_ = attr(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src);
            break;
        case MD_SPAN_CODE: f = codeFormat(f); break;
        case MD_SPAN_DEL: f.setFontStrikeOut(true); break;
        case MD_SPAN_U: f.setFontUnderline(true); break;
        default: break;
        }
        spans_ << f;
        return 0;
    }

    int spanOut(MD_SPANTYPE type, void*)
    {
        // Inline HTML tags share this stack, so the guard keeps the base format even when more is
        // closed than opened. The picture's own entry goes before the insertion, so the picture
        // takes the format around it, such as a link.
        if (spans_.size() > 1) spans_.removeLast();
        if (type == MD_SPAN_IMG && inImage_ > 0 && --inImage_ == 0) {
            QTextImageFormat img;
            img.merge(spans_.last());
            // The document finds the picture by this name, which the namer may make up; the real
            // source stays in the property.
            img.setName(namer_ ? namer_(imageSource_) : imageSource_);
            img.setProperty(MarkdownDocumentBuilder::kImageSourceProperty, imageSource_);
            ensureBlock();
            cur_.insertImage(img);
        }
        return 0;
    }

    void inlineHtml(const QString& html)
    {
        // The groups are the slash of a closing tag, the name, and the slash of a self-closing
        // one; attributes are matched and dropped.
        static const QRegularExpression tag(QStringLiteral("^<\\s*(/?)\\s*([a-zA-Z][a-zA-Z0-9]*)[^>]*?(/?)\\s*>$"));
        const auto m = tag.match(html.trimmed());
        if (!m.hasMatch()) {
            // Comments, processing instructions and the like show nothing.
            return;
        }
        const bool closing = !m.captured(1).isEmpty();
        const QString name = m.captured(2).toLower();
        if (name == QLatin1String("br")) {
            insert(QString(QChar::LineSeparator));
            return;
        }
        static const QStringList known{"b", "strong", "i", "em", "u", "s", "del", "strike", "code"};
        // Unknown tags show nothing and change nothing. A self-closing tag has no end to take its
        // format off again, so it adds none.
        if (!known.contains(name) || !m.captured(3).isEmpty()) return;
        if (closing) {
            if (spans_.size() > 1) spans_.removeLast();
            return;
        }
        // A tag can open a paragraph before any of its text: the paragraph gives the format.
        ensureBlock();
        QTextCharFormat f = spans_.last();
        if (name == QLatin1String("b") || name == QLatin1String("strong")) f = strong(f);
        else if (name == QLatin1String("i") || name == QLatin1String("em")) f = emphasis(f);
        else if (name == QLatin1String("u")) f.setFontUnderline(true);
        else if (name == QLatin1String("code")) f = codeFormat(f);
        else f.setFontStrikeOut(true);
        spans_ << f;
    }

    void htmlBlockText(const QString& text)
    {
        // Raw HTML lines: tags act like their inline forms, the words in between are shown.
        static const QRegularExpression tagRe(QStringLiteral("<[^>]*>"));
        // For a bold word followed by plain ones, the opening tag pushes the format, the word is
        // inserted with it, the closing tag pops it, and what remains after the last tag goes in
        // below the loop.
        int at = 0;
        auto it = tagRe.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            if (m.capturedStart() > at) insert(text.mid(at, m.capturedStart() - at).replace(QLatin1Char('\n'), QChar::LineSeparator));
            inlineHtml(m.captured(0));
            at = int(m.capturedEnd());
        }
        QString rest = text.mid(at);
        if (rest.endsWith(QLatin1Char('\n'))) rest.chop(1);
        if (!rest.isEmpty()) insert(rest.replace(QLatin1Char('\n'), QChar::LineSeparator));
    }

    int text(MD_TEXTTYPE type, const QString& s)
    {
        if (inImage_ > 0) return 0; // the alternative text of a picture is not drawn
        switch (type) {
        case MD_TEXT_NORMAL: insert(s); break;
        case MD_TEXT_NULLCHAR: insert(QStringLiteral("\uFFFD")); break;
        case MD_TEXT_BR:
        // A single line break in a reply is meant as one: chat replies are not wrapped prose.
        case MD_TEXT_SOFTBR: insert(QString(QChar::LineSeparator)); break;
        case MD_TEXT_ENTITY: insert(decodeEntity(s)); break;
        case MD_TEXT_CODE:
            // md4c uses one text type for code blocks and inline code; the flag tells them apart.
            if (inCode_) codeText_ += s;
            else insert(s);
            break;
        case MD_TEXT_HTML:
            if (inHtmlBlock_) htmlBlockText(s);
            else inlineHtml(s);
            break;
        default: insert(s); break;
        }
        return 0;
    }

    struct ListCtx {
        QTextListFormat format;
        QTextList* list = nullptr;
        bool tight = true;
        int frameDepth = 0;
        int start = 1;   // numbers of an ordered list that does not begin at 1 are written out
        int items = 0;
    };

    QTextDocument& doc_;
    QTextCursor cur_;
    const MarkdownStyle& st_;
    const MarkdownDocumentBuilder::ImageNamer& namer_;
    QList<QTextCharFormat> spans_;
    QList<ListCtx> lists_;
    QList<QTextFrame*> frames_;
    // Blocks, frames and tables written so far in each open frame, with the root first, so it is
    // one longer than frames_.
    QList<int> frameBlocks_{0};
    QTextTable* table_ = nullptr;
    int row_ = -1, col_ = -1;
    bool inHead_ = false;
    // True while the cursor is in an empty block that the next content may use instead of adding
    // one.
    bool fresh_ = true;
    bool blockOpen_ = false;
    bool itemStart_ = false;
    bool inCode_ = false;
    bool inHtmlBlock_ = false;
    // Counts open pictures, as alternative text can hold a picture of its own; text() draws
    // nothing until it is back at 0.
    int inImage_ = 0;
    QString imageSource_;
    QString codeText_;
    QString taskMark_;
    bool emojiPictures_ = false;
    int emojiCount_ = 0;
};
}

// False means md4c gave up and the text stands as plain paragraphs; the document is filled in both
// cases.
bool MarkdownDocumentBuilder::render(QTextDocument& doc, const QString& markdown, const MarkdownStyle& style,
                                     const ImageNamer& imageName, bool emojiPictures)
{
    if (emojiPictures) {
        // The pictures' handler needs the layout, and a document with a layout lays itself out
        // again at every insertion unless its page has no size: it is laid out once, when it is
        // given its width.
        doc.setPageSize(QSizeF(0, 0));
        doc.documentLayout()->registerHandler(kEmojiObject, &EmojiObject::instance());
    }
    Builder b(doc, style, imageName, emojiPictures);
    b.start();
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = &Builder::enterBlock;
    parser.leave_block = &Builder::leaveBlock;
    parser.enter_span = &Builder::enterSpan;
    parser.leave_span = &Builder::leaveSpan;
    parser.text = &Builder::onText;
    // Kept in a variable because md4c reads the bytes in place during the parse; the size it gets
    // counts bytes, not characters.
    const QByteArray utf8 = markdown.toUtf8();
    // One edit: a cursor outside an edit block places itself on the laid-out line after every
    // insertion, which itemizes the block's text again each time.
    QTextCursor edit(&doc);
    edit.beginEditBlock();
    const int rc = md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &b);
    edit.endEditBlock();
    if (rc != 0) b.plain(markdown);
    b.finish();
    return rc == 0;
}

#include "MarkdownDocumentBuilder.moc"
