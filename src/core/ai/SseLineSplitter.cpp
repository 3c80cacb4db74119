#include "core/ai/SseLineSplitter.h"

namespace {
QByteArray lineOf(const char* data, qsizetype size)
{
    if (size > 0 && data[size - 1] == '\r') --size;
    return QByteArray(data, size);
}

QStringList decoded(const QList<QByteArray>& lines)
{
    QStringList out;
    out.reserve(lines.size());
    for (const QByteArray& l : lines) out << QString::fromUtf8(l);
    return out;
}
}

QList<QByteArray> SseLineSplitter::feedBytes(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    if (bytes.isEmpty()) return lines;
    // The pending part holds no line break, so only the new bytes need a search.
    qsizetype start = 0;
    qsizetype nl = bytes.indexOf('\n');
    if (nl < 0) {
        pending_ += bytes;
        return lines;
    }
    pending_.append(bytes.constData(), nl);
    lines << lineOf(pending_.constData(), pending_.size());
    pending_.clear();
    start = nl + 1;
    while ((nl = bytes.indexOf('\n', start)) >= 0) {
        lines << lineOf(bytes.constData() + start, nl - start);
        start = nl + 1;
    }
    pending_.append(bytes.constData() + start, bytes.size() - start);
    return lines;
}

QList<QByteArray> SseLineSplitter::finishBytes()
{
    QList<QByteArray> lines;
    if (!pending_.isEmpty()) lines << lineOf(pending_.constData(), pending_.size());
    pending_.clear();
    return lines;
}

QStringList SseLineSplitter::feed(const QByteArray& bytes) { return decoded(feedBytes(bytes)); }

QStringList SseLineSplitter::finish() { return decoded(finishBytes()); }
