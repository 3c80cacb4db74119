#pragma once
#include "ui/widgets/SwipeRow.h"
#include <QListView>
#include <QStyledItemDelegate>

class QVariantAnimation;
class QPainter;

// A list view over a model whose rows swipe sideways like SwipeRow's: dragging a row towards
// the trailing edge (left to right) shows the red delete background and asks for deletion,
// towards the leading edge the dark edit background and asks for editing. The same requests
// come from the context menu and the keys (Delete; F2 or Enter), and a click without a drag
// is a tap. For lists that grow with the user's data, where a widget per row will not do.
class SwipeListView : public QListView {
    Q_OBJECT
public:
    explicit SwipeListView(QWidget* parent = nullptr);

    // Off in selection modes: a drag is then only a tap.
    void setSwipeEnabled(bool on) { swipeEnabled_ = on; }
    bool swipeEnabled() const { return swipeEnabled_; }
    void setEditEnabled(bool on) { editEnabled_ = on; }
    // How far a row must be dragged to act: a fraction of the list's width, or (0, the
    // default) the fixed kThresholdPx.
    void setSwipeThresholdFraction(double fraction) { thresholdFraction_ = fraction; }
    int swipeThreshold() const;
    // A row swiped to delete stays aside until endSwipe() (the page asks first and puts it
    // back when the deletion is not confirmed); by default it springs back at once.
    void setKeepsDeletedRowAside(bool on) { keepsDeleteAside_ = on; }
    void endSwipe() { springBack(); }
    bool isDraggingRow() const { return dragging_; }

    int swipingRow() const { return swipeRow_; }
    int swipeOffset() const { return offset_; }

    // How far a drag must go to count as a swipe: the same distance as a SwipeRow's.
    static constexpr int kThresholdPx = SwipeRow::kThresholdPx;

    // The gesture and drawing of a swipe, for widgets that draw their own swipeable cards.
    // A drag by `d` from the press has become a sideways swipe.
    static bool startsSwipe(const QPoint& d) { return std::abs(d.x()) > 8 && std::abs(d.x()) > std::abs(d.y()); }
    // How far a completed swipe moves a card of `width` while its request is answered.
    static int swipeReach(int width) { return std::max(72, width / 3); }
    // Under a card moved by `offset`: the red delete ground (offset > 0) or the dark edit ground.
    static void paintSwipeBackground(QPainter* p, const QRect& card, int offset);
    enum class SwipeAction { none, edit, remove };
    // The context menu of a swipeable card: Edit (when `withEdit`) and Delete.
    static SwipeAction askSwipeAction(QWidget* parent, const QPoint& globalPos, bool withEdit);

    // The same as a completed swipe of `row`.
    void swipeToEdit(int row);
    void swipeToDelete(int row);

    // Free room under the last row (for a floating button over the list).
    void setBottomRoom(int px) { setViewportMargins(0, 0, 0, px); }
    // Relayouts rows whose height changed (a row expanded or collapsed).
    void refreshRowHeights();

Q_SIGNALS:
    // `at` is where the click fell, relative to the row's top-left corner (keys give (-1, -1)).
    void rowTapped(int row, QPoint at);
    void editRequested(int row);
    void deleteRequested(int row);

protected:
    // What a row offers besides Edit and Delete in its context menu (the Menu key and a right
    // click): the key and text of each of its own actions, so a keyboard reaches them too.
    virtual QList<QPair<QString, QString>> rowMenuActions(int row) const;
    virtual void runRowMenuAction(int row, const QString& key);
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void reset() override; // the model was reloaded: no row is swiped any more

private:
    void setOffset(int row, int x);
    void springBack();

    bool swipeEnabled_ = true;
    bool editEnabled_ = true;
    bool keepsDeleteAside_ = false;
    double thresholdFraction_ = 0;
    bool pressed_ = false;
    bool dragging_ = false;
    QPoint pressPos_;
    int pressRow_ = -1;
    int swipeRow_ = -1;
    int offset_ = 0;
    QVariantAnimation* anim_;
};

// The painter of one row of a SwipeListView: draws the swipe background under a row being
// swiped, then the row moved by the swipe. Subclasses draw the row itself and its height.
class SwipeRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SwipeRowDelegate(SwipeListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const final;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const final;

protected:
    // `rect` is the row's card inside its margins.
    virtual void paintRow(QPainter* p, const QRect& rect, const QModelIndex& index, bool hovered, bool focused) const = 0;
    virtual int rowHeight(int width, const QModelIndex& index) const = 0;
    // The width a row's card has (the viewport's, less the margins).
    int cardWidth() const;
    static constexpr int kMargin = 4;

    SwipeListView* view_;
};
