/*
 * Turns a JSON object into entries and paints them as one row inside a centred rounded box. The
 * row's width is computed from the entries whenever it is needed, and the box, the scroll range
 * and the size hint all follow from it. Measuring and painting must therefore use the same font,
 * gaps and texts, or the end of the row could not be scrolled fully into view. Wheel and drag both
 * go through setScroll, which keeps the offset in range.
 */
#include "ui/chat/ChatStatusBar.h"

#include "ui/shell/AppTheme.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

namespace {
constexpr int kSideSpace = 16;
constexpr int kPadX = 12;
constexpr int kPadY = 4;
constexpr int kDotSpace = 8;
constexpr int kGap = 4;

QFont stripFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(12);
    return f;
}

const QString kDot = QStringLiteral("·");
QString plainText(const StatusBarEntry& e) { return e.name + QStringLiteral(": ") + e.value; }
}

ChatStatusBar::ChatStatusBar(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
}

void ChatStatusBar::setStripOpacity(double opacity)
{
    opacity_ = opacity;
    update();
}

// Replaces all entries and returns to the start of the row. Anything but an object counts as no
// fields, and without entries the strip hides itself.
void ChatStatusBar::setFields(const Json& fields)
{
    entries_.clear();
    if (fields.is_object())
        for (auto it = fields.begin(); it != fields.end(); ++it) entries_ << StatusBarEntry::of(qs(it.key()), jsonToString(it.value()));
    scroll_ = 0;
    setVisible(!entries_.isEmpty());
    updateGeometry();
    update();
}

QStringList ChatStatusBar::entryTexts() const
{
    QStringList out;
    for (const StatusBarEntry& e : entries_) out << (e.decorated() ? e.prefix + QLatin1Char(' ') + e.value : plainText(e));
    return out;
}

// Two plain entries 50 and 70 wide with a dot 3 wide give 50 + (16 + 3) + 70 + 24 = 163, padding
// included. A change to the steps in paintEvent has to be made here too.
int ChatStatusBar::rowWidth() const
{
    const QFontMetrics fm(stripFont());
    int w = 0;
    for (int i = 0; i < entries_.size(); ++i) {
        const StatusBarEntry& e = entries_.at(i);
        if (i > 0) w += 2 * kDotSpace + fm.horizontalAdvance(kDot);
        w += e.decorated() ? fm.horizontalAdvance(e.prefix) + kGap + fm.horizontalAdvance(e.value) : fm.horizontalAdvance(plainText(e));
    }
    return w + 2 * kPadX;
}

QRect ChatStatusBar::boxRect() const
{
    // In a widget 300 wide a row of 163 keeps its width and starts at 68, while a row of 400 is
    // cut to 268, starts at 16 and can scroll by 132. The lower bound of 0 covers a widget
    // narrower than its two side spaces.
    const int boxW = std::max(0, std::min(width() - 2 * kSideSpace, rowWidth()));
    return QRect((width() - boxW) / 2, 0, boxW, height());
}

int ChatStatusBar::maxScroll() const { return std::max(0, rowWidth() - boxRect().width()); }

void ChatStatusBar::setScroll(int x)
{
    scroll_ = std::clamp(x, 0, maxScroll());
    update();
}

QSize ChatStatusBar::sizeHint() const
{
    if (entries_.isEmpty()) return QSize(0, 0);
    return QSize(rowWidth() + 2 * kSideSpace, QFontMetrics(stripFont()).height() + 2 * kPadY + 2);
}

void ChatStatusBar::paintEvent(QPaintEvent*)
{
    if (entries_.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    const QRect box = boxRect();
    QPainterPath path;
    // The half pixel inset centres the one pixel outline on whole pixels, which keeps it sharp.
    path.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    p.fillPath(path, QColor(0, 0, 0, 153));
    p.setPen(QPen(QColor(255, 255, 255, 51), 1));
    p.drawPath(path);
    // Set only after the outline is drawn, so that the clip cuts the scrolled text and not the
    // border.
    p.setClipPath(path);
    p.setFont(stripFont());
    const QFontMetrics fm(stripFont());
    const int baseline = box.top() + (box.height() - fm.height()) / 2 + fm.ascent();
    // Scrolling only shifts the starting point; the text helper then advances x by the width of
    // what it drew.
    int x = box.left() + kPadX - scroll_;
    // Text with a soft shadow one pixel down and right.
    auto text = [&](const QString& s, const QColor& c) {
        p.setPen(QColor(0, 0, 0, 110));
        p.drawText(x + 1, baseline + 1, s);
        p.setPen(QColor(0, 0, 0, 60));
        p.drawText(x + 2, baseline + 2, s);
        p.setPen(c);
        p.drawText(x, baseline, s);
        x += fm.horizontalAdvance(s);
    };
    const QColor prefixColor = AppTheme::color(AppTheme::scheme().onSurface);
    for (int i = 0; i < entries_.size(); ++i) {
        const StatusBarEntry& e = entries_.at(i);
        if (i > 0) {
            x += kDotSpace;
            text(kDot, Qt::white);
            x += kDotSpace;
        }
        if (e.decorated()) {
            text(e.prefix, prefixColor);
            x += kGap;
            text(e.value, Qt::white);
        } else {
            text(plainText(e), Qt::white);
        }
    }
}

void ChatStatusBar::wheelEvent(QWheelEvent* e)
{
    // The wheel moves the strip sideways when it is wider than the screen.
    if (maxScroll() > 0) {
        // A usual wheel notch of 120 moves the row by 60 pixels: turning down from an offset of
        // 100 gives 160.
        setScroll(scroll_ - e->angleDelta().y() / 2 - e->angleDelta().x() / 2);
        e->accept();
        return;
    }
    // A row that fits leaves the event to the parent, so that whatever lies behind can scroll.
    e->ignore();
}

void ChatStatusBar::mousePressEvent(QMouseEvent* e)
{
    dragFrom_ = int(e->position().x());
    scrollAtPress_ = scroll_;
    e->setAccepted(maxScroll() > 0);
}

void ChatStatusBar::mouseMoveEvent(QMouseEvent* e)
{
    // Measured from the press, not from the last move: pressed at 200 with an offset of 40, a
    // pointer at 150 gives 90. Dragging past an end and back thus returns to the same offset.
    if (maxScroll() > 0 && (e->buttons() & Qt::LeftButton)) setScroll(scrollAtPress_ - (int(e->position().x()) - dragFrom_));
}
