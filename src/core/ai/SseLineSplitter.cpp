#include "core/ai/SseLineSplitter.h"

namespace {
QString decodeLine(const char* data, qsizetype size)
{
    if (size > 0 && data[size - 1] == '\r') --size;
    return QString::fromUtf8(data, size);
}
}

QStringList SseLineSplitter::feed(const QByteArray& bytes)
{
    QStringList lines;
    if (bytes.isEmpty()) return lines;
    // The pending part holds no line break, so only the new bytes need a search.
    qsizetype start = 0;
    qsizetype nl = bytes.indexOf('\n');
    if (nl < 0) {
        pending_ += bytes;
        return lines;
    }
    pending_.append(bytes.constData(), nl);
    lines << decodeLine(pending_.constData(), pending_.size());
    pending_.clear();
    start = nl + 1;
    while ((nl = bytes.indexOf('\n', start)) >= 0) {
        lines << decodeLine(bytes.constData() + start, nl - start);
        start = nl + 1;
    }
    pending_.append(bytes.constData() + start, bytes.size() - start);
    return lines;
}

QStringList SseLineSplitter::finish()
{
    QStringList lines;
    if (!pending_.isEmpty()) lines << decodeLine(pending_.constData(), pending_.size());
    pending_.clear();
    return lines;
}
