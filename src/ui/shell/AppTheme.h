#pragma once
#include "core/shell/ColorScheme.h"

#include <QColor>

// The application's one theme: the dark Material scheme of the current seed colour, applied
// to the whole application as palette and style sheet. Widgets that paint themselves read
// their colours here.
class AppTheme {
public:
    static void apply(quint32 seedArgb);
    // Solves a seed's scheme and style sheet on the calling thread, for the next apply() of
    // that seed to take instead of solving them itself (the start does this while the display
    // is connected).
    static void solveAhead(quint32 seedArgb);
    static quint32 seed();
    static const ColorScheme& scheme();
    static QColor color(quint32 argb, double alpha = 1.0);
    // A colour as style sheets write it: rgba(r,g,b,a).
    static QString cssColor(const QColor& c);
    // The style sheet of a destructive text button ("Delete", "Reset"): the scheme's error colour,
    // which reads on the dark surfaces (a fixed Material red does not quite).
    static QString dangerTextCss();
    // The style sheet of a scheme (exposed so it can be checked without an application).
    static QString styleSheet(const ColorScheme& s);
};
