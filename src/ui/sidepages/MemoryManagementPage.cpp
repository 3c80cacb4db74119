/*
 * Shows one chat's memories as a list of drawn cards and turns taps, swipes, drags and menu
 * choices into calls on MemoryManagementModel. The model holds the state (search, expansion,
 * selection, mode); its changed() signal leads to refresh(), which sets up the bars, menu and rows
 * again from it. The widgets therefore keep no state of their own apart from the text in the
 * search field. Memories are addressed by their text, not by row, in all calls but reordering.
 * Adding, editing and deleting are coroutines that wait for a dialog and then check that the page
 * still exists.
 */
#include "ui/sidepages/MemoryManagementPage.h"

#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/sidepages/MemoryManagementModel.h"
#include "ui/chat/ChatEngineDialogs.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/CardListView.h"
#include "ui/widgets/JsonListModel.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/TextareaWithFullScreen.h"
#include "ui/world/WorldUi.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QColor c(quint32 argb) { return AppTheme::color(argb); }

// The add and edit dialog: the text and the "Add time to memory" tick, or nothing.
QCoro::Task<std::optional<std::pair<QString, bool>>> askMemory(QWidget* context, const QString& title, const QString& text)
{
    // Without a Navigator the result is the same as for a cancelled dialog.
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return std::nullopt;
    auto* d = new PopupDialog(title, true);
    TextareaWithFullScreen::Params p;
    p.labelText = tx("Memory content", "记忆内容");
    p.hintText = tx("Please enter memory content, one memory per line", "请输入记忆内容，每行一条记忆");
    p.maxLines = 8;
    p.autofocus = true;
    auto* area = new TextareaWithFullScreen(p, d->card());
    area->setText(text);
    d->body()->addWidget(area);
    auto* tick = new QCheckBox(tx("Add time to memory", "为记忆添加时间"), d->card());
    tick->setObjectName(QStringLiteral("addTime"));
    d->body()->addWidget(tick);
    d->addButton(tx("Cancel", "取消"), QVariant());
    d->addButton(tx("Save", "保存"), QStringLiteral("save"), PopupDialog::ButtonStyle::filled);
    // Shared between the closed handler and this coroutine. The handler copies the field values
    // while the dialog's widgets still exist, so nothing has to be read from them after the wait.
    auto result = std::make_shared<std::pair<QString, bool>>();
    QObject::connect(d, &PopupDialog::closed, d, [area, tick, result](const QVariant&) { *result = {area->text(), tick->isChecked()}; });
    auto shown = nav->showPopup(d);
    const QVariant v = co_await std::move(shown);
    // Only the Save button yields "save". Cancel yields an empty QVariant, which converts to an
    // empty string and so counts as no answer.
    if (v.toString() != QLatin1String("save")) co_return std::nullopt;
    co_return *result;
}
}

