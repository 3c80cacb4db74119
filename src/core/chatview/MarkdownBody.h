#pragma once
#include "core/chatview/MarkdownStyle.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <memory>
#include <vector>

class MarkdownDocument;
class QPainter;
class QTextDocument;

// The rendered form of one Markdown body, kept as a column of documents cut at the points
// where the text can be cut without changing how it reads (a blank line before a new top-level
// block, outside code fences). A reply that grows keeps every finished part as it is and
// renders only the part at its end again, so the cost of an update does not grow with the reply.
class MarkdownBody : public QObject {
    Q_OBJECT
public:
    // `chunked` false keeps the whole text in one document (text that can be selected).
    explicit MarkdownBody(const MarkdownStyle& style, bool chunked = true, QObject* parent = nullptr);
    ~MarkdownBody() override;

    void setSource(const QString& markdown);
    const QString& source() const { return source_; }
    const MarkdownStyle& style() const { return style_; }
    bool isChunked() const { return chunked_; }

    void setWidth(qreal width);
    qreal width() const { return width_; }
    qreal height() const;
    // The width the text needs when it is not wrapped beyond `maxWidth` (bubbles shrink to it).
    qreal idealWidth(qreal maxWidth) const;

    int chunkCount() const { return int(chunks_.size()); }
    QTextDocument* chunk(int i) const;
    qreal chunkTop(int i) const;
    int chunkAt(qreal y) const;
    // Documents rendered since the body was made (tests and benchmarks look at it).
    int renderCount() const { return renders_; }
    // How many parts at the start the last new text left as they were: above the first part
    // after them, nothing drawn changed.
    int keptChunkCount() const { return kept_; }

    QString anchorAt(const QPointF& pos) const;
    // Paints every chunk that meets `clip`: rounded quote and code backgrounds, then the text.
    // `selection` (start, end) in the first chunk is drawn highlighted.
    void draw(QPainter* painter, const QRectF& clip, int selectionStart = -1, int selectionEnd = -1,
              const QColor& selectionColor = QColor()) const;

    // Where a text can be cut into independently rendered parts: always 0, then the start of
    // every line that opens a new top-level block after a blank line.
    static QList<int> cutPoints(const QString& markdown);
    // The same for a text that may continue `before`, whose cut points are `beforePoints`: only
    // what follows the last of them that stays is read again.
    static QList<int> cutPoints(const QString& markdown, const QString& before, const QList<int>& beforePoints);

    static constexpr qreal kChunkSpacing = 8.0;

Q_SIGNALS:
    // The size changed on its own (a picture arrived).
    void layoutChanged();

private:
    struct Chunk {
        int start = 0;
        int end = 0;
        std::unique_ptr<MarkdownDocument> doc;
        qreal height = 0;
        qreal ideal = 0; // the document's ideal width, kept: a growing reply measures every part per frame
    };
    void layoutChunk(Chunk& c);
    void restack();

    MarkdownStyle style_;
    bool chunked_;
    QString source_;
    QList<int> points_;
    std::vector<Chunk> chunks_;
    std::vector<qreal> tops_;
    qreal widest_ = 0; // the largest ideal width of the laid-out parts
    qreal width_ = 0;
    int renders_ = 0;
    int kept_ = 0;
};
