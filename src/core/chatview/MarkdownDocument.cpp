/*
 * Turns Markdown into a text document and keeps its pictures loaded and sized. Rendering files
 * each picture source under an index and names the picture by it; when the layout or fitImages()
 * asks for that name, loadResource() resolves it through imageFor(), which also sets the picture's
 * state. A web picture that is not there yet shows a placeholder, and onRemoteFinished() later
 * swaps in the result, fits again and signals the change. Pictures get their size only once fit()
 * has been given a positive width.
 */
#include "core/chatview/MarkdownDocument.h"

#include "core/chatview/MarkdownDocumentBuilder.h"
#include "core/chatview/MessageMedia.h"
#include "core/chatview/RemoteImageCache.h"

#include <QAbstractTextDocumentLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCursor>
#include <QUrl>

namespace {
const QLatin1String kScheme("kivelimg");

// Clipping to the path cuts the corners; the image starts transparent so that what lies outside
// the curve lets the background through.
QImage rounded(const QImage& src, qreal radius)
{
    QImage out(src.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), src.size()), radius, radius);
    p.setClipPath(path);
    p.drawImage(0, 0, src);
    return out;
}

QImage placeholder(bool broken)
{
    QImage img(160, MarkdownDocument::kPlaceholderHeight, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(img.rect()), 8, 8);
    p.fillPath(box, QColor(0x9E, 0x9E, 0x9E, 90));
    const QPointF c = QRectF(img.rect()).center();
    QPen pen(QColor(0xEE, 0xEE, 0xEE), 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    if (broken) {
        // A picture frame torn in two.
        const QRectF frame(c.x() - 16, c.y() - 13, 32, 26);
        QPainterPath left;
        left.moveTo(frame.left() + 17, frame.top());
        left.lineTo(frame.topLeft());
        left.lineTo(frame.bottomLeft());
        left.lineTo(frame.left() + 12, frame.bottom());
        left.lineTo(frame.left() + 16, frame.center().y() + 3);
        left.lineTo(frame.left() + 13, frame.center().y() - 2);
        left.closeSubpath();
        QPainterPath right;
        right.moveTo(frame.left() + 21, frame.top());
        right.lineTo(frame.topRight());
        right.lineTo(frame.bottomRight());
        right.lineTo(frame.left() + 16, frame.bottom());
        right.lineTo(frame.left() + 20, frame.center().y() + 3);
        right.lineTo(frame.left() + 17, frame.center().y() - 2);
        right.closeSubpath();
        p.setBrush(Qt::NoBrush);
        p.drawPath(left);
        p.drawPath(right);
        p.drawEllipse(QPointF(frame.left() + 7, frame.top() + 8), 2.5, 2.5);
    } else {
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock:
        // this starts at twelve and runs 270 degrees clockwise to nine, an open ring.
        p.drawArc(QRectF(c.x() - 12, c.y() - 12, 24, 24), 90 * 16, -270 * 16);
    }
    return img;
}
}

QImage MarkdownDocument::brokenPlaceholder()
{
    static const QImage img = placeholder(true);
    return img;
}

QImage MarkdownDocument::loadingPlaceholder()
{
    static const QImage img = placeholder(false);
    return img;
}

MarkdownDocument::MarkdownDocument(const QString& markdown, const MarkdownStyle& style, QObject* parent, bool emojiPictures)
    : QTextDocument(parent)
{
    setUndoRedoEnabled(false);
    // The two lists grow together, so one index is good for both. The first picture is named
    // kivelimg:0, the next kivelimg:1; a source used twice gets two indexes.
    MarkdownDocumentBuilder::render(*this, markdown, style, [this](const QString& source) {
        sources_ << source;
        states_ << ImageState::loading;
        return QString(kScheme) + QLatin1Char(':') + QString::number(sources_.size() - 1);
    }, emojiPictures);
    // A laid-out block otherwise drops its shaped glyphs and shapes its text again on every
    // paint; a streamed reply paints the same lines many times a second.
    for (QTextBlock b = begin(); b.isValid(); b = b.next()) b.layout()->setCacheEnabled(true);
}

MarkdownDocument::ImageState MarkdownDocument::imageState(int index) const
{
    return index >= 0 && index < states_.size() ? states_.at(index) : ImageState::broken;
}

