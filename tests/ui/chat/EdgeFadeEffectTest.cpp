#include "ui/chat/EdgeFadeEffect.h"

#include <QBackingStore>
#include <QPainter>
#include <QCoreApplication>
#include <QPixmap>
#include <QWidget>
#include "support/ImageDifference.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {
// A backdrop of colour bands, and on it a panel of translucent and opaque stripes: what is
// under the fade and what fades.
class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        for (int y = 0; y < height(); y += 10) p.fillRect(0, y, width(), 10, QColor::fromHsv((y * 7) % 360, 200, 200));
    }
};
class Panel : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        for (int x = 0; x < width(); x += 20) {
            p.fillRect(x, 0, 10, height(), QColor(255, 255, 255));
            p.fillRect(x + 10, 0, 5, height(), QColor(0, 0, 128, 120));
        }
    }
};

constexpr int kTop = 30, kBottom = 20;

// What an opacity mask with those ramps gives: a·panel + (1 − a·panel alpha)·backdrop, the
// panel's colour taken with its alpha.
QImage expected(const QImage& under, const QImage& panel, QPoint at)
{
    QImage out = under;
    for (int y = 0; y < panel.height(); ++y) {
        // Ramps sampled at the pixels' centres, as gradients are.
        const double a = y < kTop ? (y + 0.5) / kTop : y >= panel.height() - kBottom ? (panel.height() - y - 0.5) / kBottom : 1.0;
        for (int x = 0; x < panel.width(); ++x) {
            const QRgb c = panel.pixel(x, y), b = under.pixel(x + at.x(), y + at.y());
            const double ca = qAlpha(c) / 255.0;
            auto mix = [&](int cc, int bc) { return int(std::lround(a * ca * cc + (1 - a * ca) * bc)); };
            out.setPixel(x + at.x(), y + at.y(), qRgb(mix(qRed(c), qRed(b)), mix(qGreen(c), qGreen(b)), mix(qBlue(c), qBlue(b))));
        }
    }
    return out;
}

// What the window should show once `faded` is given the effect (which it then gets); `alone`
// is `faded` drawn by itself.
QImage fadedOver(QWidget& backdrop, QWidget* faded, QImage& alone)
{
    faded->hide();
    QImage under(backdrop.size(), QImage::Format_RGB32);
    backdrop.render(&under);
    faded->show();
    alone = QImage(faded->size(), QImage::Format_ARGB32_Premultiplied);
    alone.fill(Qt::transparent);
    faded->render(&alone, QPoint(), QRegion(), QWidget::DrawChildren);
    auto* fade = new EdgeFadeEffect(faded);
    fade->setEdges(kTop, kBottom);
    faded->setGraphicsEffect(fade);
    return expected(under, alone.convertToFormat(QImage::Format_ARGB32), faded->pos());
}
}

TEST(EdgeFadeEffect, FadesTheEdgesAsAnOpacityMaskWould)
{
    Backdrop backdrop;
    backdrop.resize(200, 240);
    auto* panel = new Panel;
    panel->setParent(&backdrop);
    panel->setGeometry(10, 20, 180, 200);
    panel->setAttribute(Qt::WA_TranslucentBackground);

    QImage alone;
    const QImage want = fadedOver(backdrop, panel, alone);
    // Drawn on the window (its backing store, whose pixels it reads) and into a pixmap (a grab).
    backdrop.show();
    QCoreApplication::processEvents();
    backdrop.repaint();
    ASSERT_TRUE(backdrop.backingStore() && backdrop.backingStore()->paintDevice()->devType() == QInternal::Image);
    const QImage direct = static_cast<QImage*>(backdrop.backingStore()->paintDevice())->copy(backdrop.rect()).convertToFormat(QImage::Format_RGB32);
    const QImage grabbed = backdrop.grab().toImage().convertToFormat(QImage::Format_RGB32);

    EXPECT_LE(worstDifference(direct, want), 3);
    EXPECT_LE(worstDifference(grabbed, want), 3);
    // The middle is the panel as it is.
    EXPECT_EQ(direct.pixel(15, 120), alone.pixel(5, 100));

    // Repaints of parts of the window (one crossing each strip, one inside the middle) blend
    // only what they redraw, each row with its place on the ramp.
    for (const QRect& part : {QRect(35, 28, 70, 60), QRect(0, 190, 130, 50), QRect(50, 100, 40, 30)}) {
        SCOPED_TRACE(part.y());
        backdrop.repaint(part);
        const QImage again = static_cast<QImage*>(backdrop.backingStore()->paintDevice())->copy(backdrop.rect()).convertToFormat(QImage::Format_RGB32);
        EXPECT_LE(worstDifference(again, want), 3);
    }
}

