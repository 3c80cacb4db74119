#pragma once
// A swipeable list of cards over a model, for lists that grow with the user's data: each row is
// drawn from a description the page builds for it (texts, chips, icons, pictures, boxes,
// switches), so no widget exists per entry. Parts of a row carry a key that a tap reports, and
// rows can be reordered by dragging their handle (or with Ctrl+Up / Ctrl+Down).
#include "ui/widgets/SwipeListView.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPointer>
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
    bool shadow = false;   // text: a dark copy one pixel down and right under it (on pictures)
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
    QString key;           // reported by clicks; empty parts are not clickable
};

struct CardRow {
    QList<CardItem> items;
    int height = 56;
    QColor background;     // the card's ground (rounded); invalid: none
    QPixmap picture;       // drawn over the ground, covering the card (cut at its corners)
    QColor pictureShade;   // laid over the picture so that text on it stays readable
    QColor border;
    int opacityPercent = 100;
    // The whole card as its page drew it once (CardDelegate::paintRow into a picture of the
    // card's size): when set, a frame copies it instead of drawing the parts again. The parts
    // still answer taps.
    QPixmap rendered;
};

class CardListView : public SwipeListView {
    Q_OBJECT
public:
    using RowBuilder = std::function<CardRow(const QModelIndex& index, int width)>;

    explicit CardListView(QWidget* parent = nullptr);

    void setRowBuilder(RowBuilder builder);
    const RowBuilder& rowBuilder() const { return builder_; }
    // The row's description at the view's current width.
    CardRow rowAt(int row) const;
    // Asks the view to measure and draw every row again (after the page changed what rows show).
    void refreshRows() { refreshRowHeights(); }

    // Reordering by dragging a row's "handle" item (and Ctrl+Up / Ctrl+Down).
    void setReorderEnabled(bool on) { reorder_ = on; }

    // The rectangle of the item with `key` in row `row`, in viewport coordinates (null when
    // the row has none or is not laid out).
    QRect itemRect(int row, const QString& key) const;
    // Row and key under a viewport point; key "" for the card itself, row -1 for none.
    std::pair<int, QString> hitTest(const QPoint& viewportPos) const;
    // Whether the rows are being drawn now (not measured for the layout).
    bool isPainting() const { return painting_; }
    int dragTargetGap() const { return dropGap_; }
    bool isDraggingRow() const { return dragging_; }

Q_SIGNALS:
    // A tap on the part `key` of a row ("" for the card itself or the keyboard).
    void itemClicked(int row, const QString& key);
    // `to` counts rows before the dragged one is taken out (Qt's drop rows).
    void moveRequested(int from, int to);

protected:
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* e) override;
    // A row's icons with a text (moments, chat, pin, ...) are offered in its context menu.
    QList<QPair<QString, QString>> rowMenuActions(int row) const override;
    void runRowMenuAction(int row, const QString& key) override;
    void paintEvent(QPaintEvent* e) override;

private:
    friend class CardDelegate;
    void requestMove(int row, int gap);
    int gapAt(const QPoint& viewportPos) const;
    QPoint cardOrigin(int row) const;

    RowBuilder builder_;
    bool reorder_ = false;
    bool handlePressed_ = false;
    bool dragging_ = false;
    QPoint pressPos_;
    int pressRow_ = -1;
    int dropGap_ = -1;
    bool painting_ = false;
};

// Paints a CardRow inside the card a SwipeListView row gives it.
class CardDelegate : public SwipeRowDelegate {
    Q_OBJECT
public:
    explicit CardDelegate(CardListView* view);
    static void paintRow(QPainter* p, const CardRow& row, const QRect& rect, const QPalette& palette);
    static constexpr int margin() { return kMargin; }
    using SwipeRowDelegate::cardWidth;

protected:
    void paintRow(QPainter* p, const QRect& rect, const QModelIndex& index, bool hovered, bool focused) const override;
    int rowHeight(int width, const QModelIndex& index) const override;

private:
    CardListView* cards_;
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
// One line of `width`, cut with "…", as tall as its font.
CardItem line(const QString& text, const QFont& font, const QColor& fg, int x, int y, int width);
// `base` at `pixelSize`, made bold when `bold`: the title and caption fonts of the rows.
QFont font(QFont base, int pixelSize, bool bold);
}
