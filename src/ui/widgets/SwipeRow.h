#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>

// A list row that can be swiped sideways with the mouse, like a touch list. Swiping towards
// the leading edge (right to left) shows the edit background; towards the trailing edge the
// red delete background. The same two actions are reachable from the context menu and the
// keyboard (Enter / F2 edits, Delete deletes), as desktop users expect.
class SwipeRow : public QWidget {
    Q_OBJECT
public:
    explicit SwipeRow(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // Called when a swipe or its equivalent completes. The delete callback answers whether the
    // row leaves (it slides out) or returns to its place.
    std::function<void()> onEdit;
    std::function<bool()> onDelete;
    // Taps on the row itself (a press and release without a swipe).
    std::function<void()> onTap;

    // How far a drag must go to count as a swipe, in pixels: the same on a narrow and a wide
    // window (a share of the width asked for half a screen's travel on a wide one).
    static constexpr int kThresholdPx = 80;

    void swipeToEdit();
    void swipeToDelete();
    int offset() const { return offset_; }
    bool dismissed() const { return dismissed_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setOffset(int x);
    void finishDrag();
    void animateTo(int x);

    QWidget* content_;
    int offset_ = 0;
    bool pressed_ = false;
    bool dragging_ = false;
    bool dismissed_ = false;
    QPoint pressPos_;
};
