/*
 * The colour lives as fractions h_, s_, v_ and a_, from which painting, labels and color() are
 * derived. A mouse press chooses the part under it, and pick turns that and later positions into
 * fractions, refreshes the display and emits colorChanged. setColor updates the same state
 * silently. Painting and hit testing share the rectangle functions, so a change of geometry
 * reaches both.
 */
#include "ui/widgets/HsvColorPicker.h"

#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kWidth = 300;
constexpr int kAreaHeight = 240; // 80% of the width
constexpr int kSlider = 18;
constexpr int kGap = 12;
}

HsvColorPicker::HsvColorPicker(const QColor& initial, bool withAlpha, bool withLabels, QWidget* parent)
    : QWidget(parent), withAlpha_(withAlpha)
{
    setColor(initial);
    if (withLabels) {
        labels_ = new QLabel(this);
        labels_->setGeometry(0, alphaRect().bottom() + kGap, kWidth, 48);
        labels_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // setColor ran before the label existed, so its text is filled in now.
        updateLabels();
    }
    // Must follow the creation of the label, which sizeHint counts: with alpha and labels the
    // height is 240 + 30 + 30 + 60 = 360.
    setFixedSize(sizeHint());
}

QSize HsvColorPicker::sizeHint() const
{
    int h = kAreaHeight + kGap + kSlider;
    if (withAlpha_) h += kGap + kSlider;
    if (labels_) h += kGap + 48;
    return QSize(kWidth, h);
}

QRect HsvColorPicker::areaRect() const { return QRect(0, 0, kWidth, kAreaHeight); }
QRect HsvColorPicker::hueRect() const { return QRect(0, kAreaHeight + kGap, kWidth, kSlider); }
QRect HsvColorPicker::alphaRect() const
{
    // bottom() is the last row inside, hence the + 1: the hue slider covers 252 to 269, so alpha
    // starts at 282. Without alpha the hue slider stands in, which puts the labels directly under
    // it.
    return withAlpha_ ? QRect(0, hueRect().bottom() + 1 + kGap, kWidth, kSlider) : hueRect();
}

QColor HsvColorPicker::color() const
{
    QColor c = QColor::fromHsvF(float(h_), float(s_), float(v_));
    // Without an alpha slider the result is opaque, whatever alpha setColor stored.
    c.setAlphaF(float(withAlpha_ ? a_ : 1.0));
    return c;
}

void HsvColorPicker::setColor(const QColor& c)
{
    float h, s, v, a;
    c.toHsv().getHsvF(&h, &s, &v, &a);
    if (h >= 0) h_ = h; // an achromatic colour keeps the current hue
    s_ = s;
    v_ = v;
    a_ = a;
    updateLabels();
    update();
}

void HsvColorPicker::updateLabels()
{
    if (!labels_) return;
    const QColor c = color();
    // hslHue() is -1 for a grey and is shown as 0. Fractions are cut, not rounded.
    labels_->setText(QStringLiteral("RGB %1, %2, %3\nHSV %4°, %5%, %6%\nHSL %7°, %8%, %9%")
                         .arg(c.red()).arg(c.green()).arg(c.blue())
                         .arg(int(h_ * 360)).arg(int(s_ * 100)).arg(int(v_ * 100))
                         .arg(std::max(0, c.hslHue())).arg(int(c.hslSaturationF() * 100)).arg(int(c.lightnessF() * 100)));
}

void HsvColorPicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect area = areaRect();
    // Saturation left to right, value top to bottom.
    QLinearGradient sat(area.topLeft(), area.topRight());
    sat.setColorAt(0, Qt::white);
    sat.setColorAt(1, QColor::fromHsvF(float(h_), 1, 1));
    p.fillRect(area, sat);
    // A black veil over the first gradient, clear at the top and solid at the bottom, darkens each
    // column down to value 0.
    QLinearGradient val(area.topLeft(), area.bottomLeft());
    val.setColorAt(0, QColor(0, 0, 0, 0));
    val.setColorAt(1, Qt::black);
    p.fillRect(area, val);
    // Value grows upwards: s_ 0.5 and v_ 0.75 put the mark at 150, 60.
    const QPointF mark(area.left() + s_ * area.width(), area.top() + (1 - v_) * area.height());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(color());
    p.drawEllipse(mark, 7, 7);

    const QRect hue = hueRect();
    QLinearGradient hg(hue.topLeft(), hue.topRight());
    // Seven stops, 60 degrees apart; the last lies just under a full turn, so the slider ends in
    // the red it began with.
    for (int i = 0; i <= 6; ++i) hg.setColorAt(i / 6.0, QColor::fromHsvF(float(i / 6.0 == 1 ? 0.9999 : i / 6.0), 1, 1));
    p.setPen(Qt::NoPen);
    p.fillRect(hue, hg);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor::fromHsvF(float(h_), 1, 1));
    p.drawEllipse(QPointF(hue.left() + h_ * hue.width(), hue.center().y()), kSlider / 2.0, kSlider / 2.0);

    if (withAlpha_) {
        const QRect al = alphaRect();
        for (int x = 0; x < al.width(); x += 6)
            for (int y = 0; y < al.height(); y += 6)
                p.fillRect(QRect(al.left() + x, al.top() + y, 6, 6), ((x + y) / 6) % 2 ? QColor(200, 200, 200) : Qt::white);
        QLinearGradient ag(al.topLeft(), al.topRight());
        QColor c0 = color();
        // Both ends share the colour and differ only in alpha, so the checks show through without
        // a shift in hue.
        c0.setAlphaF(0);
        QColor c1 = color();
        c1.setAlphaF(1);
        ag.setColorAt(0, c0);
        ag.setColorAt(1, c1);
        p.fillRect(al, ag);
        p.setBrush(color());
        p.drawEllipse(QPointF(al.left() + a_ * al.width(), al.center().y()), kSlider / 2.0, kSlider / 2.0);
    }
}

void HsvColorPicker::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    if (areaRect().contains(pos)) dragging_ = Part::Area;
    else if (hueRect().contains(pos)) dragging_ = Part::Hue;
    else if (withAlpha_ && alphaRect().contains(pos)) dragging_ = Part::Alpha;
    else dragging_ = Part::None;
    pick(pos);
}

// Qt sends moves only while a button is held unless mouse tracking is on, so this continues the
// part chosen by the press.
void HsvColorPicker::mouseMoveEvent(QMouseEvent* e) { pick(e->position().toPoint()); }

void HsvColorPicker::pick(const QPoint& pos)
{
    // A drag may leave its part; clamping then holds the value at the nearest edge.
    auto frac = [](double v) { return std::clamp(v, 0.0, 1.0); };
    switch (dragging_) {
    case Part::Area:
        s_ = frac(double(pos.x()) / areaRect().width());
        v_ = 1 - frac(double(pos.y()) / areaRect().height());
        break;
    case Part::Hue:
        // Kept below 1, which would be the same red as 0: the far right reads 359°, not 360°.
        h_ = std::min(frac(double(pos.x()) / hueRect().width()), 0.9999);
        break;
    case Part::Alpha:
        a_ = frac(double(pos.x()) / alphaRect().width());
        break;
    case Part::None:
        return;
    }
    updateLabels();
    update();
    Q_EMIT colorChanged(color());
}
