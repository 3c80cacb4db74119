#pragma once
// A moment's pictures full screen on black: a gallery that starts at the tapped picture and is
// swiped by dragging sideways (or the arrow keys), with a bouncing edge at either end; each
// picture zooms with Ctrl+wheel (about the point under the pointer), a touchpad or touch-screen
// pinch, or + / - (0 fits it again) between 0.8 times the size that fits the view and 2 times
// the size that covers it; wheel and key steps glide to their new size, a pinch follows the
// fingers. A picture larger than the view is dragged around. Share sends the address of the picture that was tapped; edit (only when photo search
// is offered) closes the view and opens the picture selector.
#include <QPointF>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QToolButton;
class QVariantAnimation;

class MomentGalleryPage : public QWidget {
    Q_OBJECT
public:
    MomentGalleryPage(QStringList images, int index, std::function<void()> onEdit, QWidget* parent = nullptr);
    static void show(QWidget* context, const QStringList& images, int index, std::function<void()> onEdit);

    // The zoom range of a picture of `picture` pixels in a view of `view` pixels, as drawn
    // pixels per picture pixel: from 0.8 x the fitting scale to 2 x the covering scale.
    struct ZoomRange {
        double fit = 1, min = 1, max = 1;
    };
    static ZoomRange zoomRange(const QSizeF& picture, const QSizeF& view);

    int index() const { return index_; }
    double scale() const { return scale_; }      // drawn pixels per picture pixel (0: fitted), once a zoom step has settled
    double shownScale() const;                   // what is drawn now, also while a step glides
    QVariantAnimation* zoomAnimation() const { return glide_; }
    ZoomRange range() const;                     // of the picture shown now (fit 1 when none)
    QPointF panOffset() const { return pan_; }   // of the picture's centre from the view's
    double swipeOffset() const { return swipe_; } // sideways drag under way (bounced at the ends)
    QWidget* canvas() const { return canvas_; }
    void go(int delta);
    // Zooms by `factor` keeping the picture point at `anchor` (canvas coordinates; none: the
    // centre) where it is; `glide` animates the change.
    void zoomBy(double factor, std::optional<QPointF> anchor = std::nullopt, bool glide = true);
    void fit();
    void share();
    QToolButton* editButton() const { return edit_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void showCurrent();
    void paintCanvas();
    void clampPan();
    void settleSwipe();
    QSizeF pictureSize(int i) const;

    QStringList images_;
    int index_;
    const int tapped_;
    std::function<void()> onEdit_;
    QWidget* canvas_;
    QLabel* position_;
    QToolButton* edit_ = nullptr;
    double scale_ = 0;   // 0: fit the picture once it is known
    QPointF pan_;
    double swipe_ = 0;
    bool pressed_ = false;
    QPointF pressPos_, lastPos_;
    QVariantAnimation* bounce_;
    // A zoom step glides from the scale and pan drawn when it started to the new ones.
    QVariantAnimation* glide_;
    double glideFromScale_ = 0;
    QPointF glideFromPan_;
    void startGlide(double fromScale, QPointF fromPan);
    QPointF shownPan() const;
};
