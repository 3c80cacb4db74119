/*
 * Measures and paints a push button whose label may take several lines. The size methods work out
 * the wrapped text first and then let the style add its frame through outer(). Painting splits the
 * same way: the style draws an empty button, then icon and text are placed by hand. The icon
 * allowance must stay equal in both halves.
 */
#include "ui/widgets/WrapButton.h"

#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QStylePainter>

WrapButton::WrapButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Preferred);
    p.setHeightForWidth(true);
    setSizePolicy(p);
}

QSize WrapButton::outer(const QSize& contents) const
{
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // The label is measured by the callers, so it must not influence the frame size here.
    opt.text.clear();
    return style()->sizeFromContents(QStyle::CT_PushButton, &opt, contents, this);
}

int WrapButton::textWidthFor(int width) const
{
    const int frame = outer(QSize(0, 0)).width();
    const int iconRoom = icon().isNull() ? 0 : iconSize().width() + 4;
    return std::max(1, width - frame - iconRoom);
}

QRect WrapButton::textRect(int width) const
{
    // The height of 100000 is only a generous limit, so wrapping is bound by the width alone.
    return fontMetrics().boundingRect(QRect(0, 0, textWidthFor(width), 100000), Qt::TextWordWrap | Qt::AlignCenter, text());
}

QSize WrapButton::sizeHint() const
{
    const QSize one = fontMetrics().size(Qt::TextSingleLine, text());
    const int iconRoom = icon().isNull() ? 0 : iconSize().width() + 4;
    return outer(QSize(one.width() + iconRoom, std::max(one.height(), iconRoom ? iconSize().height() : 0)));
}

QSize WrapButton::minimumSizeHint() const
{
    // As narrow as the longest word; as high as the text wrapped at that width.
    int longest = 0;
    for (const QString& word : text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        longest = std::max(longest, fontMetrics().horizontalAdvance(word));
    // Caps a very long word at eight capital Ms, so that it can't force the button wide.
    longest = std::min(longest, fontMetrics().horizontalAdvance(QStringLiteral("MMMMMMMM")));
    const int iconRoom = icon().isNull() ? 0 : iconSize().width() + 4;
    const int w = outer(QSize(longest + iconRoom, 0)).width();
    return QSize(w, heightForWidth(w));
}

int WrapButton::heightForWidth(int width) const
{
    const int h = std::max(textRect(width).height(), icon().isNull() ? 0 : iconSize().height());
    return outer(QSize(textWidthFor(width), h)).height();
}

int WrapButton::lineCount() const
{
    const int line = fontMetrics().lineSpacing();
    // Adding half a line rounds to the nearest count: height 47 with spacing 16 gives 55 / 16 = 3.
    return line > 0 ? std::max(1, (textRect(width()).height() + line / 2) / line) : 1;
}

void WrapButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QString full = opt.text;
    opt.text.clear();
    opt.icon = QIcon();
    p.drawControl(QStyle::CE_PushButton, opt);
    QRect r = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
    if (!icon().isNull()) {
        const QRect ir(r.left(), r.center().y() - iconSize().height() / 2, iconSize().width(), iconSize().height());
        icon().paint(&p, ir, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        // right() is the last pixel inside the icon, so +5 leaves the 4 pixel gap the size methods
        // reserve.
        r.setLeft(ir.right() + 5);
    }
    p.drawItemText(r, Qt::AlignCenter | Qt::TextWordWrap, opt.palette, isEnabled(), full, QPalette::ButtonText);
}
