#pragma once
// Every text a window shows the user: labels, buttons, fields and their placeholders, drop-down
// items, tabs, group titles, tooltips, window titles and the rows of item views (which paint
// their texts), each with the widget that shows it.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QWidget>
#include <functional>
#include <vector>

namespace visibletexts {

struct Shown {
    QString where; // class and object name of the widget
    QString text;
};

inline QString plain(const QString& text)
{
    return Qt::mightBeRichText(text) ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

inline QString describe(const QWidget* w)
{
    return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char('#') + w->objectName();
}

// The texts of one widget, without its children.
inline void textsOf(QWidget* w, const std::function<void(const QString&)>& add)
{
    add(w->toolTip());
    if (w->isWindow()) add(w->windowTitle());
    if (auto* l = qobject_cast<QLabel*>(w)) add(plain(l->text()));
    if (auto* b = qobject_cast<QAbstractButton*>(w)) add(b->text());
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        add(e->text());
        add(e->placeholderText());
    }
    if (auto* e = qobject_cast<QTextEdit*>(w)) {
        add(e->toPlainText());
        add(e->placeholderText());
    }
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
        add(e->toPlainText());
        add(e->placeholderText());
    }
    if (auto* c = qobject_cast<QComboBox*>(w))
        for (int i = 0; i < c->count(); ++i) add(c->itemText(i));
    if (auto* t = qobject_cast<QTabBar*>(w))
        for (int i = 0; i < t->count(); ++i) {
            add(t->tabText(i));
            add(t->tabToolTip(i));
        }
    if (auto* g = qobject_cast<QGroupBox*>(w)) add(g->title());
    if (auto* v = qobject_cast<QAbstractItemView*>(w); v && v->model()) {
        QAbstractItemModel* m = v->model();
        const int rows = std::min(m->rowCount(v->rootIndex()), 200);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < m->columnCount(v->rootIndex()); ++c) {
                const QModelIndex i = m->index(r, c, v->rootIndex());
                add(m->data(i, Qt::DisplayRole).toString());
                add(m->data(i, Qt::ToolTipRole).toString());
            }
    }
}

// What `root` and its visible descendants show.
inline std::vector<Shown> shownBy(QWidget* root)
{
    std::vector<Shown> out;
    auto visit = [&](QWidget* w) {
        textsOf(w, [&](const QString& t) {
            if (!t.trimmed().isEmpty()) out.push_back({describe(w), t});
        });
    };
    visit(root);
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->isVisibleTo(root)) visit(w);
    return out;
}

} // namespace visibletexts
