#pragma once
#include <QColor>

// Contrast as the accessibility guidelines measure it: text needs 4.5:1 against what is
// behind it, the outline of a control 3:1.
class ColorContrast {
public:
    static constexpr double kText = 4.5;
    static constexpr double kOutline = 3.0;

    // Relative luminance of an sRGB colour (its alpha ignored), 0..1.
    static double luminance(const QColor& c);
    // (lighter + 0.05) / (darker + 0.05), 1..21; a translucent `fg` is first laid over `bg`.
    static double ratio(const QColor& fg, const QColor& bg);
    // `top` with its alpha laid over an opaque `bottom`.
    static QColor over(const QColor& top, const QColor& bottom);
};
