#pragma once
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QScrollBar;

// A column of rows of one height inside a scrolled form, whose row widgets are made only for
// the rows on screen and one more at each end: a form of thousands of editable rows (a role's
// alternate greetings) opens and scrolls as fast as one of ten. The column takes the height of
// all its rows; a row is made by `make` when it comes near the screen and released when it
// leaves, unless it holds the focus. The row just beyond each end of the screen is made too, so
// Tab and Shift+Tab reach it (which scrolls it in and makes the next), and so are the column's
// first and last rows, through which Tab enters it from above and Shift+Tab from below. What a
// row shows must live outside it (the row is made again from it).
class LazyColumn : public QWidget {
    Q_OBJECT
public:
    using MakeRow = std::function<QWidget*(int index, QWidget* parent)>;
    explicit LazyColumn(MakeRow make, QWidget* parent = nullptr);

    int count() const { return count_; }
    // Sets the number of rows; every row is made again.
    void setCount(int count);
    void setSpacing(int px);
    // The widget of a row if it is made now, else null.
    QWidget* rowWidget(int index) const;
    // The rows made now, in order.
    QList<int> madeRows() const;
    // The height of one row (measured on the first row made) and its top in the column.
    int rowHeight() const;
    int rowTop(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    void follow();        // listens to the scroll bars of the areas the column lies in
    void makeRowsInView(); // makes and releases rows for what is on screen now
    QRect seenRect() const;
    QWidget* makeRow(int index);
    void releaseAll();

    MakeRow make_;
    int count_ = 0;
    int spacing_ = 0;
    mutable int rowHeight_ = -1;
    QHash<int, QPointer<QWidget>> rows_;
    QList<QPointer<QScrollBar>> followed_;
    bool making_ = false;
};
