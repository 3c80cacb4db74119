#include "core/util/NumericInput.h"

#include <charconv>
#include <cmath>

QString NumericInput::filter(const QString& text)
{
    qsizetype i = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c >= u'0' && c <= u'9') continue;
        if (c == u'.' && !point) {
            point = true;
            continue;
        }
        break;
    }
    return text.left(i);
}

std::optional<double> NumericInput::parse(const QString& text)
{
    if (text.isEmpty() || text == QLatin1String(".")) return std::nullopt;
    if (filter(text) != text) return std::nullopt;
    bool ok = false;
    QString t = text;
    if (t.startsWith(u'.')) t.prepend(u'0');
    if (t.endsWith(u'.')) t.chop(1);
    const double v = t.toDouble(&ok);
    if (!ok) return std::nullopt;
    return v;
}

QString NumericInput::shortestDecimal(double v)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    QString s = QString::fromLatin1(buf, res.ptr - buf);
    if (!s.contains(u'.') && !s.contains(u'e') && !s.contains(u'n') && !s.contains(u'i'))
        s += QStringLiteral(".0");
    return s;
}

QString NumericInput::fixed(double v, int decimals)
{
    decimals = std::max(0, decimals);
    const double scale = std::pow(10.0, decimals);
    const double scaled = v * scale;
    if (std::isfinite(scaled) && std::fabs(scaled) < 9007199254740992.0)
        return QString::number(std::round(scaled) / scale, 'f', decimals);
    return QString::number(v, 'f', decimals);
}