TEST(EdgeFadeEffect, AWidgetWithChildrenFadesWhicheverChildDrawsLast)
{
    // As the message list: the content in a child, and a narrow bar drawn after it.
    Backdrop backdrop;
    backdrop.resize(200, 240);
    auto* holder = new QWidget(&backdrop);
    holder->setGeometry(10, 20, 180, 200);
    auto* panel = new Panel;
    panel->setParent(holder);
    panel->setGeometry(0, 0, 170, 200);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    auto* bar = new Panel;
    bar->setParent(holder);
    bar->setGeometry(170, 0, 10, 200);
    bar->setAttribute(Qt::WA_TranslucentBackground);

    QImage alone;
    const QImage want = fadedOver(backdrop, holder, alone);
    backdrop.show();
    QCoreApplication::processEvents();
    auto shown = [&] { return static_cast<QImage*>(backdrop.backingStore()->paintDevice())->copy(backdrop.rect()).convertToFormat(QImage::Format_RGB32); };
    backdrop.repaint();
    EXPECT_LE(worstDifference(shown(), want), 3) << "the whole window";
    panel->repaint();
    EXPECT_LE(worstDifference(shown(), want), 3) << "the content alone";
    bar->repaint();
    EXPECT_LE(worstDifference(shown(), want), 3) << "the bar alone";
}

TEST(EdgeFadeEffect, OverAKnownColourFadesIntoIt)
{
    // As the message list over a plain page: the list paints the page's colour itself, so
    // what lies under it in the window is not the page's, and the fade blends into the colour.
    const QColor ground(40, 44, 52);
    struct Plain : QWidget {
        QColor color;
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color); }
    };
    struct Covering : Panel {
        QColor color;
        void paintEvent(QPaintEvent* e) override
        {
            QPainter(this).fillRect(rect(), color);
            Panel::paintEvent(e);
        }
    };
    Plain backdrop;
    backdrop.color = ground;
    backdrop.resize(200, 240);
    // The effect on a holder, and the opaque painting in its child (the list and its viewport).
    auto* holder = new QWidget(&backdrop);
    holder->setGeometry(10, 20, 180, 200);
    auto* panel = new Covering;
    panel->color = ground;
    panel->setParent(holder);
    panel->setGeometry(0, 0, 180, 200);
    panel->setAttribute(Qt::WA_OpaquePaintEvent);

    QImage alone;
    const QImage want = fadedOver(backdrop, holder, alone);
    static_cast<EdgeFadeEffect*>(holder->graphicsEffect())->setUnderColor(ground);
    backdrop.show();
    QCoreApplication::processEvents();
    auto shown = [&] { return static_cast<QImage*>(backdrop.backingStore()->paintDevice())->copy(backdrop.rect()).convertToFormat(QImage::Format_RGB32); };
    // Stale pixels under the panel, as a window keeps them under an opaque widget.
    static_cast<QImage*>(backdrop.backingStore()->paintDevice())->fill(Qt::magenta);
    // The window draws nothing of its own under the opaque child.
    backdrop.repaint();
    panel->repaint();
    EXPECT_LE(worstDifference(shown(), want), 3) << "the whole window";
    panel->repaint(QRect(0, 0, 180, 40));
    EXPECT_LE(worstDifference(shown(), want), 3) << "the top strip again";
    EXPECT_LE(worstDifference(backdrop.grab().toImage().convertToFormat(QImage::Format_RGB32), want), 3) << "a grab";
}
