#include "core/chatview/MarkdownBody.h"

#include "core/chatview/MarkdownDocument.h"
#include "core/chatview/MarkdownDocumentBuilder.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextFrame>
#include <cmath>

namespace {
bool isListMarker(QStringView line)
{
    if (line.isEmpty()) return false;
    const QChar c = line.at(0);
    if (c == QLatin1Char('-') || c == QLatin1Char('+') || c == QLatin1Char('*'))
        return line.size() == 1 || line.at(1).isSpace();
    int i = 0;
    while (i < line.size() && i < 9 && line.at(i).isDigit()) ++i;
    if (i == 0 || i >= line.size()) return false;
    if (line.at(i) != QLatin1Char('.') && line.at(i) != QLatin1Char(')')) return false;
    return i + 1 == line.size() || line.at(i + 1).isSpace();
}

// The unfinished last line of a growing text that may still turn into a list item ("2" of "2.").
bool mayBecomeListMarker(QStringView line)
{
    int i = 0;
    while (i < line.size() && i < 9 && line.at(i).isDigit()) ++i;
    if (i == 0) return false;
    if (i == line.size()) return true;
    return i + 1 == line.size() && (line.at(i) == QLatin1Char('.') || line.at(i) == QLatin1Char(')'));
}

bool isBlank(QStringView line)
{
    for (QChar c : line)
        if (!c.isSpace()) return false;
    return true;
}

// A fence opener: three or more backticks or tildes after any indentation.
bool fenceOpen(QStringView line, QChar& ch, int& len)
{
    int i = 0;
    while (i < line.size() && line.at(i) == QLatin1Char(' ')) ++i;
    if (i >= line.size()) return false;
    const QChar c = line.at(i);
    if (c != QLatin1Char('`') && c != QLatin1Char('~')) return false;
    int n = 0;
    while (i + n < line.size() && line.at(i + n) == c) ++n;
    if (n < 3) return false;
    ch = c;
    len = n;
    return true;
}

bool fenceClose(QStringView line, QChar ch, int len)
{
    int i = 0;
    while (i < line.size() && line.at(i) == QLatin1Char(' ')) ++i;
    int n = 0;
    while (i + n < line.size() && line.at(i + n) == ch) ++n;
    return n >= len && isBlank(line.mid(i + n));
}

// The raw HTML blocks that run past blank lines, by the mark that ends each.
QString htmlBlockEnd(QStringView line)
{
    const QStringView t = line.trimmed();
    if (t.isEmpty() || t.front() != QLatin1Char('<')) return {}; // most lines: no copy made
    const QString l = t.toString().toLower();
    static const std::pair<const char*, const char*> kinds[] = {
        {"<pre", "</pre>"}, {"<script", "</script>"}, {"<style", "</style>"}, {"<textarea", "</textarea>"}, {"<!--", "-->"}};
    for (const auto& [open, close] : kinds) {
        if (l.startsWith(QLatin1String(open)) && !l.contains(QLatin1String(close))) return QString::fromLatin1(close);
    }
    return {};
}
}

MarkdownBody::MarkdownBody(const MarkdownStyle& style, bool chunked, QObject* parent)
    : QObject(parent), style_(style), chunked_(chunked)
{
}

MarkdownBody::~MarkdownBody() = default;