MemoryManagementPage::MemoryManagementPage(QString chatId, QWidget* parent)
    : QWidget(parent), model_(new MemoryManagementModel(std::move(chatId), std::make_shared<ChatScreenToasts>(), this))
{
    QHBoxLayout* actions = nullptr;
    QWidget* body = WorldPages::frame(this, tx("Long term memory management", "长期记忆管理"), &actions);
    // Looked up by name, as the frame hands back only the body and the action row; refresh()
    // allows for a null result.
    back_ = findChild<QToolButton*>(QStringLiteral("pageBack"));
    modeClose_ = WorldPages::selectionCloseButton(this);
    connect(modeClose_, &QToolButton::clicked, this, &MemoryManagementPage::closeMode);
    jump_ = WorldPages::barButton(this, QStringLiteral("expand_more"), tx("Jump to bottom", "跳到底部"), QStringLiteral("jumpToBottom"));
    actions->addWidget(jump_);
    menu_ = new QMenu(this);
    menuButton_ = WorldPages::barButton(this, QStringLiteral("more"), tx("More", "更多"), QStringLiteral("memoryMenu"));
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setMenu(menu_);
    actions->addWidget(menuButton_);
    done_ = new QPushButton(tx("Done", "完成"), this);
    done_->setObjectName(QStringLiteral("reorderDone"));
    done_->setFlat(true);
    actions->addWidget(done_);
    // The button shows only in reorder mode, so the toggle can only end that mode here.
    connect(done_, &QPushButton::clicked, this, [this] { model_->toggleReorderMode(); });

    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(8, 4, 8, 0);
    searchBar_ = new QWidget(body);
    auto* sb = new QHBoxLayout(searchBar_);
    sb->setContentsMargins(4, 0, 4, 4);
    auto* icon = new QLabel(searchBar_);
    icon->setPixmap(LineIcons::pixmap(QStringLiteral("search"), c(AppTheme::scheme().onSurfaceVariant), 18));
    sb->addWidget(icon);
    search_ = new QLineEdit(searchBar_);
    search_->setObjectName(QStringLiteral("memorySearch"));
    search_->setPlaceholderText(tx("Search memory...", "搜索记忆..."));
    sb->addWidget(search_, 1);
    auto* closeSearch = WorldPages::barButton(searchBar_, QStringLiteral("close"), tx("Close search", "关闭搜索"), QStringLiteral("closeSearch"));
    sb->addWidget(closeSearch);
    // Filters on each keystroke. This also fires when the text is set from code, which is why
    // refresh() blocks the signal when it empties the field.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) { model_->setSearchText(t); });
    connect(closeSearch, &QToolButton::clicked, this, [this] { model_->setSearchShown(false); });
    col->addWidget(searchBar_);

    stack_ = new QStackedWidget(body);
    message_ = new QLabel(tx("No memory content", "暂无记忆内容"), stack_);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    stack_->addWidget(message_);
    rows_ = new JsonListModel(this);
    list_ = new CardListView(stack_);
    list_->setObjectName(QStringLiteral("memoryList"));
    list_->setModel(rows_);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lays out one card from left to right, with x as the next free position. At width 400 in
    // normal mode the toggle spans 12 to 56, the text starts at 66 and is 400 - 66 - 36 = 298
    // wide, ending 4 px before the icon at 368. In multi-select the tick box takes the left, the
    // text starts at 46 and is 400 - 46 - 60 = 294 wide, ending 4 px before the toggle at 344.
    list_->setRowBuilder([this](const QModelIndex& index, int width) {
        const auto& s = AppTheme::scheme();
        const Json& m = rows_->row(index.row());
        const QString text = jsonString(m, "content");
        const bool enabled = jsonBool(m, "enabled", true);
        CardRow r;
        r.background = c(s.surfaceContainerHigh);
        int x = 12;
        if (model_->multiSelectMode()) {
            CardItem check;
            check.kind = CardItem::Kind::check;
            // Selection and expansion are looked up by text, so a row keeps them when filtering or
            // sorting moves it.
            check.on = model_->isSelected(text);
            check.rect = QRect(x, 14, 24, 24);
            check.key = QStringLiteral("select");
            r.items << check;
            x += 34;
        }
        CardItem toggle;
        toggle.kind = CardItem::Kind::toggle;
        toggle.on = enabled;
        toggle.bg = c(s.primary);
        toggle.key = QStringLiteral("enabled");
        toggle.text = tx("Enabled", "启用");
        // The tick box takes the leading place in multi-select, so the toggle moves to the right
        // edge, where the expand icon otherwise sits.
        const bool toggleRight = model_->multiSelectMode();
        const int toggleX = toggleRight ? width - 12 - 44 : x;
        toggle.rect = QRect(toggleX, 14, 44, 24);
        r.items << toggle;
        if (!toggleRight) x += 54;
        const bool reorder = model_->reorderMode();
        const int trailing = reorder || !model_->multiSelectMode() ? 36 : 60;
        QFont f = font();
        f.setPixelSize(16);
        const int textW = std::max(10, width - x - trailing);
        // Multi-select shows each text in full, so it can be read before it is exported or
        // deleted. Reorder mode shortens even expanded rows, and normal mode follows the expanded
        // state.
        const bool whole = model_->multiSelectMode() || (!reorder && model_->isExpanded(text));
        const QColor fg = enabled ? c(s.onSurface) : QColor(0x9E, 0x9E, 0x9E);
        CardItem body;
        if (whole) {
            body = CardRows::wrapped(text, f, fg, x, 12, textW);
        } else {
            // Two lines at most, cut with "…".
            const QFontMetrics fm(f);
            const int full = CardRows::wrappedHeight(text, f, textW);
            const int two = 2 * fm.lineSpacing();
            if (full <= two) {
                body = CardRows::wrapped(text, f, fg, x, 12, textW);
            } else {
                // Drops a twentieth of the remaining text per pass, at least one character, until
                // it fits together with the "…". From 200 characters the lengths run 200, 190, 181
                // and so on; below 40 it goes one at a time. Long texts thus need few
                // measurements, at the price of a cut that may come slightly early. The loop stops
                // at one character even if that doesn't fit.
                QString cut = text;
                while (cut.size() > 1 && CardRows::wrappedHeight(cut + QStringLiteral("…"), f, textW) > two) cut.chop(std::max<qsizetype>(1, cut.size() / 20));
                body = CardRows::wrapped(cut + QStringLiteral("…"), f, fg, x, 12, textW);
            }
        }
        r.items << body;
        CardItem end;
        end.kind = reorder ? CardItem::Kind::handle : CardItem::Kind::icon;
        end.rect = QRect(width - 32, 14, 24, 24);
        if (!reorder) {
            end.pixmap = LineIcons::pixmap(model_->isExpanded(text) ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                           c(s.onSurfaceVariant), 20);
        }
        // Left out in multi-select, where the toggle covers this place.
        if (!model_->multiSelectMode()) r.items << end;
        // The 52 px minimum leaves room for the 24 px controls, which start at y = 14, when the
        // text is a single line.
        r.height = std::max(52, body.rect.bottom() + 12);
        return r;
    });
    stack_->addWidget(list_);
    col->addWidget(stack_, 1);
    // The toggle is tested first and so works in every mode. A tap elsewhere on the card selects
    // in multi-select, does nothing in reorder mode and expands or folds the text otherwise.
    connect(list_, &CardListView::itemClicked, this, [this](int row, const QString& key) {
        const Json& m = rows_->row(row);
        const QString text = jsonString(m, "content");
        // Asks for the opposite of the state shown. A row without "enabled" counts as on, the same
        // default the row builder uses, so its first tap switches it off.
        if (key == QLatin1String("enabled")) model_->toggleMemoryEnabled(text, !jsonBool(m, "enabled", true));
        else if (model_->multiSelectMode()) model_->toggleMemorySelection(text);
        else if (!model_->reorderMode()) model_->toggleExpand(text);
    });
    // The text is read from the row now and passed by value, because the row number may mean
    // another memory by the time the dialog is answered. The delete handler below does the same.
    connect(list_, &CardListView::editRequested, this, [this](int row) { AppErrorHandler::spawn(editMemory(jsonString(rows_->row(row), "content"))); });
    connect(list_, &CardListView::deleteRequested, this, [this](int row) { AppErrorHandler::spawn(confirmDelete(jsonString(rows_->row(row), "content"))); });
    connect(list_, &CardListView::moveRequested, this, [this](int from, int to) { model_->onReorder(from, to); });
    // There is nothing to scroll while the "No memory content" label is showing.
    connect(jump_, &QToolButton::clicked, this, [this] {
        if (stack_->currentWidget() == list_) list_->scrollToBottom();
    });

    selectionBar_ = new QWidget(body);
    selectionBar_->setObjectName(QStringLiteral("selectionBar"));
    auto* bar = new QHBoxLayout(selectionBar_);
    count_ = new QLabel(selectionBar_);
    count_->setObjectName(QStringLiteral("selectedCount"));
    bar->addWidget(count_, 1);
    auto addBarButton = [this, bar](const QString& text, std::function<void()> fn) {
        auto* b = new QPushButton(text, selectionBar_);
        b->setFlat(true);
        connect(b, &QPushButton::clicked, this, std::move(fn));
        bar->addWidget(b);
    };
    addBarButton(tx("Select All", "全选"), [this] { model_->selectAll(); });
    addBarButton(tx("Deselect All", "取消全选"), [this] { model_->deselectAll(); });
    addBarButton(tx("Export", "导出"), [this] { model_->exportMemories(); });
    addBarButton(tx("Delete", "删除"), [this] { AppErrorHandler::spawn(deleteSelected()); });
    col->addWidget(selectionBar_);

    // Connected before loading, so a change reported by loadMemories() reaches the page. The
    // direct refresh() sets the first state even if no signal came.
    connect(model_, &MemoryManagementModel::changed, this, &MemoryManagementPage::refresh);
    model_->loadMemories();
    refresh();
}

