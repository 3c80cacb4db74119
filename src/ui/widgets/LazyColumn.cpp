#include "ui/widgets/LazyColumn.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <algorithm>
#include <utility>

LazyColumn::LazyColumn(MakeRow make, QWidget* parent) : QWidget(parent), make_(std::move(make))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LazyColumn::setCount(int count)
{
    count_ = std::max(0, count);
    releaseAll();
    updateGeometry();
    makeRowsInView();
}

void LazyColumn::setSpacing(int px)
{
    spacing_ = std::max(0, px);
    releaseAll();
    updateGeometry();
    makeRowsInView();
}

QWidget* LazyColumn::rowWidget(int index) const { return rows_.value(index); }

QList<int> LazyColumn::madeRows() const
{
    QList<int> out;
    for (auto it = rows_.cbegin(); it != rows_.cend(); ++it)
        if (it.value()) out << it.key();
    std::sort(out.begin(), out.end());
    return out;
}

int LazyColumn::rowHeight() const
{
    if (rowHeight_ < 0 && count_ > 0) {
        // Measured on a row made for it: every row has the height of the first.
        QWidget* probe = make_(0, const_cast<LazyColumn*>(this));
        probe->ensurePolished();
        if (QLayout* l = probe->layout()) l->activate();
        // As a layout would size it: its hint within its least and greatest height.
        rowHeight_ = std::max(1, QWidgetItem(probe).sizeHint().height());
        delete probe;
    }
    return std::max(0, rowHeight_);
}

int LazyColumn::rowTop(int index) const { return index * (rowHeight() + spacing_); }

QSize LazyColumn::sizeHint() const
{
    const int h = count_ > 0 ? count_ * rowHeight() + (count_ - 1) * spacing_ : 0;
    return QSize(QWidget::sizeHint().width(), h);
}

QSize LazyColumn::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

bool LazyColumn::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
        follow();
        makeRowsInView();
        break;
    default: break;
    }
    return QWidget::event(e);
}

void LazyColumn::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    const int h = rowHeight();
    for (auto it = rows_.cbegin(); it != rows_.cend(); ++it)
        if (QWidget* w = it.value()) w->setGeometry(0, rowTop(it.key()), width(), h);
    makeRowsInView();
}

void LazyColumn::moveEvent(QMoveEvent* e)
{
    QWidget::moveEvent(e);
    makeRowsInView();
}

void LazyColumn::follow()
{
    for (const QPointer<QScrollBar>& bar : std::as_const(followed_))
        if (bar) disconnect(bar, nullptr, this, nullptr);
    followed_.clear();
    for (QWidget* p = parentWidget(); p; p = p->isWindow() ? nullptr : p->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(p);
        if (!area) continue;
        // A scroll moves the column; a viewport that grows or shrinks changes the range.
        for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
            connect(bar, &QScrollBar::valueChanged, this, &LazyColumn::makeRowsInView);
            connect(bar, &QScrollBar::rangeChanged, this, &LazyColumn::makeRowsInView);
            followed_ << bar;
        }
    }
}

QRect LazyColumn::seenRect() const
{
    // What the areas and containers holding the column let through of it.
    QRect r = rect();
    for (const QWidget* p = parentWidget(); p && !r.isEmpty(); p = p->isWindow() ? nullptr : p->parentWidget())
        r &= QRect(mapFrom(p, QPoint(0, 0)), p->size());
    return r;
}

void LazyColumn::makeRowsInView()
{
    if (making_ || !isVisible() || count_ == 0) return;
    making_ = true;
    const int h = rowHeight(), pitch = h + spacing_;
    const QRect seen = seenRect();
    int first = -1, last = -2;
    if (!seen.isEmpty() && pitch > 0) {
        first = std::max(0, seen.top() / pitch - 1);
        last = std::min(count_ - 1, seen.bottom() / pitch + 1);
    }
    const QWidget* focus = QApplication::focusWidget();
    // The first and the last row are always there: Tab from above the column and Shift+Tab from
    // below it come into it through them, wherever the screen is.
    auto wanted = [&](int row) { return (row >= first && row <= last) || row == 0 || row == count_ - 1; };
    for (auto it = rows_.begin(); it != rows_.end();) {
        QWidget* w = it.value();
        const bool near = wanted(it.key());
        if (w && (near || (focus && (w == focus || w->isAncestorOf(focus))))) {
            ++it;
            continue;
        }
        if (w) {
            w->hide();
            w->deleteLater();
        }
        it = rows_.erase(it);
    }
    for (int i : {0, count_ - 1})
        if (!rows_.value(i)) makeRow(i);
    for (int i = first; i <= last; ++i)
        if (!rows_.value(i)) makeRow(i);
    making_ = false;
}

QWidget* LazyColumn::makeRow(int index)
{
    QWidget* w = make_(index, this);
    w->setGeometry(0, rowTop(index), width(), rowHeight());
    w->show();
    rows_.insert(index, w);
    return w;
}

void LazyColumn::releaseAll()
{
    // Taken out first: hiding the row with the focus moves the focus, which may scroll the form
    // and make rows, which must not be forgotten shown.
    const QHash<int, QPointer<QWidget>> rows = std::exchange(rows_, {});
    for (const QPointer<QWidget>& w : rows)
        if (w) {
            w->hide();
            w->deleteLater();
        }
}
