#pragma once
#include <QPointF>
#include <QPointer>
#include <QWidget>

class QTimer;
class OverlayLayer;

// The creator-mode ball: a 54-pixel circle above every page. Tap opens the creator panel,
// drag moves it (stored at the end of the drag), long press cycles its transparency.
class FloatingBallWidget : public QWidget {
    Q_OBJECT
public:
    // `host` is the window's content; the ball and the panel live in it, above everything else.
    explicit FloatingBallWidget(QWidget* host);
    // Puts the ball into the root view's overlay layer, above every page and dialog.
    static FloatingBallWidget* install(OverlayLayer* overlay);

    QPointF position() const { return position_; }
    double alpha() const { return alpha_; }
    bool drawn() const { return isVisible(); }

    void openPanel();
    void cycleAlpha();
    // While a dialog's scrim covers the window the ball lies under it (dimmed, out of the
    // way of the dialog's controls): `popup` is the dialog, null when none is open.
    void setCoveredBy(QWidget* popup);
    QWidget* coveredBy() const { return cover_; }
    void dragBy(const QPointF& delta);
    void savePos();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onControllerChanged();
    void place();

    void restack();

    QPointer<QWidget> host_;
    QPointer<QWidget> cover_;
    QPointF position_{300, 300};
    double alpha_ = 0.3;
    bool enabledCopy_ = false;
    bool panelOpenCopy_ = false;
    bool pressed_ = false;
    bool moved_ = false;
    bool longPressed_ = false;
    QPointF lastGlobal_;
    QTimer* longPress_;
};
