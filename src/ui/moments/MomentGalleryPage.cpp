#include "ui/moments/MomentGalleryPage.h"

#include "core/chatview/RemoteImageCache.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/ShareUtils.h"
#include "ui/chat/ChatEngineDialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/world/WorldUi.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QGestureEvent>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {
constexpr double kStep = 1.25;     // one wheel notch or key press
constexpr double kEdgeDrag = 0.3;  // how far the first/last picture follows a drag past the end
constexpr int kGap = 16;           // between neighbouring pictures while swiping
constexpr int kGlideMs = 160;      // a wheel or key zoom step
}

MomentGalleryPage::MomentGalleryPage(QStringList images, int index, std::function<void()> onEdit, QWidget* parent)
    : QWidget(parent), images_(std::move(images)), index_(index), tapped_(index), onEdit_(std::move(onEdit))
{
    setObjectName(QStringLiteral("momentGalleryPage"));
    setFocusPolicy(Qt::StrongFocus);
    QHBoxLayout* actions = nullptr;
    QWidget* body = WorldPages::frame(this, tx("Picture", "图片"), &actions);
    if (onEdit_) {
        edit_ = WorldPages::barButton(this, QStringLiteral("edit"), tx("Edit image", "编辑配图"), QStringLiteral("galleryEdit"));
        actions->addWidget(edit_);
        connect(edit_, &QToolButton::clicked, this, [this] {
            auto edit = onEdit_;
            if (Navigator* nav = Navigator::enclosing(this)) nav->popRoute(this);
            QTimer::singleShot(0, [edit] { edit(); });
        });
    }
    QToolButton* shareButton = WorldPages::barButton(this, QStringLiteral("share"), tx("Share", "分享"), QStringLiteral("galleryShare"));
    actions->addWidget(shareButton);
    connect(shareButton, &QToolButton::clicked, this, &MomentGalleryPage::share);
    if (auto* bar = findChild<QWidget*>(QStringLiteral("pageBar"))) {
        bar->setAttribute(Qt::WA_StyledBackground);
        bar->setStyleSheet(QStringLiteral("QWidget#pageBar{background: black;} QWidget#pageBar QLabel, QWidget#pageBar QToolButton{color: white; background: transparent;}"));
    }
    body->setStyleSheet(QStringLiteral("background: black; color: white;"));
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    canvas_ = new QWidget(body);
    canvas_->setObjectName(QStringLiteral("galleryCanvas"));
    canvas_->setMinimumSize(1, 1);
    canvas_->setMouseTracking(false);
    canvas_->installEventFilter(this);
    canvas_->setToolTip(tx("Drag sideways or use the arrow keys for other pictures; Ctrl+wheel, a pinch or + / - zooms, 0 fits",
                           "左右拖动或用方向键切换图片；Ctrl+滚轮、双指捏合或 + / - 缩放，0 还原"));
    col->addWidget(canvas_, 1);
    position_ = new QLabel(body);
    position_->setAlignment(Qt::AlignCenter);
    position_->setContentsMargins(0, 6, 0, 10);
    col->addWidget(position_);
    // A drag that ends short of the next picture, or past either end, springs back.
    bounce_ = new QVariantAnimation(this);
    bounce_->setDuration(180);
    bounce_->setEasingCurve(QEasingCurve::OutCubic);
    connect(bounce_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        swipe_ = v.toDouble();
        canvas_->update();
    });
    glide_ = new QVariantAnimation(this);
    glide_->setDuration(kGlideMs);
    glide_->setEasingCurve(QEasingCurve::OutCubic);
    glide_->setStartValue(0.0);
    glide_->setEndValue(1.0);
    connect(glide_, &QVariantAnimation::valueChanged, canvas_, [this] { canvas_->update(); });
    canvas_->grabGesture(Qt::PinchGesture);
    connect(&RemoteImageCache::instance(), &RemoteImageCache::finished, this, [this](const QString&) { showCurrent(); });
    showCurrent();
}

void MomentGalleryPage::show(QWidget* context, const QStringList& images, int index, std::function<void()> onEdit)
{
    if (Navigator* nav = Navigator::of(context)) {
        auto* page = new MomentGalleryPage(images, index, std::move(onEdit));
        auto t = nav->push(page);
        Q_UNUSED(t);
        page->setFocus();
    }
}

MomentGalleryPage::ZoomRange MomentGalleryPage::zoomRange(const QSizeF& picture, const QSizeF& view)
{
    ZoomRange r;
    if (picture.isEmpty() || view.isEmpty()) return r;
    const double sx = view.width() / picture.width(), sy = view.height() / picture.height();
    r.fit = std::min(sx, sy);
    r.min = 0.8 * r.fit;
    r.max = 2.0 * std::max(sx, sy);
    return r;
}

