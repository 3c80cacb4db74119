#pragma once
#include "ui/chat/SpokenTextInterface.h"

#include <QAccessible>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <QWindow>

// One row of a view that draws its rows without a widget each (a conversation, a story): read
// as a read-only list item of the view, by its name with its spoken text as value and text
// interface, wherever the row has moved meanwhile. `View` has rowRect(row), visibleRows() and a
// viewport.
template <typename View>
class DrawnRowAccessible : public QAccessibleInterface, public SpokenTextInterface {
public:
    explicit DrawnRowAccessible(View* view)
        : view_(view)
    {
    }

    bool isValid() const override { return row() >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ && view_->window() ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        const int r = row();
        s.invisible = r < 0 || !view_->visibleRows().contains(r);
        s.offscreen = s.invisible;
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        const int r = row();
        if (r < 0) return {};
        switch (t) {
        case QAccessible::Name: return name(r);
        case QAccessible::Value:
        case QAccessible::Description: return spoken();
        default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        const int r = row();
        if (r < 0) return {};
        const QRect local = view_->rowRect(r);
        if (local.isNull()) return {};
        return QRect(view_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface*>(this) : nullptr;
    }

protected:
    // The row the item is shown in now, or -1 once it is gone (or its view is).
    virtual int row() const = 0;
    virtual QString name(int row) const = 0;

    QPointer<View> view_;
};
