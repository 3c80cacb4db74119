#pragma once
// The revealed lines of the story reader, drawn from a StoryLineModel without a widget per
// line. It is anchored at the bottom, as the reader always shows its newest line: a scroll
// offset of 0 shows the last line. Only the lines on screen are laid out; the others count
// with their measured height, or an estimate until they have been seen, so a story of
// thousands of revealed lines opens as fast as a short one.
//
// A click reports the row and where in it the click fell; a sideways drag past the swipe
// distance asks to delete (towards the right) or edit (towards the left) the line, as does
// the context menu. Lines being rewritten cannot be swiped.
#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <memory>
#include <unordered_map>
#include <vector>

class MarkdownDocument;
class QAbstractItemModel;

class StoryLineView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit StoryLineView(QAbstractItemModel* model, QWidget* parent = nullptr);
    ~StoryLineView() override;

    QAbstractItemModel* model() const { return model_; }
    // Distance of the view from the bottom of the list, in pixels.
    int offset() const { return offset_; }
    void scrollToBottom();
    // The rows painted last time, and how many rows have been laid out so far.
    QList<int> visibleRows() const;
    int measuredRows() const;
    // Lays out what the viewport shows now (also done before every paint).
    void layoutVisible();

    // The row under a viewport point, or -1; and the geometry of a row (viewport coordinates).
    int rowAt(const QPoint& p) const;
    QRect rowRect(int row) const;
    // The menu button (0 Copy, 1 Rewrite sentence, 2 Rewrite subsequent) at a point inside
    // a row whose menu is open, or -1.
    int menuButtonAt(int row, const QPoint& inRow) const;
    QRect menuButtonRect(int row, int button) const; // in row coordinates
    static QStringList menuLabels();

    static constexpr int kEstimate = 72;
    static constexpr int kMenuHeight = 40;

Q_SIGNALS:
    void rowTapped(int row, QPoint inRow);
    void deleteRequested(int row);
    void editRequested(int row);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Laid {
        std::shared_ptr<MarkdownDocument> doc;
        QString text;
        int width = -1;
        int height = 0;
        bool menu = false;
        bool aside = false;
    };
    int heightOf(int row) const;
    const Laid& measure(int row) const;
    qint64 contentHeight() const;
    int rowTop(int row) const; // viewport y
    void syncScrollBar();
    void onRowsChanged();
    void shiftLaid(int from, int by);
    void paintRow(QPainter& p, int row, const QRect& rect) const;
    int textWidth(bool aside) const;

    QAbstractItemModel* model_;
    mutable std::vector<int> heights_; // -1 while unknown
    // Laid-out rows only, by row (most rows of a long story are never drawn).
    mutable std::unordered_map<int, Laid> laid_;
    mutable qint64 known_ = 0;          // sum of measured heights
    mutable int knownCount_ = 0;
    int offset_ = 0;
    bool syncing_ = false;
    QList<int> painted_;
    // swipe
    QPoint pressPos_;
    int pressRow_ = -1;
    int swipeRow_ = -1;
    int swipeDx_ = 0;
    bool dragging_ = false;
};