QSizeF MomentGalleryPage::pictureSize(int i) const
{
    const QString url = images_.value(i);
    auto& cache = RemoteImageCache::instance();
    return cache.state(url) == RemoteImageCache::State::ready ? QSizeF(cache.image(url).size()) : QSizeF();
}

MomentGalleryPage::ZoomRange MomentGalleryPage::range() const { return zoomRange(pictureSize(index_), canvas_->size()); }

void MomentGalleryPage::go(int delta)
{
    const int next = index_ + delta;
    if (next < 0 || next >= images_.size()) {
        settleSwipe();
        return;
    }
    bounce_->stop();
    glide_->stop();
    index_ = next;
    scale_ = 0;
    pan_ = {};
    // The new picture slides in from where the drag left the old one.
    if (swipe_ != 0) swipe_ += delta * (canvas_->width() + kGap);
    showCurrent();
    settleSwipe();
}

void MomentGalleryPage::zoomBy(double factor, std::optional<QPointF> anchor, bool glide)
{
    const ZoomRange r = range();
    if (pictureSize(index_).isEmpty()) return;
    const double fromScale = shownScale();
    const QPointF fromPan = shownPan();
    const double current = scale_ > 0 ? scale_ : r.fit;
    const double next = std::clamp(current * factor, r.min, r.max);
    // The picture point under the anchor stays under it: its offset from the picture's centre
    // grows with the scale.
    const QPointF at = anchor ? *anchor - QPointF(canvas_->rect().center()) : QPointF();
    pan_ = at - (at - pan_) * (next / current);
    scale_ = next;
    clampPan();
    if (glide) startGlide(fromScale, fromPan);
    else glide_->stop();
    canvas_->update();
}

void MomentGalleryPage::fit()
{
    const double fromScale = shownScale();
    const QPointF fromPan = shownPan();
    scale_ = 0;
    pan_ = {};
    if (!pictureSize(index_).isEmpty()) startGlide(fromScale, fromPan);
    canvas_->update();
}

void MomentGalleryPage::startGlide(double fromScale, QPointF fromPan)
{
    glide_->stop();
    glideFromScale_ = fromScale;
    glideFromPan_ = fromPan;
    glide_->start();
}

double MomentGalleryPage::shownScale() const
{
    const double to = scale_ > 0 ? scale_ : range().fit;
    if (glide_->state() != QAbstractAnimation::Running) return to;
    const double t = glide_->currentValue().toDouble();
    return glideFromScale_ + (to - glideFromScale_) * t;
}

QPointF MomentGalleryPage::shownPan() const
{
    if (glide_->state() != QAbstractAnimation::Running) return pan_;
    const double t = glide_->currentValue().toDouble();
    return glideFromPan_ + (pan_ - glideFromPan_) * t;
}

void MomentGalleryPage::clampPan()
{
    const QSizeF pic = pictureSize(index_) * (scale_ > 0 ? scale_ : range().fit);
    const double mx = std::max(0.0, (pic.width() - canvas_->width()) / 2);
    const double my = std::max(0.0, (pic.height() - canvas_->height()) / 2);
    pan_ = QPointF(std::clamp(pan_.x(), -mx, mx), std::clamp(pan_.y(), -my, my));
}

void MomentGalleryPage::settleSwipe()
{
    if (swipe_ == 0) return;
    bounce_->stop();
    bounce_->setStartValue(swipe_);
    bounce_->setEndValue(0.0);
    bounce_->start();
}

void MomentGalleryPage::showCurrent()
{
    position_->setText(QStringLiteral("%1 / %2").arg(index_ + 1).arg(images_.size()));
    auto& cache = RemoteImageCache::instance();
    for (int i = index_ - 1; i <= index_ + 1; ++i) // the neighbours are ready when swiped to
        if (i >= 0 && i < images_.size() && cache.state(images_[i]) == RemoteImageCache::State::absent) cache.fetch(images_[i]);
    if (scale_ > 0) scale_ = std::clamp(scale_, range().min, range().max);
    clampPan();
    canvas_->update();
}

