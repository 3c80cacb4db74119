/*
 * Times a press on a comment line and paints its progress over that line. A single-shot timer and
 * an animation run side by side for the same duration: the animation only moves the fill, while
 * the timer alone decides that the hold is complete.
 */
#include "ui/moments/CommentHold.h"

#include "ui/shell/AppTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace {
class HoldCue : public QWidget {
public:
    explicit HoldCue(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("commentHoldCue"));
        // Mouse events pass through the cue, so moves and the release still reach the viewport
        // beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    double progress = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor accent = AppTheme::color(AppTheme::scheme().primary);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 4, 4);
        p.setClipPath(clip);
        QColor tint = accent;
        tint.setAlphaF(0.12);
        p.fillRect(rect(), tint);
        QColor fill = accent;
        fill.setAlphaF(0.28);
        p.fillRect(QRectF(0, 0, width() * progress, height()), fill);
    }
};
}

CommentHold::CommentHold(QWidget* viewport, int ms, QObject* parent)
    : QObject(parent), timer_(new QTimer(this)), sweep_(new QVariantAnimation(this)), cue_(new HoldCue(viewport))
{
    timer_->setSingleShot(true);
    timer_->setInterval(ms);
    // Row and index are copied and reset before the signal, so a slot may begin a new hold without
    // having it overwritten here.
    connect(timer_, &QTimer::timeout, this, [this] {
        sweep_->stop();
        cue_->hide();
        const int row = row_, index = index_;
        row_ = index_ = -1;
        if (row >= 0) Q_EMIT elapsed(row, index);
    });
    sweep_->setDuration(ms);
    sweep_->setStartValue(0.0);
    sweep_->setEndValue(1.0);
    connect(sweep_, &QVariantAnimation::valueChanged, cue_, [this](const QVariant& v) {
        static_cast<HoldCue*>(cue_)->progress = v.toDouble();
        cue_->update();
    });
}

void CommentHold::begin(const QRect& band, int row, int index, const QPoint& at)
{
    at_ = at;
    row_ = row;
    index_ = index;
    timer_->start();
    // The comment's band, a little larger than its text.
    cue_->setGeometry(band.adjusted(-6, -2, 6, 2));
    static_cast<HoldCue*>(cue_)->progress = 0;
    cue_->show();
    cue_->raise();
    sweep_->start();
}

// The distance is the sum of both axes: 4 right and 4 down make 8 and keep the hold, 5 and 4 make
// 9 and end it.
void CommentHold::moved(const QPoint& at)
{
    if (timer_->isActive() && (at - at_).manhattanLength() > 8) stop();
}

void CommentHold::stop()
{
    timer_->stop();
    sweep_->stop();
    cue_->hide();
}

// A hidden cue counts as 0, whatever progress the last sweep left behind.
double CommentHold::progress() const { return cue_->isVisible() ? static_cast<HoldCue*>(cue_)->progress : 0.0; }
