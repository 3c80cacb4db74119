#include "core/shell/FontDisplayNames.h"

#include "core/l10n/Tx.h"

QString FontDisplayNames::displayName(const QString& font, const QString& defaultName)
{
    if (font == defaultName) return tx("Default Font", "默认字体");
    if (font == QLatin1String("LXGWWenKai")) return tx("LXGW WenKai", "霞鹜文楷");
    if (font == QLatin1String("I.Ming")) return tx("I.Ming", "一点明朝体");
    return font;
}

QStringList FontDisplayNames::presetFonts(const QStringList& systemFonts)
{
    return QStringList{defaultMarker(), QStringLiteral("LXGWWenKai"), QStringLiteral("I.Ming")} + systemFonts;
}

QStringList FontDisplayNames::fallbackFonts()
{
    return {QStringLiteral("Default"), QStringLiteral("LXGWWenKai"), QStringLiteral("I.Ming"),
            QStringLiteral("Roboto"), QStringLiteral("Arial"), QStringLiteral("Helvetica"),
            QStringLiteral("Times New Roman"), QStringLiteral("Georgia"), QStringLiteral("Verdana"),
            QStringLiteral("Courier New"), QStringLiteral("monospace"), QStringLiteral("serif"),
            QStringLiteral("sans-serif"), QStringLiteral("cursive"), QStringLiteral("fantasy")};
}

QStringList FontDisplayNames::quickChoices()
{
    return {QString::fromUtf8("微软雅黑"), QStringLiteral("PingFang SC"), QStringLiteral("Helvetica Neue"),
            QStringLiteral("Arial"), QStringLiteral("Times New Roman"), QStringLiteral("Georgia"),
            QStringLiteral("Courier New")};
}