QString MemoryManagementPage::messageText() const { return stack_->currentWidget() == message_ ? message_->text() : QString(); }

// Runs on each refresh, since the bulk entries come and go with the model's state. clear() deletes
// the actions the menu owns, and their connections go with them, so no handler is connected twice.
void MemoryManagementPage::rebuildMenu()
{
    menu_->clear();
    const QColor fg = c(AppTheme::scheme().onSurface);
    auto add = [this, fg](const QString& icon, const QString& text, std::function<void()> fn) {
        QAction* a = menu_->addAction(LineIcons::icon(icon, fg, 18), text);
        connect(a, &QAction::triggered, this, std::move(fn));
    };
    add(QStringLiteral("search"), tx("Search memory", "搜索记忆"), [this] {
        model_->setSearchShown(true);
        search_->setFocus();
    });
    add(QStringLiteral("add"), tx("Add memory", "添加记忆"), [this] { AppErrorHandler::spawn(addMemory()); });
    // Selecting, sorting and clearing are offered only when the model says so; searching and
    // adding stay available in either case.
    if (model_->offersBulkActions()) {
        add(QStringLiteral("checklist"), tx("Batch select", "批量选择"), [this] { model_->toggleMultiSelectMode(); });
        add(QStringLiteral("drag"), tx("Sort", "排序"), [this] { model_->toggleReorderMode(); });
        add(QStringLiteral("clear_all"), tx("Clear all", "清空全部"), [this] { showClearAllDialog(); });
    }
}

