/*
 * Draws the colour settings as passive swatches in the header and as clickable ones in the body,
 * both from p_. A click goes to pickFor, which runs the picker and hands the result to that row's
 * callback. p_ itself is not changed there, so a new colour shows once the caller passes it back
 * through setParams. One row index ties kRows to the arrays in fillBody and pickFor, so all of
 * them must keep the same order.
 */
#include "ui/widgets/TextStyleColorSelector.h"

#include "core/l10n/Tx.h"
#include "ui/widgets/ColorPickerDialog.h"
#include "ui/widgets/ColorSwatch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// While this function is empty, pickFor uses ColorPickerDialog. The static is shared by all
// selectors in the process.
TextStyleColorSelector::PickerFn& picker()
{
    static TextStyleColorSelector::PickerFn fn;
    return fn;
}

struct Row {
    const char* en;
    const char* zh;
    const char* titleEn;
    const char* titleZh;
    QRgb defaultColor;
};
// The defaults carry full alpha: 0xFFFFFFFF is opaque white for the three text colours, 0xFF000000
// opaque black for the two backgrounds.
const Row kRows[] = {
    {"Normal text color", "普通文字颜色", "Select normal text color", "选择普通文字颜色", 0xFFFFFFFF},
    {"Italic text color", "斜体文字颜色", "Select italic text color", "选择斜体文字颜色", 0xFFFFFFFF},
    {"Bold text color", "加粗文字颜色", "Select bold text color", "选择加粗文字颜色", 0xFFFFFFFF},
    {"Blockquote background color", "引用块背景色", "Select blockquote background color", "选择引用块背景色", 0xFF000000},
    {"Nickname background color", "昵称背景色", "Select nickname background color", "选择昵称背景色", 0xFF000000},
};
}

void TextStyleColorSelector::setPickerForTests(PickerFn fn) { picker() = std::move(fn); }

TextStyleColorSelector::TextStyleColorSelector(Params params, QWidget* parent)
    : ExpandableEntry(parent), p_(std::move(params))
{
    rebuild();
}

void TextStyleColorSelector::setParams(Params params)
{
    p_ = std::move(params);
    rebuild();
}

void TextStyleColorSelector::fillHeader(QWidget* header, QHBoxLayout* row)
{
    auto addSwatch = [&](const QColor& c) {
        auto* s = new ColorSwatch(c, header);
        s->setObjectName(QStringLiteral("collapsedSwatch"));
        s->setAttribute(Qt::WA_TransparentForMouseEvents);
        s->setFocusPolicy(Qt::NoFocus); // a preview of the colours: the rows below pick them
        row->addWidget(s);
    };
    // Normal and blockquote are unconditional, italic and bold follow their flags, so two to four
    // swatches appear. The nickname colour is shown in the body only.
    addSwatch(p_.normalColor);
    if (p_.showItalic) addSwatch(p_.italicColor);
    if (p_.showBold) addSwatch(p_.boldColor);
    addSwatch(p_.blockquoteBackgroundColor);
}

void TextStyleColorSelector::fillBody(QWidget* body, QVBoxLayout* column)
{
    const QColor colours[] = {p_.normalColor, p_.italicColor, p_.boldColor, p_.blockquoteBackgroundColor,
                              p_.nicknameBackgroundColor};
    for (int i = 0; i < 5; ++i) {
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(tx(kRows[i].en, kRows[i].zh), body);
        QFont f = label->font();
        if (i == 1) f.setItalic(true);
        if (i == 2) f.setBold(true);
        label->setFont(f);
        row->addWidget(label, 1);
        auto* swatch = new ColorSwatch(colours[i], body);
        swatch->setObjectName(QStringLiteral("rowSwatch"));
        label->setBuddy(swatch); // read by the colour it picks
        connect(swatch, &ColorSwatch::clicked, this, [this, i] { pickFor(i); });
        row->addWidget(swatch);
        column->addLayout(row);
    }
}

QList<ColorSwatch*> TextStyleColorSelector::collapsedSwatches() const
{
    return header_ ? header_->findChildren<ColorSwatch*>(QStringLiteral("collapsedSwatch")) : QList<ColorSwatch*>();
}

QList<ColorSwatch*> TextStyleColorSelector::rowSwatches() const
{
    return body_ ? body_->findChildren<ColorSwatch*>(QStringLiteral("rowSwatch")) : QList<ColorSwatch*>();
}

void TextStyleColorSelector::pickFor(int row)
{
    const Callback* callbacks[] = {&p_.onNormalChanged, &p_.onItalicChanged, &p_.onBoldChanged,
                                   &p_.onBlockquoteBackgroundChanged, &p_.onNicknameBackgroundChanged};
    const QColor current[] = {p_.normalColor, p_.italicColor, p_.boldColor, p_.blockquoteBackgroundColor,
                              p_.nicknameBackgroundColor};
    // Copied out of p_: a reset is reported while the dialog is still open, and a caller that
    // answers with setParams replaces the callbacks these pointers refer to.
    const Callback cb = *callbacks[row];
    const QColor def = QColor::fromRgba(kRows[row].defaultColor);
    const QString title = tx(kRows[row].titleEn, kRows[row].titleZh);
    auto reset = [cb](const QColor& c) { if (cb) cb(c, false); };
    QPointer<TextStyleColorSelector> self(this);
    const std::optional<QColor> chosen = picker() ? picker()(this, title, current[row], def, reset)
                                                  : ColorPickerDialog::show(this, current[row], def, reset, title);
    // Nothing is reported here without a confirmed colour; a reset has already gone out through
    // its own callback.
    if (chosen && cb) cb(*chosen, true);
}
