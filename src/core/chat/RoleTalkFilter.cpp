#include "core/chat/RoleTalkFilter.h"

#include "core/chat/CotFilter.h"
#include "core/livepage/LivePageExtractor.h"
#include "core/chat/StatusBarExtractor.h"

#include <QRegularExpression>
#include <QStringList>

namespace {
QString insidePairs(const QString& text, QChar open, QChar close)
{
    QStringList parts;
    qsizetype pos = 0;
    while (true) {
        const qsizetype start = text.indexOf(open, pos);
        if (start < 0) break;
        const qsizetype end = text.indexOf(close, start + 1);
        if (end < 0) break;
        const QString inner = text.mid(start + 1, end - start - 1);
        if (!inner.isEmpty()) parts << inner;
        pos = end + 1;
    }
    return parts.join(QLatin1Char(' '));
}

QString withoutPictographs(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const auto ucs4 = text.toUcs4();
    for (const char32_t c : ucs4) {
        if ((c >= 0x1F000 && c <= 0x1FFFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF)) continue;
        out += QString::fromUcs4(&c, 1);
    }
    return out;
}
}

QString RoleTalkFilter::filterByType(const QString& text, const QString& type)
{
    if (text.isEmpty()) return text;
    QString s = StatusBarExtractor::removeStatusBarTags(text);
    s = LivePageExtractor::removeLivePageTags(s).trimmed();
    static const QRegularExpression think(QStringLiteral("<think>[\\s\\S]*?</think>"));
    static const QRegularExpression unclosedThink(QStringLiteral("<think>[\\s\\S]*?$"));
    s.remove(think);
    s.remove(unclosedThink);
    s = CotFilter::filterCotDetails(s);
    if (type == QLatin1String("inside_half_quotes") || type == QLatin1String("inside_quotes")) {
        s = insidePairs(s, QLatin1Char('"'), QLatin1Char('"'));
    } else if (type == QLatin1String("inside_full_quotes")) {
        s = insidePairs(s, QChar(0x201C), QChar(0x201D));
    } else if (type == QLatin1String("inside_corner_brackets")) {
        s = insidePairs(s, QChar(0x300C), QChar(0x300D));
    } else {
        static const QRegularExpression brackets(QStringLiteral("\\([^\\)]*\\)|（[^）]*）|\\[[^\\]]*\\]|\\{[^\\}]*\\}"));
        s.remove(brackets);
    }
    return withoutPictographs(s);
}

QString RoleTalkFilter::filter(const QString& text, const Json& role)
{
    QString type = role.is_object() ? jsonString(role, "speech_content_filter") : QString();
    if (type.isEmpty()) type = QStringLiteral("outside_brackets");
    return filterByType(text, type);
}