QStringList MemoryManagementPage::menuEntries() const
{
    QStringList out;
    for (QAction* a : menu_->actions()) out << a->text();
    return out;
}

// Matches the translated label exactly, as menuEntries() returns it, and returns false if there is
// no such entry now.
bool MemoryManagementPage::triggerMenuEntry(const QString& text)
{
    for (QAction* a : menu_->actions())
        if (a->text() == text) {
            // Return straight after this: the handler can lead to refresh(), which rebuilds the
            // menu and deletes the actions this loop is walking over.
            a->trigger();
            return true;
        }
    return false;
}

// Brings every widget in line with the model and may be called at any time. While a mode is on,
// the close button replaces the back button, and the jump and menu buttons are hidden; only
// reorder mode shows "Done", and only multi-select shows the selection bar.
void MemoryManagementPage::refresh()
{
    const bool multi = model_->multiSelectMode();
    const bool reorder = model_->reorderMode();
    const bool mode = multi || reorder;
    if (back_) back_->setVisible(!mode);
    modeClose_->setVisible(mode);
    jump_->setVisible(!mode);
    menuButton_->setVisible(!mode);
    done_->setVisible(reorder);
    rebuildMenu();
    searchBar_->setVisible(model_->searchShown());
    // Closing the search empties the field too. With the signal left on, clear() would call
    // setSearchText() in the middle of handling the model's own change.
    if (!model_->searchShown() && !search_->text().isEmpty()) {
        const QSignalBlocker block(search_);
        search_->clear();
    }
    Json rows = Json::array();
    for (const MemoryItem& m : model_->shownMemories()) rows.push_back(m.toJson());
    rows_->setRows(rows);
    // Swiping to edit or delete is off in both modes, so it can't mix with selecting or dragging.
    list_->setSwipeEnabled(!mode);
    list_->setReorderEnabled(reorder);
    // Reorder mode lists every memory; otherwise the filter decides.
    const bool none = model_->filteredMemories().isEmpty() || rows.empty();
    // The cast gives both branches one type; a QLabel and a CardListView pointer have no common
    // type by themselves.
    stack_->setCurrentWidget(none ? static_cast<QWidget*>(message_) : list_);
    selectionBar_->setVisible(multi);
    count_->setText(tx("Selected %1 items", "已选择 %1 项").arg(model_->selection().size()));
    // Cards also depend on mode, selection and expansion, which are not part of the row data, so
    // they are rebuilt even when the rows are the same as before.
    list_->refreshRows();
}

