#include "core/roles/ExifReader.h"

#include "core/roles/PngProcessor.h"

#include <QSet>
#include <QStringList>

namespace {
constexpr quint16 kExifIfdPointer = 0x8769;
constexpr quint16 kGpsIfdPointer = 0x8825;
constexpr quint16 kUserComment = 0x9286;
constexpr int kMaxEntriesPerIfd = 1000;

class TiffView {
public:
    explicit TiffView(const QByteArray& b) : bytes_(b)
    {
        if (b.size() >= 8 && b.startsWith("II")) little_ = true;
        else if (b.size() >= 8 && b.startsWith("MM")) little_ = false;
        else return;
        valid_ = u16(2) == 42;
    }
    bool valid() const { return valid_; }
    bool little() const { return little_; }
    bool has(qint64 off, qint64 len) const { return off >= 0 && len >= 0 && off + len <= bytes_.size(); }
    quint16 u16(qint64 off) const
    {
        if (!has(off, 2)) return 0;
        const auto* p = reinterpret_cast<const uchar*>(bytes_.constData()) + off;
        return little_ ? quint16(p[0] | (p[1] << 8)) : quint16((p[0] << 8) | p[1]);
    }
    quint32 u32(qint64 off) const
    {
        if (!has(off, 4)) return 0;
        const auto* p = reinterpret_cast<const uchar*>(bytes_.constData()) + off;
        return little_ ? (quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24)
                       : (quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]));
    }
    QByteArray mid(qint64 off, qint64 len) const { return has(off, len) ? bytes_.mid(off, len) : QByteArray(); }

private:
    const QByteArray& bytes_;
    bool little_ = true;
    bool valid_ = false;
};

int typeSize(quint16 type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

QString stripNuls(QString s)
{
    while (s.endsWith(QChar(0))) s.chop(1);
    return s;
}

QString utf16Text(const QByteArray& raw, bool little)
{
    QString out;
    for (qsizetype i = 0; i + 1 < raw.size(); i += 2) {
        const uchar a = uchar(raw[i]), b = uchar(raw[i + 1]);
        out += QChar(little ? char16_t(a | (b << 8)) : char16_t((a << 8) | b));
    }
    return stripNuls(out);
}

QString printableOf(const TiffView& t, quint16 tag, quint16 type, const QByteArray& raw)
{
    if (type == 2) return stripNuls(QString::fromLatin1(raw)).trimmed();
    // Windows XP text tags are UTF-16LE bytes whatever the file's byte order.
    if (tag >= 0x9C9B && tag <= 0x9C9F && (type == 1 || type == 7)) return utf16Text(raw, true);
    if (tag == kUserComment && type == 7 && raw.size() >= 8) {
        const QByteArray code = raw.left(8);
        const QByteArray body = raw.mid(8);
        if (code.startsWith("UNICODE")) return utf16Text(body, t.little());
        return stripNuls(QString::fromUtf8(body)).trimmed();
    }
    if (type == 7 || type == 1 || type == 6) return stripNuls(QString::fromLatin1(raw));
    QStringList parts;
    const int size = typeSize(type);
    for (qsizetype i = 0; size > 0 && i + size <= raw.size(); i += size) {
        const auto* p = reinterpret_cast<const uchar*>(raw.constData()) + i;
        auto u16 = [&](int o) { return t.little() ? quint16(p[o] | (p[o + 1] << 8)) : quint16((p[o] << 8) | p[o + 1]); };
        auto u32 = [&](int o) {
            return t.little() ? (quint32(p[o]) | quint32(p[o + 1]) << 8 | quint32(p[o + 2]) << 16 | quint32(p[o + 3]) << 24)
                              : (quint32(p[o]) << 24 | quint32(p[o + 1]) << 16 | quint32(p[o + 2]) << 8 | quint32(p[o + 3]));
        };
        switch (type) {
        case 3: parts << QString::number(u16(0)); break;
        case 8: parts << QString::number(qint16(u16(0))); break;
        case 4: parts << QString::number(u32(0)); break;
        case 9: parts << QString::number(qint32(u32(0))); break;
        case 5: parts << QString::number(u32(0)) + QLatin1Char('/') + QString::number(u32(4)); break;
        case 10: parts << QString::number(qint32(u32(0))) + QLatin1Char('/') + QString::number(qint32(u32(4))); break;
        default: break;
        }
    }
    return parts.join(QLatin1String(", "));
}

void readIfd(const TiffView& t, qint64 offset, const QString& name, QList<ExifTag>& out, QSet<qint64>& seen,
             QList<QPair<qint64, QString>>& pending, qint64* next)
{
    if (next) *next = 0;
    if (seen.contains(offset) || !t.has(offset, 2)) return;
    seen.insert(offset);
    const int count = t.u16(offset);
    if (count > kMaxEntriesPerIfd || !t.has(offset + 2, qint64(count) * 12)) return;
    for (int i = 0; i < count; ++i) {
        const qint64 e = offset + 2 + qint64(i) * 12;
        const quint16 tag = t.u16(e);
        const quint16 type = t.u16(e + 2);
        const qint64 n = t.u32(e + 4);
        if ((tag == kExifIfdPointer || tag == kGpsIfdPointer) && (type == 4 || type == 13) && n == 1) {
            pending << qMakePair(qint64(t.u32(e + 8)), tag == kExifIfdPointer ? QStringLiteral("Exif") : QStringLiteral("GPS"));
            continue;
        }
        const int size = typeSize(type);
        if (size == 0) continue;
        const qint64 len = n * size;
        const qint64 at = len <= 4 ? e + 8 : qint64(t.u32(e + 8));
        if (!t.has(at, len)) continue;
        const QByteArray raw = t.mid(at, len);
        out << ExifTag{name, tag, printableOf(t, tag, type, raw)};
    }
    if (next) *next = t.u32(offset + 2 + qint64(count) * 12);
}
}

QList<ExifTag> ExifReader::read(const QByteArray& tiff)
{
    QList<ExifTag> out;
    const TiffView t(tiff);
    if (!t.valid()) return out;
    QSet<qint64> seen;
    QList<QPair<qint64, QString>> pending;
    qint64 ifd1 = 0;
    readIfd(t, t.u32(4), QStringLiteral("Image"), out, seen, pending, &ifd1);
    for (int i = 0; i < pending.size(); ++i) {
        QList<QPair<qint64, QString>> none;
        readIfd(t, pending[i].first, pending[i].second, out, seen, none, nullptr);
    }
    if (ifd1 > 0) {
        QList<QPair<qint64, QString>> none;
        readIfd(t, ifd1, QStringLiteral("Thumbnail"), out, seen, none, nullptr);
    }
    return out;
}

QList<ExifTag> ExifReader::readPng(const QByteArray& png)
{
    return read(PngProcessor::exifData(png));
}
