#include "core/util/ColorHex.h"

#include <cmath>

namespace {
unsigned channel(double v)
{
    const double scaled = std::round(v * 255.0);
    return unsigned(std::clamp(scaled, 0.0, 255.0));
}
}

QString ColorHex::colorToHex(const QColor& c)
{
    const quint32 packed = (channel(c.alphaF()) << 24) | (channel(c.redF()) << 16)
        | (channel(c.greenF()) << 8) | channel(c.blueF());
    return QStringLiteral("%1").arg(packed, 8, 16, QLatin1Char('0')).toUpper();
}

bool ColorHex::isValidHexColor(const QString& text)
{
    if (!text.startsWith(QLatin1Char('#'))) return false;
    const QString d = text.mid(1);
    if (d.size() != 6 && d.size() != 8) return false;
    for (QChar ch : d) {
        const bool hex = (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') || (ch >= u'A' && ch <= u'F');
        if (!hex) return false;
    }
    return true;
}

std::optional<QColor> ColorHex::parse(const QString& text)
{
    if (!isValidHexColor(text)) return std::nullopt;
    QString d = text.mid(1);
    if (d.size() == 6) d.prepend(QStringLiteral("FF"));
    const quint32 v = d.toUInt(nullptr, 16);
    return QColor::fromRgba(QRgb(v));
}

QString ColorHex::lastValidHexOf(const QString& text)
{
    return text.mid(1).toUpper().rightJustified(8, QLatin1Char('F'));
}

QString ColorHex::normalForm(const QString& text)
{
    const QString d = text.mid(1).toUpper();
    return d.size() == 6 ? QStringLiteral("#FF") + d : QStringLiteral("#") + d;
}
