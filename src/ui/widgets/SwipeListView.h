#pragma once
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

// A list view whose rows can be swiped sideways with the mouse, like a touch list, for lists
// that grow with the user's data: right to left asks to edit the row, left to right (over a
// red background) asks to delete it; the row springs back either way and the owner decides.
// The same actions are reachable from the context menu and the keyboard (Enter / F2 edits,
// Delete deletes); a plain click activates the row.
class SwipeListView : public QListView {
    Q_OBJECT
public:
    explicit SwipeListView(QWidget* parent = nullptr);

    static constexpr double kThreshold = 0.3; // of the row's width

    // The current sideways offset of `index` while it is dragged; 0 otherwise.
    int swipeOffset(const QModelIndex& index) const;
    // What a completed swipe does (for tests and the keyboard).
    void swipe(const QModelIndex& index, int offset);

Q_SIGNALS:
    void editRequested(const QModelIndex& index);
    void deleteRequested(const QModelIndex& index);
    void rowActivated(const QModelIndex& index);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QPersistentModelIndex pressed_;
    QPoint pressPos_;
    int offset_ = 0;
    bool dragging_ = false;
};

// Paints a row of a SwipeListView: the swipe background, then `paintRow` shifted by the
// offset. Subclasses paint their row's content in paintRow.
class SwipeItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SwipeItemDelegate(SwipeListView* view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    virtual void paintRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const = 0;

private:
    SwipeListView* view_;
};
