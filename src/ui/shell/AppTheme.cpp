/*
 * Turns one seed colour into a dark colour scheme and gives it to the application as a palette and
 * a style sheet. Solving can be done early on another thread: the finished scheme and sheet wait
 * in a slot behind a mutex until apply() takes them, and a seed that doesn't match is solved on
 * the spot. The current seed and scheme have no lock, so code running off the UI thread must keep
 * to the values handed to it.
 */
#include "ui/shell/AppTheme.h"

#include "core/shell/ThemeService.h"
#include "ui/shell/AppStyle.h"

#include <QApplication>
#include <QPalette>
#include <mutex>
#include <optional>

namespace {
quint32& currentSeed()
{
    // A static inside a function is made at the first call, so the order in which source files are
    // initialised doesn't matter.
    static quint32 s = ThemeService::defaultColor;
    return s;
}
// Made from the seed when first read; apply() sets it. A start applies the stored colour
// before anything reads the scheme, so it solves the colours (a few hundred microseconds a
// palette) once, not once for the default colour and again for its own.
std::optional<ColorScheme>& currentScheme()
{
    static std::optional<ColorScheme> s;
    return s;
}
// The seed travels with the results so that the taker can tell whether they belong to the colour
// it is applying.
struct Solved {
    quint32 seed = 0;
    ColorScheme scheme;
    QString styleSheet;
};
// Guards the slot below, which hands out a bare reference: hold this for as long as that reference
// is used.
std::mutex solvedAheadLock;
std::optional<Solved>& solvedAhead()
{
    static std::optional<Solved> s;
    return s;
}
// What solveAhead() made for this seed, once; nothing for another seed.
std::optional<Solved> takeSolvedAhead(quint32 seed)
{
    std::lock_guard<std::mutex> lock(solvedAheadLock);
    // The slot is emptied even when the seed turns out not to match, so a stale result is dropped
    // and can't be picked up by a later call.
    std::optional<Solved> s = std::exchange(solvedAhead(), std::nullopt);
    if (s && s->seed != seed) s.reset();
    return s;
}
QString css(quint32 c, double alpha = 1.0) { return AppTheme::cssColor(AppTheme::color(c, alpha)); }
}

quint32 AppTheme::seed() { return currentSeed(); }
const ColorScheme& AppTheme::scheme()
{
    // The reference returned stays good across apply(), which assigns into the same object: a
    // caller holding it sees the new colours.
    std::optional<ColorScheme>& s = currentScheme();
    if (!s) s = ColorScheme::darkFromSeed(currentSeed());
    return *s;
}

QColor AppTheme::color(quint32 argb, double alpha)
{
    QColor c = QColor::fromRgba(argb);
    // The factor scales the alpha already in the colour: an opaque colour with 0.38 ends at 0.38,
    // one at half alpha with 0.5 at a quarter.
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// Works from its argument alone and must not call scheme(): solveAhead() runs it on another
// thread, before the scheme is set.
QString AppTheme::styleSheet(const ColorScheme& s)
{
    QString q;
    // This has to stay first: Qt weighs all type selectors alike, subclasses included, so the
    // later rule wins and QPushButton below can set its own text colour.
    q += QStringLiteral("QWidget { color: %1; }\n").arg(css(s.onSurface));
    q += QStringLiteral("#rootView, #pageSurface { background: %1; }\n").arg(css(s.surface));
    q += QStringLiteral("#dragStrip, #navBackBar { background: %1; }\n").arg(css(s.surface));
    // The creator panel's page stack: the panel's corners are rounded by 12 px inside a 2 px rim.
    q += QStringLiteral("#creatorPages { background: %1; border-bottom-left-radius: 10px; border-bottom-right-radius: 10px; }\n")
             .arg(css(s.surface));
    q += QStringLiteral("#popupCard { background: %1; border-radius: 28px; }\n").arg(css(s.surfaceContainerHigh));
    q += QStringLiteral("#popupTitle { font-size: 20px; color: %1; }\n").arg(css(s.onSurface));
    q += QStringLiteral("QPushButton { border: none; border-radius: 20px; padding: 10px 12px; background: transparent; color: %1; font-weight: 600; }\n").arg(css(s.primary));
    q += QStringLiteral("QPushButton:hover { background: %1; }\n").arg(css(s.primary, 0.08));
    q += QStringLiteral("QPushButton:disabled { color: %1; }\n").arg(css(s.onSurface, 0.38));
    // These match a dynamic property, which Qt looks at when it polishes the widget; one whose
    // kind changes later must be polished again.
    q += QStringLiteral("QPushButton[kind=\"filledButton\"] { background: %1; color: %2; }\n").arg(css(s.primary), css(s.onPrimary));
    q += QStringLiteral("QPushButton[kind=\"tonalButton\"] { background: %1; color: %2; }\n").arg(css(s.secondaryContainer), css(s.onSecondaryContainer));
    q += QStringLiteral("QPushButton[kind=\"dangerButton\"] { background: %1; color: %2; }\n").arg(css(s.error), css(s.onError));
    // Text fields: an underline in the outline colour (a control's edge needs 3:1), top
    // corners rounded by 4 px.
    q += QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit { background: %1; border: none; border-bottom: 1px solid %3;"
                        " border-top-left-radius: 4px; border-top-right-radius: 4px; padding: 8px; selection-background-color: %2; }\n")
             .arg(css(s.surfaceContainerHighest, 0.5), css(s.primary, 0.4), css(s.outline));
    q += QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border-bottom: 2px solid %1; }\n").arg(css(s.primary));
    // Secondary text (hints, notes, empty lists): widgets set the property "hint" to true.
    // Fixed grey falls under 4.5:1 on the lighter containers; the variant colour does not.
    q += QStringLiteral("QLabel[hint=\"true\"] { color: %1; }\n").arg(css(s.onSurfaceVariant));
    // Only the spacing is set. An ::indicator rule here would take the drawing of the marks away
    // from AppStyle::drawPrimitive().
    q += QStringLiteral("QCheckBox, QRadioButton { spacing: 8px; }\n");
    q += QStringLiteral("#bottomNav { background: %1; }\n").arg(css(s.surfaceContainer));
    q += QStringLiteral("#bottomNav QToolButton { border: none; color: %1; padding: 6px 0px; font-size: 12px; }\n").arg(css(s.onSurfaceVariant));
    q += QStringLiteral("#bottomNav QToolButton:checked { color: %1; font-weight: 600; }\n").arg(css(s.onSurface));
    // The content widget is a grandchild of the scroll area, under the viewport; the child
    // selectors stop there, so deeper widgets keep their backgrounds.
    q += QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }\n");
    // Placeholders go by number, not by place in the text: %5, the underline, is the fifth
    // argument, the outline colour.
    q += QStringLiteral("QComboBox { background: %1; color: %2; border: none; border-bottom: 1px solid %5;"
                        " border-radius: 4px; padding: 6px 10px; }\n"
                        "QComboBox QAbstractItemView { background: %3; color: %2; selection-background-color: %4; border: none; }\n")
             .arg(css(s.surfaceContainerHighest, 0.5), css(s.onSurface), css(s.surfaceContainerHigh), css(s.primary, 0.3), css(s.outline));
    // Thin overlay-style scroll bars in the scheme's colours, like the rest of the dark theme.
    q += QStringLiteral("QScrollBar:vertical { background: transparent; width: 6px; margin: 2px; }\n"
                        "QScrollBar:horizontal { background: transparent; height: 6px; margin: 2px; }\n"
                        "QScrollBar::handle { background: %1; border-radius: 3px; min-height: 24px; min-width: 24px; }\n"
                        "QScrollBar::handle:hover { background: %2; }\n"
                        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
                        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
             .arg(css(s.onSurfaceVariant, 0.35), css(s.onSurfaceVariant, 0.6));
    q += QStringLiteral("QToolTip { background: %1; color: %2; border: none; padding: 4px; }\n").arg(css(s.inverseSurface), css(s.inverseOnSurface));
    return q;
}

