#pragma once
#include <QAbstractScrollArea>
#include <QColor>
#include <functional>
#include <vector>

class ChatMessageListModel;
class QVariantAnimation;

// A message list anchored at the bottom: the newest entry sits at the bottom and a scroll offset
// of 0 shows it, like a chat. Only the rows in (or near) view have widgets; the rest are known
// by their measured height, or an estimate until they have been seen. A row whose height
// changes (a reply that grows, a block that opens) moves the rows above it, never the bottom.
class ChatMessageListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using RowFactory = std::function<QWidget*(int row, QWidget* parent)>;
    // Brings a row's widget up to date with the model; false when it must be built again.
    using RowUpdater = std::function<bool(QWidget* widget, int row)>;

    explicit ChatMessageListView(ChatMessageListModel* model, QWidget* parent = nullptr);

    void setRowFactory(RowFactory f) { factory_ = std::move(f); }
    void setRowUpdater(RowUpdater u) { updater_ = std::move(u); }
    // Who sent a message row, as the bubble names the sender (assistive technology reads it).
    using SenderNamer = std::function<QString(int row)>;
    void setSenderNamer(SenderNamer f) { namer_ = std::move(f); }
    QString senderOf(int row) const { return namer_ ? namer_(row) : QString(); }
    ChatMessageListModel* model() const { return model_; }
    // A strip at the bottom the last entry keeps clear of (the status bar lies there).
    void setBottomInset(int px);
    int bottomInset() const { return inset_; }
    // The plain colour that lies under the list (invalid: a picture or a video lies there and
    // the list lets it show through). Over a plain colour the list paints it itself, so that a
    // reply that grows or a scroll moves the pixels already drawn and draws only what is new.
    void setBackdrop(const QColor& color);
    QColor backdrop() const { return backdrop_; }
    // Strips at the top and bottom that an effect draws over (a fade): pixels moved into or out
    // of them are drawn again.
    void setOverdrawnEdges(int top, int bottom);

    // Distance of the view from the bottom of the list, in pixels.
    qreal offset() const { return offset_; }
    void setOffset(qreal offset);
    qreal maxOffset() const;
    void scrollToBottom(bool animated = true);
    // Moves to the bottom only when the view is at most 150 pixels away from it.
    void scrollToBottomWhenNearBy();
    static constexpr qreal kNearBy = 150;

    QWidget* widgetForRow(int row) const;
    QList<int> rowsWithWidgets() const;
    // Rows whose widget lies at least partly in the viewport.
    QList<int> visibleRows() const;
    QRect rowRect(int row) const; // in viewport coordinates
    int widgetsCreated() const { return created_; }
    void relayoutNow() { relayout(); }

Q_SIGNALS:
    void offsetChanged(qreal offset);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    int heightOf(int row) const;
    qreal contentHeight() const;
    void relayout();
    void scheduleRelayout();
    void syncScrollBar();
    struct Place {
        QWidget* widget;
        QRect rect;
    };
    void moveDrawnRows(const std::vector<Place>& places);
    QWidget* build(int row);
    void drop(int row);

    ChatMessageListModel* model_;
    RowFactory factory_;
    RowUpdater updater_;
    SenderNamer namer_;
    std::vector<int> heights_;      // measured heights, -1 while unknown
    std::vector<QWidget*> widgets_; // per row, null without a widget
    std::vector<int> measuredAt_;   // the width each height was measured at
    qreal offset_ = 0;
    int inset_ = 0;
    QColor backdrop_;
    int overdrawnTop_ = 0;
    int overdrawnBottom_ = 0;
    int created_ = 0;
    bool relayoutQueued_ = false;
    bool syncing_ = false;
    QVariantAnimation* anim_ = nullptr;
    static constexpr int kEstimate = 90;
    static constexpr int kOverscan = 300; // pixels above and below the viewport given widgets
    static constexpr int kSideMargin = 8;
};
