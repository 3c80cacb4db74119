/*
 * Settles the look of each Markdown element from the colours and fonts set for a message, with the
 * theme's colours behind them. make() stores the optional colours as they came, unset ones
 * included, and the choice between a set colour and the theme is made only when an accessor is
 * called. The accessors are const and depend on nothing but the fields, so they can be called in
 * any order. key() writes those same fields into one string.
 */
#include "core/chatview/MarkdownStyle.h"

namespace {
QColor fadedIfOpaque(QColor c)
{
    // Emphasis is drawn lighter than the text around it, unless the colour is already see-through.
    if (c.alpha() == 255) c.setAlphaF(0.65);
    return c;
}
QString colorKey(const std::optional<QColor>& c)
{
    // The alpha is part of the value. An unset colour gives "-", which no hexadecimal number can
    // equal, so it stays distinct even from fully transparent black, which gives "0".
    return c ? QString::number(c->rgba(), 16) : QStringLiteral("-");
}
}

MarkdownStyle MarkdownStyle::make(std::optional<double> fontSize, std::optional<QColor> textColor,
                                  std::optional<QColor> italicColor, std::optional<QColor> boldColor,
                                  std::optional<QColor> quoteColor, const QString& normalFont,
                                  const QString& italicFont, const QString& boldFont, const ColorScheme& theme)
{
    MarkdownStyle s;
    s.bodySize = fontSize.value_or(16.0);
    s.textColor = textColor;
    s.italicColor = italicColor;
    s.boldColor = boldColor;
    s.quoteColor = quoteColor;
    s.normalFont = fontName(normalFont);
    s.italicFont = fontName(italicFont);
    s.boldFont = fontName(boldFont);
    s.onSurface = QColor::fromRgba(theme.onSurface);
    s.primary = QColor::fromRgba(theme.primary);
    s.secondaryContainer = QColor::fromRgba(theme.secondaryContainer);
    s.onSecondaryContainer = QColor::fromRgba(theme.onSecondaryContainer);
    return s;
}

QString MarkdownStyle::fontName(const QString& stored)
{
    return stored == QLatin1String("Default") ? QString() : stored;
}

QColor MarkdownStyle::paragraphColor() const { return textColor.value_or(onSurface); }

// The italic colour wins over the text colour, and the theme's onSurface comes last. That last
// case sets the alpha outright, whatever alpha the theme colour had.
QColor MarkdownStyle::emphasisColor() const
{
    if (italicColor) return fadedIfOpaque(*italicColor);
    if (textColor) return fadedIfOpaque(*textColor);
    QColor c = onSurface;
    c.setAlphaF(0.65);
    return c;
}

QColor MarkdownStyle::strongColor() const
{
    if (boldColor) return *boldColor;
    return textColor.value_or(onSurface);
}

QColor MarkdownStyle::linkColor() const { return textColor.value_or(primary); }
QColor MarkdownStyle::bulletColor() const { return textColor.value_or(onSurface); }
QColor MarkdownStyle::codeColor() const { return textColor.value_or(onSecondaryContainer); }
QColor MarkdownStyle::tableColor() const { return textColor.value_or(onSurface); }
QColor MarkdownStyle::quoteBackground() const { return quoteColor.value_or(secondaryContainer); }
QString MarkdownStyle::codeFamily() const { return normalFont.isEmpty() ? QStringLiteral("monospace") : normalFont; }

// Levels outside 1 to 6 are clamped before the table is read, so the index stays within 0 to 5.
// With a body size of 16, level 1 gives 24, level 3 gives 19.2, and level 9 counts as 6 and gives
// 16.
double MarkdownStyle::headingSize(int level) const
{
    static const double factors[] = {1.5, 1.3, 1.2, 1.1, 1.0, 1.0};
    return bodySize * factors[std::clamp(level, 1, 6) - 1];
}

QString MarkdownStyle::key() const
{
    // A new field that affects rendering must be added here too, or two different styles would
    // share one key.
    return QStringList{QString::number(bodySize), colorKey(textColor), colorKey(italicColor), colorKey(boldColor),
                       colorKey(quoteColor), normalFont, italicFont, boldFont,
                       QString::number(onSurface.rgba(), 16), QString::number(primary.rgba(), 16),
                       QString::number(secondaryContainer.rgba(), 16), QString::number(onSecondaryContainer.rgba(), 16)}
        .join(QLatin1Char('|'));
}