void AppTheme::solveAhead(quint32 seedArgb)
{
    Solved solved{seedArgb, ColorScheme::darkFromSeed(seedArgb), QString()};
    solved.styleSheet = styleSheet(solved.scheme);
    // Locked only once all is solved, so apply() never waits for the solving itself.
    std::lock_guard<std::mutex> lock(solvedAheadLock);
    solvedAhead() = std::move(solved);
}

void AppTheme::apply(quint32 seedArgb)
{
    currentSeed() = seedArgb;
    // If the other thread hasn't finished, this is empty and the colours are solved here; the late
    // result stays in the slot until the next call.
    std::optional<Solved> ahead = takeSolvedAhead(seedArgb);
    currentScheme() = ahead ? ahead->scheme : ColorScheme::darkFromSeed(seedArgb);
    const ColorScheme& s = *currentScheme();
    // Without an application object the seed and scheme are still set, but a sheet solved ahead is
    // already used up.
    if (!qApp) return;
    AppStyle::install();
    QPalette p;
    p.setColor(QPalette::Window, color(s.surface));
    p.setColor(QPalette::WindowText, color(s.onSurface));
    p.setColor(QPalette::Base, color(s.surfaceContainerLow));
    p.setColor(QPalette::AlternateBase, color(s.surfaceContainer));
    p.setColor(QPalette::Text, color(s.onSurface));
    // Hints are text too: at full strength the variant colour reads at 4.5:1 or more.
    p.setColor(QPalette::PlaceholderText, color(s.onSurfaceVariant));
    p.setColor(QPalette::Mid, color(s.outline));
    p.setColor(QPalette::Dark, color(s.outline));
    p.setColor(QPalette::Button, color(s.surfaceContainerHigh));
    p.setColor(QPalette::ButtonText, color(s.onSurface));
    p.setColor(QPalette::Highlight, color(s.primary));
    p.setColor(QPalette::HighlightedText, color(s.onPrimary));
    p.setColor(QPalette::Link, color(s.primary));
    p.setColor(QPalette::ToolTipBase, color(s.inverseSurface));
    p.setColor(QPalette::ToolTipText, color(s.inverseOnSurface));
    p.setColor(QPalette::BrightText, color(s.error));
    // setColor() without a group writes all groups, so the disabled colours must come after the
    // general ones or be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, color(s.onSurface, 0.38));
    p.setColor(QPalette::Disabled, QPalette::WindowText, color(s.onSurface, 0.38));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, color(s.onSurface, 0.38));
    QApplication::setPalette(p);
    // The sheet solved ahead has the same seed as the scheme set above, so the two agree.
    qApp->setStyleSheet(ahead ? ahead->styleSheet : styleSheet(s));
}

// The text holds the colour of this moment; after another apply() it has to be asked for again.
QString AppTheme::dangerTextCss() { return QStringLiteral("color:%1;").arg(cssColor(color(scheme().error))); }

QString AppTheme::cssColor(const QColor& q)
{
    // Three fixed decimals, as in rgba(255,0,0,0.380). arg() writes a point whatever the locale; a
    // decimal comma would read as a fifth component.
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(q.red()).arg(q.green()).arg(q.blue()).arg(q.alphaF(), 0, 'f', 3);
}