namespace {
// What the reading of a text knows at the start of a line.
struct CutScan {
    bool inFence = false;
    QChar fenceChar;
    int fenceLen = 0;
    QString htmlEnd;
    bool prevBlank = false;
    bool seenContent = false;
    bool inList = false;
};

// Adds to `points` the cuts at the starts of the lines from `from` on.
void scanCuts(const QString& text, int from, CutScan s, QList<int>& points)
{
    const int n = int(text.size());
    int i = from;
    while (i < n) {
        int lineEnd = int(text.indexOf(QLatin1Char('\n'), i));
        if (lineEnd < 0) lineEnd = n;
        const QStringView line = QStringView(text).mid(i, lineEnd - i);
        if (s.inFence) {
            if (fenceClose(line, s.fenceChar, s.fenceLen)) s.inFence = false;
            s.prevBlank = false;
        } else if (!s.htmlEnd.isEmpty()) {
            if (line.toString().toLower().contains(s.htmlEnd)) s.htmlEnd.clear();
            s.prevBlank = false;
        } else if (isBlank(line)) {
            s.prevBlank = true;
        } else {
            // Only a line that starts at the margin can open a new block that nothing before it
            // continues; a list item only when no list is open (it would join that list).
            const bool atMargin = !line.at(0).isSpace();
            const bool marker = isListMarker(line) || (lineEnd == n && mayBecomeListMarker(line));
            if (s.prevBlank && s.seenContent && atMargin && !(marker && s.inList)) points << i;
            if (atMargin) {
                if (marker) s.inList = true;
                else if (s.prevBlank) s.inList = false;
            }
            if (fenceOpen(line, s.fenceChar, s.fenceLen)) s.inFence = true;
            else s.htmlEnd = htmlBlockEnd(line);
            s.seenContent = true;
            s.prevBlank = false;
        }
        i = lineEnd + 1;
    }
}

// A link reference defined anywhere may be used anywhere: such a text stays whole. `from` is 0
// or the place of a line break.
bool definesReference(const QString& text, int from)
{
    static const QRegularExpression refDef(QStringLiteral("(^|\\n) {0,3}\\[[^\\]\\n]+\\]:"));
    return text.indexOf(QLatin1String("]:"), from) >= 0 && refDef.match(text, from).hasMatch();
}
}

QList<int> MarkdownBody::cutPoints(const QString& text)
{
    QList<int> points{0};
    if (!definesReference(text, 0)) scanCuts(text, 0, CutScan{}, points);
    return points;
}

QList<int> MarkdownBody::cutPoints(const QString& text, const QString& before, const QList<int>& beforePoints)
{
    // The last cut whose line `before` held whole: up to it the longer text reads the same, and
    // at it nothing is open (no fence, no raw HTML, no list the line could continue).
    int resume = -1;
    if (beforePoints.size() > 1 && text.size() >= before.size() && text.startsWith(before)) {
        for (int k = int(beforePoints.size()) - 1; k >= 1 && resume < 0; --k)
            if (before.indexOf(QLatin1Char('\n'), beforePoints.at(k)) >= 0) resume = k;
    }
    if (resume < 0) return cutPoints(text);
    // `before` had cuts, so no reference; one can only be on a line that has grown or is new.
    if (definesReference(text, std::max<int>(0, int(before.lastIndexOf(QLatin1Char('\n')))))) return {0};
    QList<int> points = beforePoints.mid(0, resume);
    CutScan s;
    s.prevBlank = true;
    s.seenContent = true;
    scanCuts(text, beforePoints.at(resume), s, points);
    return points;
}

void MarkdownBody::setSource(const QString& markdown)
{
    if (markdown == source_ && !chunks_.empty()) return;
    // A growing reply is read again only from its last finished part on.
    const QList<int> points = chunked_ ? cutPoints(markdown, source_, points_) : QList<int>{0};
    std::vector<Chunk> next;
    next.reserve(points.size());
    size_t reuse = 0;
    int kept = 0;
    for (int k = 0; k < points.size(); ++k) {
        const int start = points.at(k);
        const int end = k + 1 < points.size() ? points.at(k + 1) : int(markdown.size());
        // A finished part is kept when it is the same text at the same place.
        if (reuse < chunks_.size() && chunks_[reuse].start == start && chunks_[reuse].end == end
            && QStringView(source_).mid(start, end - start) == QStringView(markdown).mid(start, end - start)) {
            next.push_back(std::move(chunks_[reuse]));
            ++reuse;
            ++kept;
            continue;
        }
        reuse = chunks_.size(); // everything after a change is new
        Chunk c;
        c.start = start;
        c.end = end;
        c.doc = std::make_unique<MarkdownDocument>(markdown.mid(start, end - start), style_, nullptr, chunked_);
        connect(c.doc.get(), &MarkdownDocument::imagesChanged, this, [this] {
            for (Chunk& ch : chunks_) layoutChunk(ch);
            restack();
            Q_EMIT layoutChanged();
        });
        ++renders_;
        layoutChunk(c);
        next.push_back(std::move(c));
    }
    chunks_ = std::move(next);
    kept_ = kept;
    source_ = markdown;
    points_ = points;
    restack();
}

