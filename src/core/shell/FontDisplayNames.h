#pragma once
#include <QString>
#include <QStringList>

// Names of fonts as the text style pickers show them, and their fixed lists.
class FontDisplayNames {
public:
    static QString defaultMarker() { return QStringLiteral("Default"); }
    // "Default Font" for the default, the two named families by their readable names.
    static QString displayName(const QString& font, const QString& defaultName = defaultMarker());
    // The preset list: the default, the two named families, then the system's fonts.
    static QStringList presetFonts(const QStringList& systemFonts);
    // The list offered when the system's fonts cannot be read.
    static QStringList fallbackFonts();
    static QStringList quickChoices();
};
