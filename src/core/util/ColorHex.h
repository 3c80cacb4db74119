#pragma once
#include <QColor>
#include <QString>
#include <optional>

// Colours written as "#AARRGGBB" (or "#RRGGBB", meaning opaque) in the colour fields.
class ColorHex {
public:
    // Eight upper-case hex digits AARRGGBB; each channel times 255, halves rounded up.
    static QString colorToHex(const QColor& c);
    // "#" followed by exactly 6 or exactly 8 hexadecimal digits.
    static bool isValidHexColor(const QString& text);
    // The colour of a valid text (6 digits gain an opaque alpha); none for invalid text.
    static std::optional<QColor> parse(const QString& text);
    // The digits of a valid text in upper case, filled on the left with "F" to 8 digits.
    static QString lastValidHexOf(const QString& text);
    // What a valid text is rewritten to when editing finishes: "#FF"+6 digits or "#"+8, upper case.
    static QString normalForm(const QString& text);
};
