#include "core/common/TextExcerpt.h"

#include <QTextBoundaryFinder>

QString TextExcerpt::cut(const QString& text, qsizetype maxChars)
{
    if (text.size() <= maxChars) return text;
    // Room for the ellipsis, and the last boundary between characters at or before it.
    const qsizetype limit = std::max<qsizetype>(0, maxChars - 1);
    // Only the start is looked at: a character's marks are never many.
    const QString head = text.left(limit + 32);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, head);
    graphemes.setPosition(limit);
    qsizetype at = graphemes.isAtBoundary() ? limit : graphemes.toPreviousBoundary();
    if (at < 0) at = 0;
    return head.left(at) + QChar(0x2026);
}

QString TextExcerpt::cut(const QByteArray& utf8, qsizetype maxChars)
{
    // Each character takes at most four bytes; a few more make sure a cut mark is needed when
    // the text is longer.
    const qsizetype enough = maxChars * 4 + 16;
    if (utf8.size() <= enough) return cut(QString::fromUtf8(utf8), maxChars);
    QString start = QString::fromUtf8(utf8.left(enough));
    // The start may end inside a character: its replacement is cut away with the rest.
    return cut(start, std::min(maxChars, start.size() - 1));
}