void MomentGalleryPage::paintCanvas()
{
    QPainter p(canvas_);
    p.fillRect(canvas_->rect(), Qt::black);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    auto& cache = RemoteImageCache::instance();
    const QPointF centre = QRectF(canvas_->rect()).center();
    auto draw = [&](int i, double s, QPointF at) {
        const QString url = images_.value(i);
        const auto state = cache.state(url);
        if (state != RemoteImageCache::State::ready) {
            p.setPen(Qt::white);
            const QRectF box(at.x() - canvas_->width() / 2.0, at.y() - 20, canvas_->width(), 40);
            p.drawText(box, Qt::AlignCenter, state == RemoteImageCache::State::failed ? tx("Image load failed", "图片加载失败") : tx("Loading...", "加载中..."));
            return;
        }
        const QImage img = cache.image(url);
        const QSizeF size = QSizeF(img.size()) * s;
        p.drawImage(QRectF(at.x() - size.width() / 2, at.y() - size.height() / 2, size.width(), size.height()), img);
    };
    draw(index_, shownScale(), centre + shownPan() + QPointF(swipe_, 0));
    if (swipe_ != 0) {
        const int other = swipe_ < 0 ? index_ + 1 : index_ - 1;
        if (other >= 0 && other < images_.size()) {
            const double off = swipe_ < 0 ? canvas_->width() + kGap : -(canvas_->width() + kGap);
            draw(other, zoomRange(pictureSize(other), canvas_->size()).fit, centre + QPointF(swipe_ + off, 0));
        }
    }
}

bool MomentGalleryPage::eventFilter(QObject* watched, QEvent* e)
{
    if (watched != canvas_) return QWidget::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::Paint:
        paintCanvas();
        return true;
    case QEvent::Resize:
        showCurrent();
        return false;
    case QEvent::Wheel: {
        auto* w = static_cast<QWheelEvent*>(e);
        if (w->modifiers() & Qt::ControlModifier) {
            const double notches = w->angleDelta().y() / 120.0;
            if (notches != 0) zoomBy(std::pow(kStep, notches), w->position());
            return true;
        }
        return false;
    }
    case QEvent::NativeGesture: {
        // A touchpad pinch: each event carries the change of scale since the last one.
        auto* g = static_cast<QNativeGestureEvent*>(e);
        if (g->gestureType() != Qt::ZoomNativeGesture) return false;
        zoomBy(1.0 + g->value(), g->position(), false);
        return true;
    }
    case QEvent::Gesture: {
        // A touch-screen pinch, about the fingers' centre.
        auto* ge = static_cast<QGestureEvent*>(e);
        auto* pinch = static_cast<QPinchGesture*>(ge->gesture(Qt::PinchGesture));
        if (!pinch) return false;
        if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
            zoomBy(pinch->scaleFactor(), canvas_->mapFromGlobal(pinch->centerPoint()), false);
        ge->accept(pinch);
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton) return false;
        bounce_->stop();
        glide_->stop(); // a drag moves the picture as it ends up
        pressed_ = true;
        pressPos_ = lastPos_ = m->position();
        setFocus();
        return true;
    }
    case QEvent::MouseMove: {
        if (!pressed_) return false;
        auto* m = static_cast<QMouseEvent*>(e);
        const QPointF d = m->position() - lastPos_;
        lastPos_ = m->position();
        const QSizeF drawn = pictureSize(index_) * (scale_ > 0 ? scale_ : range().fit);
        const double mx = std::max(0.0, (drawn.width() - canvas_->width()) / 2);
        const double my = std::max(0.0, (drawn.height() - canvas_->height()) / 2);
        if (swipe_ == 0 && (mx > 0 || my > 0)) {
            // A zoomed picture is moved first; only at its side edge does the drag swipe.
            const QPointF before = pan_;
            pan_ += d;
            clampPan();
            const double leftover = d.x() - (pan_.x() - before.x());
            if (std::abs(leftover) < 0.5) {
                canvas_->update();
                return true;
            }
            swipe_ += leftover;
        } else {
            const bool pastEnd = (swipe_ + d.x() > 0 && index_ == 0) || (swipe_ + d.x() < 0 && index_ == images_.size() - 1);
            swipe_ += pastEnd ? d.x() * kEdgeDrag : d.x();
        }
        canvas_->update();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!pressed_) return false;
        pressed_ = false;
        const double far = canvas_->width() * 0.2;
        if (swipe_ < -far && index_ + 1 < images_.size()) go(1);
        else if (swipe_ > far && index_ > 0) go(-1);
        else settleSwipe();
        return true;
    }
    default:
        return false;
    }
}

void MomentGalleryPage::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Left: go(-1); break;
    case Qt::Key_Right: go(1); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: zoomBy(kStep); break;
    case Qt::Key_Minus: zoomBy(1 / kStep); break;
    case Qt::Key_0: fit(); break;
    default: QWidget::keyPressEvent(e);
    }
}

void MomentGalleryPage::share()
{
    // The picture that was tapped to open the view, whichever is shown now.
    const QString url = images_.value(tapped_);
    try {
        ShareUtils::shareText(tx("Share image: ", "分享图片: ") + url, tx("Moments image share", "朋友圈图片分享"));
    } catch (const std::exception& e) {
        ChatScreenToasts().showError(tx("Share image failed: ", "分享图片失败: ") + errorText(e));
    }
}
