#include "ui/widgets/ElidedLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>
#include <QToolTip>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

void ElidedLabel::setMaximumLines(int lines)
{
    maxLines_ = std::max(1, lines);
    QSizePolicy p(QSizePolicy::Ignored, QSizePolicy::Preferred);
    p.setHeightForWidth(maxLines_ > 1);
    setSizePolicy(p);
    updateGeometry();
    update();
}

int ElidedLabel::textWidth(int width) const
{
    const QMargins m = contentsMargins();
    return std::max(0, width - m.left() - m.right() - 2 * margin() - 2 * std::max(0, indent()));
}

QStringList ElidedLabel::linesFor(int room, bool* elided) const
{
    const QFontMetrics fm = fontMetrics();
    QString flat = text();
    if (maxLines_ == 1) {
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QString shown = fm.elidedText(flat, Qt::ElideRight, room);
        if (elided) *elided = shown != flat;
        return {shown == flat ? text() : shown};
    }
    flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList out;
    bool cut = false;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(room);
        if (out.size() == maxLines_ - 1) {
            // The last line allowed takes what is left, elided.
            QString rest = flat.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            const QString shown = fm.elidedText(rest, Qt::ElideRight, room);
            cut = shown != rest;
            out << shown;
            break;
        }
        out << flat.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
    }
    layout.endLayout();
    if (elided) *elided = cut;
    return out;
}

QStringList ElidedLabel::shownLines() const { return linesFor(textWidth(width())); }

bool ElidedLabel::isElided() const
{
    bool cut = false;
    linesFor(textWidth(width()), &cut);
    return cut;
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    const int w = fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right() + 2 * margin();
    return QSize(w, maxLines_ > 1 ? heightForWidth(w) : QLabel::minimumSizeHint().height());
}

QSize ElidedLabel::sizeHint() const
{
    const QSize one = QLabel::sizeHint();
    return maxLines_ > 1 ? QSize(one.width(), heightForWidth(one.width())) : one;
}

int ElidedLabel::heightForWidth(int width) const
{
    if (maxLines_ == 1) return QLabel::heightForWidth(width);
    const QMargins m = contentsMargins();
    const int lines = int(std::max<qsizetype>(1, linesFor(textWidth(width)).size()));
    return lines * fontMetrics().lineSpacing() + m.top() + m.bottom() + 2 * margin();
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOption opt;
    opt.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, this);
    drawFrame(&p);
    const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QStringList lines = linesFor(textWidth(width()));
    const int step = fontMetrics().lineSpacing();
    const int total = int(lines.size()) * step;
    int y = r.top();
    if (alignment() & Qt::AlignVCenter) y += std::max(0, (r.height() - total) / 2);
    else if (alignment() & Qt::AlignBottom) y += std::max(0, r.height() - total);
    const int horizontal = int(alignment() & Qt::AlignHorizontal_Mask);
    for (const QString& line : lines) {
        style()->drawItemText(&p, QRect(r.left(), y, r.width(), step), horizontal | Qt::AlignVCenter | Qt::TextSingleLine,
                              palette(), isEnabled(), line, foregroundRole());
        y += step;
    }
}

bool ElidedLabel::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(e);
        if (isElided()) QToolTip::showText(help->globalPos(), text(), this);
        else QToolTip::hideText();
        return true;
    }
    return QLabel::event(e);
}
