#pragma once
#include <QString>

class QWidget;

// The name assistive technology reads for a control, where Qt finds none of its own: an
// icon-only button, or one that shows a glyph alone ("☰", "−"), is named by its tooltip, the
// text a sighted user reads when pointing at it; a text field, drop-down or slider by the label
// tied to it (QLabel::setBuddy, wherever the label lies in the window), else by its tooltip,
// else (fields) its placeholder; a control of the application's own (a tile, a row, a box) by
// its tooltip, else the text of its first label, as an icon-only button without a tooltip is.
// An "&" is dropped only where it marks a mnemonic (the text of a label tied to a control);
// a tooltip or placeholder is read as it is shown. Glyphs standing as words of their own at
// either end ("☰ Get Model List", "✦ Continue ✦") are not read. Lists are named by their pages.
// A name the page set itself is left alone. DesktopInput keeps the derived names current (on
// polish, on a tooltip change, when the control takes the focus).
class AccessibleNames {
public:
    // Where the label tied to a control is looked for: among the labels noted so far (each label
    // is noted on its control when it is derived, as DesktopInput does on its polish and show),
    // or in the whole window as well (when the control takes the focus: a label may be tied
    // after both were shown).
    enum class Lookup { noted, window };
    static void derive(QWidget* w, Lookup lookup = Lookup::noted);
    // A mnemonic's text as it reads: "&Save" is "Save", "Salt && pepper" is "Salt & pepper".
    static QString withoutMnemonic(const QString& text);
    // True for a text that says nothing read aloud: empty, or glyphs and punctuation alone.
    static bool namesNothing(const QString& text);
    // The text without the glyph words at its ends: "▸  Advanced Settings" is "Advanced Settings".
    static QString withoutGlyphs(const QString& text);
};