void MarkdownBody::layoutChunk(Chunk& c)
{
    if (width_ > 0) c.doc->fit(width_);
    c.height = width_ > 0 ? c.doc->size().height() : 0;
    c.ideal = width_ > 0 ? c.doc->idealWidth() : 0;
}

void MarkdownBody::restack()
{
    tops_.resize(chunks_.size());
    qreal y = 0;
    widest_ = 0;
    for (size_t i = 0; i < chunks_.size(); ++i) {
        tops_[i] = y;
        y += chunks_[i].height + kChunkSpacing;
        widest_ = std::max(widest_, chunks_[i].ideal);
    }
}

void MarkdownBody::setWidth(qreal width)
{
    width = std::floor(width);
    if (width == width_) return;
    width_ = width;
    for (Chunk& c : chunks_) layoutChunk(c);
    restack();
}

qreal MarkdownBody::height() const
{
    if (chunks_.empty()) return 0;
    return tops_.back() + chunks_.back().height;
}

qreal MarkdownBody::idealWidth(qreal maxWidth) const
{
    // Laid out, the widest part is known; a growing reply is measured several times an update.
    if (width_ > 0) return std::min(maxWidth, std::ceil(widest_) + 1);
    qreal w = 0;
    for (const Chunk& c : chunks_) {
        // Unwrapped: a chunk with emoji pictures is laid out only once it is given a width.
        if (c.doc->pageSize().isNull()) c.doc->setTextWidth(-1);
        w = std::max(w, c.doc->idealWidth());
    }
    return std::min(maxWidth, std::ceil(w) + 1);
}

QTextDocument* MarkdownBody::chunk(int i) const { return i >= 0 && i < chunkCount() ? chunks_[size_t(i)].doc.get() : nullptr; }
qreal MarkdownBody::chunkTop(int i) const { return i >= 0 && i < chunkCount() ? tops_[size_t(i)] : 0; }

int MarkdownBody::chunkAt(qreal y) const
{
    for (int i = chunkCount() - 1; i >= 0; --i)
        if (y >= tops_[size_t(i)]) return i;
    return chunks_.empty() ? -1 : 0;
}

QString MarkdownBody::anchorAt(const QPointF& pos) const
{
    const int i = chunkAt(pos.y());
    if (i < 0) return {};
    return chunks_[size_t(i)].doc->documentLayout()->anchorAt(pos - QPointF(0, tops_[size_t(i)]));
}

void MarkdownBody::draw(QPainter* painter, const QRectF& clip, int selectionStart, int selectionEnd,
                        const QColor& selectionColor) const
{
    for (size_t i = 0; i < chunks_.size(); ++i) {
        const qreal top = tops_[i];
        const Chunk& c = chunks_[i];
        if (top > clip.bottom() || top + c.height < clip.top()) continue;
        painter->save();
        painter->translate(0, top);
        QAbstractTextDocumentLayout* layout = c.doc->documentLayout();
        // Quote and code backgrounds with their rounded corners, under the text.
        std::function<void(QTextFrame*)> walk = [&](QTextFrame* frame) {
            for (QTextFrame* child : frame->childFrames()) {
                const QVariant bg = child->frameFormat().property(MarkdownDocumentBuilder::kBackgroundProperty);
                if (bg.isValid()) {
                    const qreal r = child->frameFormat().doubleProperty(MarkdownDocumentBuilder::kRadiusProperty);
                    QPainterPath path;
                    path.addRoundedRect(layout->frameBoundingRect(child), r, r);
                    painter->setRenderHint(QPainter::Antialiasing);
                    painter->fillPath(path, bg.value<QColor>());
                }
                walk(child);
            }
        };
        walk(c.doc->rootFrame());
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.clip = clip.translated(0, -top);
        ctx.palette.setColor(QPalette::Text, style_.paragraphColor());
        ctx.palette.setColor(QPalette::Dark, style_.tableColor());
        if (i == 0 && selectionStart >= 0 && selectionEnd > selectionStart) {
            QAbstractTextDocumentLayout::Selection sel;
            QTextCursor cursor(c.doc.get());
            cursor.setPosition(selectionStart);
            cursor.setPosition(selectionEnd, QTextCursor::KeepAnchor);
            sel.cursor = cursor;
            sel.format.setBackground(selectionColor);
            ctx.selections << sel;
        }
        layout->draw(painter, ctx);
        painter->restore();
    }
}
