#pragma once
// A list of cards over a model, for lists that grow with the user's data: each row is drawn
// from a description the page builds for it (texts, chips, icons, pictures, boxes, switches),
// so no widget exists per entry. Parts of a row carry a key that a click reports. Rows can be
// swiped sideways with the mouse (edit / delete) and reordered by dragging their handle; both
// also work from the keyboard and the context menu, as desktop users expect.
#include <QColor>
#include <QFont>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>
#include <functional>

struct CardItem {
    enum class Kind { text, chip, icon, box, toggle, check, handle };
    Kind kind = Kind::text;
    QRect rect;            // in row coordinates
    QString text;          // text, chip and box content; a tooltip for icons
    QFont font;
    QColor fg;
    QColor bg;             // chip and box ground, toggle track when on
    QPixmap pixmap;        // icon picture (drawn centred, scaled down to fit)
    bool on = false;       // toggle and check state
    bool elide = true;     // text: one line cut with "…" (else wrapped)
    bool round = false;    // icon: clipped to a circle
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
    QString key;           // reported by clicks; empty parts are not clickable
};

struct CardRow {
    QList<CardItem> items;
    int height = 56;
    QColor background;     // the card's ground (rounded); invalid: none
    QColor border;
    int opacityPercent = 100;
};

class CardListView : public QListView {
    Q_OBJECT
public:
    using RowBuilder = std::function<CardRow(const QModelIndex& index, int width)>;

    explicit CardListView(QWidget* parent = nullptr);

    void setRowBuilder(RowBuilder builder);
    const RowBuilder& rowBuilder() const { return builder_; }
    // The row's description at the view's current width.
    CardRow rowAt(int row) const;
    // Asks the view to measure and draw every row again (after the page changed what rows show).
    void refreshRows();

    // Swipes: towards the end (left to right) deletes, towards the start edits.
    void setSwipeEnabled(bool on) { swipe_ = on; }
    void setSwipeColors(const QColor& deleteColor, const QColor& editColor);
    // Reordering by dragging a row's handle item.
    void setReorderEnabled(bool on) { reorder_ = on; }

    // The rectangle of the item with `key` in row `row`, in viewport coordinates (null when
    // the row has none or is not laid out).
    QRect itemRect(int row, const QString& key) const;
    // Row and key under a viewport point; key "" for the card itself, row -1 for none.
    std::pair<int, QString> hitTest(const QPoint& viewportPos) const;

    int swipeOffset() const { return swipeOffset_; }
    int dragTargetGap() const { return dropGap_; }

    // The context menu entries besides edit and delete (label, callback per row).
    std::function<QList<std::pair<QString, std::function<void()>>>(int row)> extraMenuEntries;

Q_SIGNALS:
    void itemClicked(int row, const QString& key);
    void editRequested(int row);
    void deleteRequested(int row);
    // `to` counts rows before the dragged one is taken out (Qt's drop rows).
    void moveRequested(int from, int to);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class CardDelegate;
    enum class Gesture { none, pending, swiping, dragging };
    int gapAt(const QPoint& viewportPos) const;

    RowBuilder builder_;
    bool swipe_ = false;
    bool reorder_ = false;
    QColor deleteColor_ = QColor(0xB7, 0x1C, 0x1C);
    QColor editColor_ = QColor(0x15, 0x65, 0xC0);
    Gesture gesture_ = Gesture::none;
    QPoint pressPos_;
    int pressRow_ = -1;
    QString pressKey_;
    int swipeOffset_ = 0;
    int dropGap_ = -1;
};

// Paints a CardRow; the view measures rows through it.
class CardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CardDelegate(CardListView* view);
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    static void paintRow(QPainter* p, const CardRow& row, const QRect& rect, const QPalette& palette);

private:
    CardListView* view_;
};

// Helpers the pages build rows with.
namespace CardRows {
// A chip sized to its text at (x, y); advances x past it and the gap.
CardItem chip(const QString& text, const QColor& fg, const QColor& bg, const QFont& font, int& x, int y,
              const QString& key = QString(), int gap = 6);
// Wrapped text of `width`; its height is what the text needs.
CardItem wrapped(const QString& text, const QFont& font, const QColor& fg, int x, int y, int width);
// The height a wrapped text of `width` needs.
int wrappedHeight(const QString& text, const QFont& font, int width);
}
