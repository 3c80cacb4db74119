#pragma once
#include "core/shell/ColorScheme.h"

#include <QColor>
#include <QString>
#include <optional>

// The style sheet of one message text: the bubble's colours and fonts over the theme's
// defaults. Each element's colour, size and font is a rule of its own, so a look of the
// rendered text follows from these functions alone.
struct MarkdownStyle {
    double bodySize = 16.0;
    std::optional<QColor> textColor;
    std::optional<QColor> italicColor;
    std::optional<QColor> boldColor;
    std::optional<QColor> quoteColor; // background of quotes and code blocks
    QString normalFont;               // "" means the theme's font
    QString italicFont;
    QString boldFont;
    // Theme colours the rules fall back on.
    QColor onSurface{0xFFE3E2E6};
    QColor primary{0xFFA8C7FA};
    QColor secondaryContainer{0xFF3E4759};
    QColor onSecondaryContainer{0xFFDAE2F9};

    // `fontSize` absent means 16; a font of "Default" or none means the theme's font.
    static MarkdownStyle make(std::optional<double> fontSize, std::optional<QColor> textColor,
                              std::optional<QColor> italicColor, std::optional<QColor> boldColor,
                              std::optional<QColor> quoteColor, const QString& normalFont,
                              const QString& italicFont, const QString& boldFont, const ColorScheme& theme);
    static QString fontName(const QString& stored); // "Default" and "" become ""

    QColor paragraphColor() const;
    QColor emphasisColor() const;
    QColor strongColor() const;
    QColor linkColor() const;
    QColor bulletColor() const;
    QColor codeColor() const;
    QColor tableColor() const;
    QColor quoteBackground() const;
    QString codeFamily() const;
    double headingSize(int level) const;
    double codeSize() const { return bodySize * 0.8; }

    // Equal keys render equal documents (the render cache's key).
    QString key() const;
};
