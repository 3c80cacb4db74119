#pragma once
// The pieces the prompt configuration pages share: bar buttons, a bar menu button, and the
// frame of their full-page forms (close, title, Save, a scrolling form), and their card lists.
#include "ui/widgets/CardListView.h"

#include <QString>
#include <functional>

class JsonListModel;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace PromptPageParts {
// A flat tool button showing a line icon.
QToolButton* iconButton(QWidget* parent, const QString& icon, const QString& tip, const QString& objectName);
// A "more" button that opens `menu` (made for it) at once, without an arrow.
QToolButton* menuButton(QWidget* parent, const QString& objectName, QMenu** menu);
// Lays `page` out as a form page: a bar with a close button (the page's way back), the title
// and "Save" (runs `onSave`), over a scrolling form whose column it returns, filled by the caller.
QVBoxLayout* formPage(QWidget* page, const QString& title, std::function<void()> onSave);

// A painted card list over a row model, stacked over a centred, wrapped text shown instead of
// it (no entries, or an error): the stack is added to `col` taking the spare height.
struct CardList {
    QStackedWidget* stack;
    QLabel* message;
    JsonListModel* rows;
    CardListView* list;
};
CardList cardList(QWidget* parent, QVBoxLayout* col, const QString& listName, const QString& messageName,
                  CardListView::RowBuilder builder);

// The way out of a stored list that cannot be read: what resetting does, and the button that
// does it (`label`, named `objectName`), added to `col`; hidden until shown.
struct ResetRow {
    QWidget* box;
    QPushButton* button;
};
ResetRow resetRow(QWidget* parent, QVBoxLayout* col, const QString& label, const QString& objectName);
// What the page tells after a reset: where the text that could not be read is kept.
QString keptAsideText(const QString& path);
}