// The model offers toggles only, so the mode is tested first; calling this with no mode on does
// nothing instead of starting one.
void MemoryManagementPage::closeMode()
{
    if (model_->multiSelectMode()) model_->toggleMultiSelectMode();
    else if (model_->reorderMode()) model_->toggleReorderMode();
}

QCoro::Task<void> MemoryManagementPage::addMemory()
{
    // The page can be closed while the dialog is open. The QPointer then turns null and the answer
    // is dropped; the other dialog coroutines below guard themselves the same way.
    QPointer<MemoryManagementPage> self(this);
    auto ask = askMemory(this, tx("Add memory", "添加记忆"), QString());
    const auto r = co_await std::move(ask);
    // Cancelling and saving an empty field both end here without a change. Otherwise the text goes
    // to the model in one piece, line breaks included.
    if (!self || !r || r->first.isEmpty()) co_return;
    self->model_->addMemory(r->first, r->second);
}

// `text` is taken by value so that it lives in the coroutine across the wait. It fills the dialog
// first and afterwards tells the model which memory to replace.
QCoro::Task<void> MemoryManagementPage::editMemory(QString text)
{
    QPointer<MemoryManagementPage> self(this);
    auto ask = askMemory(this, tx("Edit memory", "编辑记忆"), text);
    const auto r = co_await std::move(ask);
    if (!self || !r || r->first.isEmpty()) co_return;
    self->model_->editMemory(text, r->first, r->second);
}

QCoro::Task<void> MemoryManagementPage::confirmDelete(QString text)
{
    QPointer<MemoryManagementPage> self(this);
    auto ask = Dialogs::confirm(this, tx("Confirm Delete", "确认删除"), tx("Confirm to delete this memory?", "确定删除这条记忆吗？"),
                                tx("Confirm", "确定"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(ask);
    if (!yes || !self) co_return;
    // Uses the text held since the swipe, so a list that changed during the question doesn't
    // redirect the deletion to another row.
    self->model_->deleteMemory(text);
}

QCoro::Task<void> MemoryManagementPage::deleteSelected()
{
    QPointer<MemoryManagementPage> self(this);
    // The number is fixed when the question opens, whereas the deletion works on the model's
    // selection at the time of the answer.
    auto ask = Dialogs::confirm(this, tx("Confirm Delete", "确认删除"),
                                tx("Confirm to delete selected %1 memories?", "确定删除选中的 %1 条记忆吗？").arg(model_->selection().size()),
                                tx("Confirm", "确定"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(ask);
    if (!yes || !self) co_return;
    self->model_->deleteSelectedMemories();
}

void MemoryManagementPage::showClearAllDialog()
{
    const bool yes = WorldPages::confirmWord(this, tx("Confirm clear all", "确认清空"), {tx("Confirm to clear all memories?", "确定清空所有记忆吗？")},
                                             tx("Please enter delete", "请输入delete"), tx("Confirm", "确定"), QStringLiteral("delete"),
                                             tx("Incorrect confirm word", "确认词不正确"));
    // Goes through clearAllWithWord() rather than straight to the model, so there is one path to
    // clearing.
    if (yes) clearAllWithWord(QStringLiteral("delete"));
}

bool MemoryManagementPage::clearAllWithWord(const QString& word)
{
    // The comparison is exact, without trimming or case folding: "Delete" or "delete " gives the
    // warning and returns false, leaving the memories as they are.
    if (word != QLatin1String("delete")) {
        ChatScreenToasts().showWarning(tx("Incorrect confirm word", "确认词不正确"));
        return false;
    }
    model_->clearAll();
    return true;
}