QImage MarkdownDocument::imageFor(int index)
{
    const QString& source = sources_.at(index);
    switch (MessageMedia::imageKind(source)) {
    case MessageMedia::ImageKind::imageCache: {
        const QString file = MessageMedia::imageCacheFile(source);
        QImage img;
        if (!file.isEmpty()) {
            QImageReader reader(file);
            const QSize size = reader.size();
            // A wide picture is scaled as it is read, so the full-size image is never held here. A
            // format that cannot tell its size beforehand gives an invalid size with width -1 and
            // is read as it is.
            if (size.width() > MessageMedia::kMaxImageWidth)
                reader.setScaledSize(size.scaled(MessageMedia::kMaxImageWidth, size.height(), Qt::KeepAspectRatio));
            img = reader.read();
        }
        if (img.isNull()) break;
        states_[index] = ImageState::shown;
        return rounded(img, 8);
    }
    case MessageMedia::ImageKind::remote: {
        RemoteImageCache& cache = RemoteImageCache::instance();
        switch (cache.state(source)) {
        case RemoteImageCache::State::ready:
            states_[index] = ImageState::shown;
            return rounded(cache.image(source), 8);
        case RemoteImageCache::State::failed: break;
        case RemoteImageCache::State::absent:
        case RemoteImageCache::State::loading:
            // One connection serves all pictures of the document; a second would run
            // onRemoteFinished() twice for each arrival.
            if (!waiting_) {
                waiting_ = true;
                connect(&cache, &RemoteImageCache::finished, this, &MarkdownDocument::onRemoteFinished);
            }
            states_[index] = ImageState::loading;
            cache.fetch(source);
            // The fetch may have failed at once (an address that is no web address).
            if (cache.state(source) == RemoteImageCache::State::failed) break;
            return loadingPlaceholder();
        }
        break;
    }
    case MessageMedia::ImageKind::unsupported: break;
    }
    // The cases that found no picture break out to here.
    states_[index] = ImageState::broken;
    return brokenPlaceholder();
}

QVariant MarkdownDocument::loadResource(int type, const QUrl& name)
{
    if (type != QTextDocument::ImageResource || name.scheme() != kScheme) return QVariant();
    bool ok = false;
    // In kivelimg:3 the path is 3, the index into sources_.
    const int index = name.path().toInt(&ok);
    if (!ok || index < 0 || index >= sources_.size()) return QVariant::fromValue(brokenPlaceholder());
    const QImage img = imageFor(index);
    // Kept in the document, so the next paint finds the picture without reading and rounding it
    // again.
    addResource(type, name, QVariant::fromValue(img));
    return QVariant::fromValue(img);
}

// Every index with this source is refreshed, since a text can show one picture several times; a
// url that this document does not use changes nothing.
void MarkdownDocument::onRemoteFinished(const QString& url)
{
    bool mine = false;
    for (int i = 0; i < sources_.size(); ++i) {
        if (sources_.at(i) != url) continue;
        mine = true;
        const QUrl name(QString(kScheme) + QLatin1Char(':') + QString::number(i));
        addResource(QTextDocument::ImageResource, name, QVariant::fromValue(imageFor(i)));
    }
    if (!mine) return;
    // The formats still hold the placeholder's size, so they are fitted before the layout is
    // marked dirty.
    fitImages();
    markContentsDirty(0, characterCount());
    Q_EMIT imagesChanged();
}

void MarkdownDocument::fit(qreal width)
{
    if (width_ == width) return;
    width_ = width;
    setTextWidth(width);
    fitImages();
}

// Writes a size into each picture's format: 600 by 400 with room for 300 becomes 300 by 200, while
// a picture narrower than the room keeps its own size.
void MarkdownDocument::fitImages()
{
    if (sources_.isEmpty() || width_ <= 0) return;
    for (QTextBlock b = begin(); b.isValid(); b = b.next()) {
        // Pictures keep inside the text's own margins (lists, quotes, code): never wider than the text.
        qreal room = width_ - b.blockFormat().indent() * indentWidth() - b.blockFormat().leftMargin();
        if (b.textList()) room -= indentWidth();
        // Each enclosing frame takes its share of the room: with padding 8, no border and no left
        // margin that is 16.
        for (QTextFrame* f = QTextCursor(b).currentFrame(); f && f != rootFrame(); f = f->parentFrame())
            room -= 2 * f->frameFormat().padding() + f->frameFormat().leftMargin() + 2 * f->frameFormat().border();
        room = std::max<qreal>(24, room);
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid() || !frag.charFormat().isImageFormat()) continue;
            QTextImageFormat f = frag.charFormat().toImageFormat();
            const QImage img = resource(QTextDocument::ImageResource, QUrl(f.name())).value<QImage>();
            if (img.isNull()) continue;
            const qreal w = std::min<qreal>(img.width(), room);
            const qreal h = img.height() * w / std::max(1, img.width());
            // An unchanged size is left alone, as setting a format is an edit that makes the text
            // lay out again.
            if (qFuzzyCompare(f.width(), w) && qFuzzyCompare(f.height(), h)) continue;
            f.setWidth(w);
            f.setHeight(h);
            QTextCursor c(this);
            c.setPosition(frag.position());
            c.setPosition(frag.position() + frag.length(), QTextCursor::KeepAnchor);
            c.setCharFormat(f);
        }
    }
}
