/*
 * Manages the stored injected prompts: adding, editing, ordering, searching, grouping, bulk
 * changes, import and export. Buttons, menus and card clicks change model_; rebuild() then fills
 * rows_ from the model's filtered list, and the list draws each card through buildRow(). Changes
 * that can affect the groups call rebuildGroups() as well. Flows that wait for a dialog or the
 * editor are coroutines started through run(); they hold a QPointer to the page and test it after
 * the wait, because the page may be gone by then. A change that throws is shown as an error, and
 * the view is rebuilt from what the model then holds.
 */
#include "ui/prompt/InjectedPromptsPage.h"

#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/prompt/ExchangeFiles.h"
#include "core/prompt/InjectedPrompt.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StorageService.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/prompt/InjectedPromptEditScreen.h"
#include "ui/prompt/PromptPageParts.h"
#include "ui/prompt/TypedConfirmDialog.h"
#include "ui/prompt/UiServices.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/CardListView.h"
#include "ui/widgets/GroupSelector.h"
#include "ui/widgets/JsonListModel.h"
#include "ui/widgets/LineIcons.h"

#include <QButtonGroup>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace {
QColor c(quint32 argb, double alpha = 1.0) { return AppTheme::color(argb, alpha); }

struct ChipLook {
    QString text;
    QColor fg, bg;
};

// The choice goes by the stored status word, and only the label is translated, so the language has
// no effect on the look.
ChipLook statusLook(const QString& status)
{
    const auto& s = AppTheme::scheme();
    if (status == QLatin1String("manual"))
        return {QStringLiteral("⇄ ") + InjectedPrompt::statusLabel(status), c(s.onTertiaryContainer), c(s.tertiaryContainer)};
    if (status == QLatin1String("disabled"))
        return {QStringLiteral("⊘ ") + InjectedPrompt::statusLabel(status), c(s.onSurfaceVariant), c(s.surfaceContainerHighest)};
    // "global", and any other value with the look of global
    return {QStringLiteral("✓ ") + InjectedPrompt::statusLabel(status), c(s.onPrimaryContainer), c(s.primaryContainer)};
}

// Reads the "value" property that importPrompts() puts on its radio buttons, since their labels
// are translated. With no button checked the result is empty.
QString chosenValue(QButtonGroup* g)
{
    QAbstractButton* b = g->checkedButton();
    return b ? b->property("value").toString() : QString();
}
}

// The model is built on *storage_, so storage_ has to be declared ahead of model_ in the class:
// members are initialised in declaration order, whatever the order of this list. A null storage is
// replaced by a new StorageService.
InjectedPromptsPage::InjectedPromptsPage(std::shared_ptr<StorageService> storage, QWidget* parent)
    : QWidget(parent), storage_(storage ? std::move(storage) : std::make_shared<StorageService>()),
      model_(std::make_unique<InjectedPromptsModel>(*storage_))
{
    setObjectName(QStringLiteral("injectedPromptsPage"));
    // This has to come first: the bar and back button looked up next, and the page layout that
    // takes the bottom bar at the end, exist only after it.
    QWidget* body = SettingsPageFrame::wrap(this, tx("Injected Prompt Management", "注入提示词管理"));
    bar_ = findChild<QWidget*>(QStringLiteral("pageBar"));
    back_ = bar_->findChild<QToolButton*>(QStringLiteral("pageBack"));
    // The cast is unchecked and relies on the bar having a horizontal layout, which insertWidget()
    // below needs.
    auto* barRow = static_cast<QHBoxLayout*>(bar_->layout());
    close_ = PromptPageParts::iconButton(bar_, QStringLiteral("close"), tx("Exit multi-select", "退出多选"), QStringLiteral("closeMultiSelect"));
    Navigator::markBackControl(close_);
    // Index 1 puts the close button second in the bar. updateBars() shows either the back button
    // or this one.
    barRow->insertWidget(1, close_);
    connect(close_, &QToolButton::clicked, this, &InjectedPromptsPage::toggleMultiSelectMode);
    add_ = PromptPageParts::iconButton(bar_, QStringLiteral("add"), tx("Add Injected Prompt", "添加注入提示词"), QStringLiteral("addPrompt"));
    searchButton_ = PromptPageParts::iconButton(bar_, QStringLiteral("search"), tx("Search prompts...", "搜索提示词..."), QStringLiteral("searchPrompts"));
    menuButton_ = PromptPageParts::menuButton(bar_, QStringLiteral("promptsMenu"), &menu_);
    connect(menu_, &QMenu::aboutToShow, this, [this] {
        // The menu is filled again each time it opens, because its entries depend on the model's
        // state at that moment. An empty entry stands for a separator.
        menu_->clear();
        for (const QString& e : menuEntries()) {
            if (e.isEmpty()) {
                menu_->addSeparator();
                continue;
            }
            menu_->addAction(e, this, [this, e] { triggerMenuEntry(e); });
        }
    });
    barRow->addWidget(add_);
    barRow->addWidget(searchButton_);
    barRow->addWidget(menuButton_);
    connect(add_, &QToolButton::clicked, this, [this] { run(addPrompt()); });
    connect(searchButton_, &QToolButton::clicked, this, &InjectedPromptsPage::openSearch);

    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(8, 0, 8, 0);
    col->setSpacing(4);
    searchRow_ = new QWidget(body);
    auto* sr = new QHBoxLayout(searchRow_);
    sr->setContentsMargins(4, 4, 4, 4);
    auto* searchIcon = new QLabel(searchRow_);
    searchIcon->setPixmap(LineIcons::pixmap(QStringLiteral("search"), c(AppTheme::scheme().onSurfaceVariant), 18));
    search_ = new QLineEdit(searchRow_);
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setPlaceholderText(tx("Search prompts...", "搜索提示词..."));
    auto* closeSearchButton = PromptPageParts::iconButton(searchRow_, QStringLiteral("close"), tx("Close", "关闭"), QStringLiteral("closeSearch"));
    sr->addWidget(searchIcon);
    sr->addWidget(search_, 1);
    sr->addWidget(closeSearchButton);
    searchRow_->hide();
    col->addWidget(searchRow_);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
        // Each edit of the field filters at once. closeSearch() blocks this signal while it clears
        // the text.
        model_->setSearchQuery(t);
        rebuild();
    });
    connect(closeSearchButton, &QToolButton::clicked, this, &InjectedPromptsPage::closeSearch);

    groupsHost_ = new QVBoxLayout;
    groupsHost_->setContentsMargins(0, 0, 0, 0);
    col->addLayout(groupsHost_);

    const auto parts = PromptPageParts::cardList(body, col, QStringLiteral("promptList"), QStringLiteral("emptyText"),
                                                 [this](const QModelIndex& index, int width) { return buildRow(index.row(), width); });
    stack_ = parts.stack;
    empty_ = parts.message;
    empty_->setText(tx("No injected prompts", "暂无注入提示词"));
    rows_ = parts.rows;
    list_ = parts.list;
    list_->setReorderEnabled(true);
    const auto reset = PromptPageParts::resetRow(body, col, tx("Reset the injected prompts", "重置注入提示词"), QStringLiteral("resetPrompts"));
    resetBox_ = reset.box;
    reset_ = reset.button;
    connect(reset_, &QPushButton::clicked, this, &InjectedPromptsPage::resetList);
    connect(list_, &CardListView::itemClicked, this, &InjectedPromptsPage::onItemClicked);
    connect(list_, &CardListView::moveRequested, this, &InjectedPromptsPage::reorder);
    // The row is turned into an id at once, since row numbers may mean other prompts by the time
    // the editor or the confirmation closes.
    connect(list_, &CardListView::editRequested, this, [this](int row) { run(editPrompt(idAt(row))); });
    connect(list_, &CardListView::deleteRequested, this, [this](int row) { run(deletePrompt(idAt(row))); });

    bottom_ = new QWidget(this);
    bottom_->setObjectName(QStringLiteral("multiSelectBar"));
    bottom_->setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps this background off the bar's child widgets.
    bottom_->setStyleSheet(QStringLiteral("#multiSelectBar{background:%1;}").arg(c(AppTheme::scheme().surfaceContainerHigh).name()));
    auto* br = new QHBoxLayout(bottom_);
    br->setContentsMargins(12, 6, 12, 6);
    selectedCount_ = new QLabel(bottom_);
    selectedCount_->setObjectName(QStringLiteral("selectedCount"));
    auto* selectAll = PromptPageParts::iconButton(bottom_, QStringLiteral("check"), tx("Select All", "全选"), QStringLiteral("selectAll"));
    auto* deselectAll = PromptPageParts::iconButton(bottom_, QStringLiteral("close"), tx("Deselect All", "取消全选"), QStringLiteral("deselectAll"));
    bottomMenuButton_ = PromptPageParts::menuButton(bottom_, QStringLiteral("bulkMenu"), &bottomMenu_);
    // These entries do not depend on the model's state, so this menu is filled once, unlike the
    // one in the top bar.
    for (const QString& e : bottomMenuEntries()) {
        if (e.isEmpty()) bottomMenu_->addSeparator();
        else bottomMenu_->addAction(e, this, [this, e] { triggerBottomMenuEntry(e); });
    }
    auto* del = new QPushButton(tx("Delete", "删除"), bottom_);
    del->setObjectName(QStringLiteral("deleteSelected"));
    del->setProperty("kind", QStringLiteral("dangerButton"));
    br->addWidget(selectedCount_, 1);
    br->addWidget(selectAll);
    br->addWidget(deselectAll);
    br->addWidget(bottomMenuButton_);
    br->addWidget(del);
    // The bar goes into the page's own layout and not into the body's column, so it sits below the
    // body and outside its margins.
    static_cast<QVBoxLayout*>(layout())->addWidget(bottom_);
    connect(selectAll, &QToolButton::clicked, this, [this] {
        model_->selectAll();
        rebuild();
    });
    connect(deselectAll, &QToolButton::clicked, this, [this] {
        model_->deselectAll();
        rebuild();
    });
    connect(del, &QPushButton::clicked, this, [this] { run(deleteSelectedPrompts()); });

    // This comes last because it sets up the rows, bars and reset row created above.
    reload();
}

InjectedPromptsPage::~InjectedPromptsPage() = default;

// In multi-select mode a request to leave is refused and only ends that mode; the next request
// goes through.
QCoro::Task<bool> InjectedPromptsPage::canLeave()
{
    if (!model_->isMultiSelectMode()) co_return true;
    toggleMultiSelectMode();
    co_return false;
}

// Returns without waiting for the task to finish, so code after a run() call must not count on the
// flow's result.
void InjectedPromptsPage::run(QCoro::Task<void> task) { AppErrorHandler::spawn(std::move(task)); }

// The row counts the filtered rows on show, not the model's whole list. A missing or null id gives
// an empty string.
QString InjectedPromptsPage::idAt(int row) const
{
    const Json& p = rows_->row(row);
    return p.contains("id") && !p["id"].is_null() ? jsonToString(p["id"]) : QString();
}

// The model is loaded first, since both the selector and the rows are built from it.
void InjectedPromptsPage::reload()
{
    model_->load();
    rebuildGroups();
    rebuild();
}

// Makes a new selector from the model's groups and current choice. It is needed when a group may
// have appeared, vanished or been chosen; for a search or an opened card rebuild() alone is
// enough.
void InjectedPromptsPage::rebuildGroups()
{
    if (groups_) {
        groups_->hide();
        // The old selector is hidden now and deleted from the event loop, so one whose handler is
        // still running is not destroyed under it.
        groups_->deleteLater();
    }
    GroupSelector::Params gp;
    gp.groups = model_->groups();
    gp.selectedGroup = model_->selectedGroup();
    gp.padding = QMargins(4, 2, 4, 2);
    QPointer<InjectedPromptsPage> self(this);
    gp.onSelected = [self](const QString& g) {
        // The selector is rebuilt: leave its click handler first.
        QMetaObject::invokeMethod(self, [self, g] {
            if (!self) return;
            self->model_->selectGroup(g);
            self->rebuildGroups();
            self->rebuild();
        }, Qt::QueuedConnection);
    };
    groups_ = new GroupSelector(gp, this);
    groups_->setObjectName(QStringLiteral("groupSelector"));
    groupsHost_->addWidget(groups_);
}

// Moves an unreadable stored list aside and tells the user where it was kept; an empty path means
// there is nothing to report. The reload follows a failure too, so the page shows the present
// state of the store.
void InjectedPromptsPage::resetList()
{
    try {
        const QString aside = model_->setAsideUnreadable();
        if (!aside.isEmpty()) UiServices::showFileSaved(PromptPageParts::keptAsideText(aside), aside);
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
    }
    reload();
}

// Brings the message, rows, reset row and bars in line with the model, but leaves the group
// selector alone.
void InjectedPromptsPage::rebuild()
{
    // A stored list that cannot be read is said so, kept, and not added to.
    const QString& unreadable = model_->readError();
    empty_->setText(unreadable.isEmpty() ? tx("No injected prompts", "暂无注入提示词")
                                         : tx("The stored injected prompts cannot be read, so none is changed: ",
                                              "无法读取已保存的注入提示词，因此不做任何修改: ")
                                               + unreadable);
    empty_->setStyleSheet(QStringLiteral("color:%1;").arg(c(unreadable.isEmpty() ? AppTheme::scheme().onSurfaceVariant : AppTheme::scheme().error).name()));
    resetBox_->setVisible(!unreadable.isEmpty());
    add_->setEnabled(unreadable.isEmpty());
    rows_->setRows(model_->filteredPrompts());
    // The test is on the filtered rows, so a search without hits shows the message as well, not
    // just an empty store.
    stack_->setCurrentWidget(rows_->rowCount() == 0 ? static_cast<QWidget*>(empty_) : list_);
    list_->setSwipeEnabled(!model_->isMultiSelectMode());
    // Selection and expanded state are kept in the model and not in the rows, so the cards have to
    // be laid out again even if the rows are unchanged.
    list_->refreshRows();
    updateBars();
}

// Switches the controls between normal and multi-select mode. The search button is also hidden
// while the search row is open. The count is taken from the model's selection, not from the rows
// on show.
void InjectedPromptsPage::updateBars()
{
    const bool multi = model_->isMultiSelectMode();
    back_->setVisible(!multi);
    close_->setVisible(multi);
    add_->setVisible(!multi);
    searchButton_->setVisible(!multi && !model_->isSearching());
    menuButton_->setVisible(!multi);
    bottom_->setVisible(multi);
    selectedCount_->setText(tx("Selected ", "已选择 ") + QString::number(model_->selectedIds().size()) + tx(" items", " 项"));
}

// Opening the search does not change the query, so the bars are updated and the rows stay as they
// are.
void InjectedPromptsPage::openSearch()
{
    model_->setSearching(true);
    searchRow_->show();
    search_->setFocus();
    updateBars();
}

void InjectedPromptsPage::closeSearch()
{
    model_->setSearching(false);
    {
        // Without the blocker, clearing the field would set the query and rebuild once more, ahead
        // of the rebuild() below.
        const QSignalBlocker block(search_);
        search_->clear();
    }
    searchRow_->hide();
    rebuild();
}

// The cards differ between the modes too, with check boxes in one and arrows in the other, so the
// rows are rebuilt along with the bars.
void InjectedPromptsPage::toggleMultiSelectMode()
{
    model_->toggleMultiSelectMode();
    rebuild();
}

QStringList InjectedPromptsPage::menuEntries() const
{
    QStringList out;
    // The separator is added together with the two bulk entries, so without them the menu does not
    // start with a line.
    if (model_->offersBulkEntries()) out << tx("Multi Select Mode", "多选模式") << tx("Clear Prompts", "清空提示词") << QString();
    out << tx("Export Prompts", "导出提示词") << tx("Import Prompts", "导入提示词");
    return out;
}

bool InjectedPromptsPage::triggerMenuEntry(const QString& e)
{
    // Entries are recognised by their translated text, so this chain and menuEntries() must use
    // the same text pairs. A separator, or an entry not offered at the moment, does nothing and
    // gives false. True means the action was started, not that its dialog is finished.
    if (e.isEmpty() || !menuEntries().contains(e)) return false;
    if (e == tx("Multi Select Mode", "多选模式")) toggleMultiSelectMode();
    else if (e == tx("Clear Prompts", "清空提示词")) run(clearPrompts());
    else if (e == tx("Export Prompts", "导出提示词")) exportPrompts(false);
    else if (e == tx("Import Prompts", "导入提示词")) run(importPrompts());
    return true;
}

QStringList InjectedPromptsPage::bottomMenuEntries() const
{
    return {tx("Set as Global", "设为全局启用"), tx("Set as Manual", "设为手动启用"), tx("Set as Disabled", "设为停用"), QString(),
            tx("Export Selected", "导出选中")};
}

// Matches by translated text, as triggerMenuEntry() does, and passes on the untranslated status
// word. The separator's empty string matches nothing and gives false.
bool InjectedPromptsPage::triggerBottomMenuEntry(const QString& e)
{
    if (e == tx("Set as Global", "设为全局启用")) bulkChangeEnableStatus(QStringLiteral("global"));
    else if (e == tx("Set as Manual", "设为手动启用")) bulkChangeEnableStatus(QStringLiteral("manual"));
    else if (e == tx("Set as Disabled", "设为停用")) bulkChangeEnableStatus(QStringLiteral("disabled"));
    else if (e == tx("Export Selected", "导出选中")) exportPrompts(true);
    else return false;
    return true;
}

// Lays out one card for the given width. Normal mode puts arrow and handle on the right and allows
// an expanded content box; multi-select mode puts handle and check box on the left and leaves out
// position, depth and content. The item keys set here are the ones onItemClicked() compares.
CardRow InjectedPromptsPage::buildRow(int row, int width) const
{
    const auto& s = AppTheme::scheme();
    const Json& p = rows_->row(row);
    const QString id = idAt(row);
    const bool multi = model_->isMultiSelectMode();
    CardRow r;
    r.background = c(s.surfaceContainerHigh);
    QFont nameFont = font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.05);
    QFont chipFont = font();
    chipFont.setPointSizeF(chipFont.pointSizeF() * 0.85);
    const int pad = 12;
    int left = pad;
    const int right = width - pad;
    if (multi) {
        CardItem handle;
        handle.kind = CardItem::Kind::handle;
        // Height 0 is a marker: the row's height is not known yet, and the loop at the end fills
        // it in.
        handle.rect = QRect(4, 0, 28, 0);
        handle.fg = c(s.onSurfaceVariant);
        handle.key = QStringLiteral("handle");
        r.items << handle;
        CardItem check;
        check.kind = CardItem::Kind::check;
        check.rect = QRect(34, 0, 28, 0);
        check.on = model_->isSelected(id);
        check.fg = c(s.onSurfaceVariant);
        check.bg = c(s.primary);
        check.key = QStringLiteral("check");
        r.items << check;
        // The check box ends at 34 + 28 = 62, so names and chips start 6 pixels after it.
        left = 68;
    }
    const int trailing = multi ? 0 : 64; // arrow and handle
    CardItem name;
    name.text = jsonString(p, "name");
    name.font = nameFont;
    name.fg = c(s.onSurface);
    const QFontMetrics nfm(nameFont);
    name.rect = QRect(left, 10, std::max(10, right - left - trailing), nfm.height());
    r.items << name;

    int x = left;
    int y = name.rect.bottom() + 6;
    const int chipH = QFontMetrics(chipFont).height() + 6;
    // Adds a chip and wraps it when it passes the right limit. chip() has already moved x on by
    // the chip's width plus 6, so subtracting that gives the chip's start. With left 12 and limit
    // 324, a chip 80 wide at 260 ends at 339 and wraps. A chip that already starts at the left
    // edge stays, as a new line would give it no more room.
    auto place = [&](const QString& text, const QColor& fg, const QColor& bg, const QString& key) {
        CardItem chip = CardRows::chip(text, fg, bg, chipFont, x, y, key);
        if (chip.rect.right() > right - trailing && x - chip.rect.width() - 6 > left) {
            // Wraps onto the next line.
            x = left;
            y += chipH + 4;
            // The chip is made again because its rectangle was fixed at the old position.
            chip = CardRows::chip(text, fg, bg, chipFont, x, y, key);
        }
        r.items << chip;
    };
    const ChipLook st = statusLook(InjectedPrompt::status(p));
    // The key decides what a click on the chip changes. In multi-select mode the chips carry none,
    // and a click outside the handle selects the card.
    place(st.text, st.fg, st.bg, multi ? QString() : QStringLiteral("status"));
    place(InjectedPrompt::roleLabel(InjectedPrompt::role(p)), c(s.onSecondaryContainer), c(s.secondaryContainer),
          multi ? QString() : QStringLiteral("role"));
    const QString position = InjectedPrompt::position(p);
    if (!multi) {
        place(InjectedPrompt::positionLabel(position), c(s.onSurfaceVariant), c(s.surfaceContainerHighest), QString());
        if (position == QLatin1String("chat_history")) {
            // A missing or null depth is shown as 1. The chip appears only for chat_history
            // prompts.
            const QString depth = p.contains("depth") && !p["depth"].is_null() ? jsonToString(p["depth"]) : QStringLiteral("1");
            place(tx("Depth: ", "深度: ") + depth, c(s.onSurfaceVariant), c(s.surfaceContainerHighest), QString());
        }
    }
    const QString group = jsonString(p, "group");
    if (!group.isEmpty()) place(group, c(s.onTertiaryContainer), c(s.tertiaryContainer, 0.8), multi ? QString() : QStringLiteral("group"));
    // place() moves y down at each wrap, so this is the lower edge of the last chip line, however
    // many lines there are.
    int bottom = y + chipH;

    if (!multi) {
        const bool expanded = model_->isExpanded(id);
        CardItem arrow;
        arrow.text = expanded ? QStringLiteral("▴") : QStringLiteral("▾");
        arrow.font = nameFont;
        arrow.fg = c(s.onSurfaceVariant);
        arrow.align = Qt::AlignCenter;
        // At width 400, right is 388: the arrow starts at 328, the handle at 360, and the name's
        // space ends at 388 - 64 = 324, so the three do not overlap.
        arrow.rect = QRect(right - 60, 8, 28, 28);
        r.items << arrow;
        CardItem handle;
        handle.kind = CardItem::Kind::handle;
        handle.rect = QRect(right - 28, 0, 28, 0);
        handle.fg = c(s.onSurfaceVariant);
        handle.key = QStringLiteral("handle");
        r.items << handle;
        if (expanded) {
            CardItem divider;
            // A box one pixel high and without text serves as the dividing line.
            divider.kind = CardItem::Kind::box;
            divider.bg = c(s.outlineVariant);
            divider.rect = QRect(left, bottom + 8, right - left, 1);
            r.items << divider;
            CardItem box;
            box.kind = CardItem::Kind::box;
            box.text = jsonString(p, "content");
            box.font = font();
            box.fg = c(s.onSurface);
            box.bg = c(s.surfaceContainerHighest);
            // The text is measured 20 pixels narrower than the box, and 16 are added to the height
            // for the space above and below it.
            const int h = CardRows::wrappedHeight(box.text, box.font, right - left - 20) + 16;
            box.rect = QRect(left, bottom + 16, right - left, h);
            r.items << box;
            bottom = box.rect.bottom();
        }
    }
    // This must be set before the loop, which gives items of height 0 the row's height, up to 64.
    // On a tall expanded card the handle therefore stays at the top: a height of 200 gives it 64.
    r.height = bottom + 12;
    // Handles and check boxes span the whole row's height.
    for (CardItem& it : r.items)
        if (it.rect.height() == 0) it.rect.setHeight(std::min(r.height, 64));
    return r;
}

// The model's mode decides first. In multi-select mode a click anywhere but on the handle changes
// the selection; in normal mode the key picks the action.
void InjectedPromptsPage::onItemClicked(int row, const QString& key)
{
    const QString id = idAt(row);
    if (model_->isMultiSelectMode()) {
        if (key == QLatin1String("handle")) return;
        model_->togglePromptSelection(id);
        rebuild();
        return;
    }
    if (key == QLatin1String("status")) toggleEnableStatus(id);
    else if (key == QLatin1String("role")) toggleRoleType(id);
    else if (key == QLatin1String("group")) {
        // A click on the group chip shows that group, so the selector is rebuilt to mark the new
        // choice.
        model_->selectGroup(jsonString(rows_->row(row), "group"));
        rebuildGroups();
        rebuild();
    } else if (key != QLatin1String("handle")) {
        // Reached by clicks on the rest of the card, including the position and depth chips, which
        // have no key.
        model_->toggleExpand(id);
        rebuild();
    }
}

// The rebuild also follows an error, so the chip shows the status the model holds and not the one
// asked for.
void InjectedPromptsPage::toggleEnableStatus(const QString& id)
{
    try {
        model_->toggleEnableStatus(id);
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
    }
    rebuildGroups();
    rebuild();
}

// Works like toggleEnableStatus() but leaves the group selector as it is.
void InjectedPromptsPage::toggleRoleType(const QString& id)
{
    try {
        model_->toggleRoleType(id);
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
    }
    rebuild();
}

// Expects one of the stored words "global", "manual" or "disabled", not a menu label.
void InjectedPromptsPage::bulkChangeEnableStatus(const QString& status)
{
    try {
        model_->bulkChangeEnableStatus(status);
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
    }
    rebuild();
}

// Both indexes count the rows on show and go to the model unchanged.
void InjectedPromptsPage::reorder(int oldIndex, int newIndex)
{
    try {
        model_->reorder(oldIndex, newIndex);
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
        // After a failed move the stored list is read back, so the page does not go on showing an
        // order that was not saved.
        model_->load();
    }
    rebuild();
}

// No id tells openEditor() to start from an empty draft and add the result.
QCoro::Task<void> InjectedPromptsPage::addPrompt() { return openEditor(std::nullopt); }

QCoro::Task<void> InjectedPromptsPage::editPrompt(QString id) { return openEditor(id); }

// Opens the editor and waits for its result: with an id it updates that prompt, without one it
// adds a new one. The id is taken by value because it is read again after the wait, when a
// reference could point to something gone.
QCoro::Task<void> InjectedPromptsPage::openEditor(std::optional<QString> id)
{
    QPointer<InjectedPromptsPage> self(this);
    InjectedPromptDraft draft;
    if (id) {
        const int at = model_->positionOf(*id);
        // An id that is no longer in the list ends the flow without a message.
        if (at < 0) co_return;
        const Json p = model_->prompts()[size_t(at)];
        draft = InjectedPromptDraft::fromPrompt(&p);
    }
    const QString title = id ? tx("Edit Injected Prompt", "编辑注入提示词") : tx("Add Injected Prompt", "添加注入提示词");
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    // The page is made by a function that holds its own copies of title and draft, so it does not
    // depend on this coroutine's locals.
    auto pushed = nav->push([title, draft] { return new InjectedPromptEditScreen(title, draft); });
    const QVariant result = co_await std::move(pushed);
    // An invalid result means the editor was left without saving.
    if (!self || !result.isValid()) co_return;
    // The result is JSON text. Text that cannot be read falls back to a null value, which the
    // object test below turns away.
    const Json record = parseJsonOr(result.toString(), Json());
    if (!record.is_object()) co_return;
    try {
        // The record has to carry its own id, as updatePrompt() is given nothing else to find the
        // prompt by.
        if (id) self->model_->updatePrompt(record);
        else self->model_->addPrompt(record);
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
    }
    // The edit may have put the prompt into another group, so the selector is rebuilt too.
    self->rebuildGroups();
    self->rebuild();
}

// Deletes only after the word has been typed; closing the question in any other way leaves the
// list alone. The id is the coroutine's own copy, so it stays valid during the wait.
QCoro::Task<void> InjectedPromptsPage::deletePrompt(QString id)
{
    QPointer<InjectedPromptsPage> self(this);
    const QString text = tx("Please enter 'delete' to confirm deletion:", "请输入'delete'以确认删除:");
    auto asked = TypedConfirm::ask(this, TypedConfirm::toDelete(text, text, tx("Incorrect confirmation word", "输入的确认词不正确")));
    const auto answer = co_await std::move(asked);
    if (!self || answer != TypedConfirm::Answer::confirmed) co_return;
    try {
        self->model_->deletePrompt(id);
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
    }
    self->rebuildGroups();
    self->rebuild();
}

QCoro::Task<void> InjectedPromptsPage::deleteSelectedPrompts()
{
    QPointer<InjectedPromptsPage> self(this);
    // Checked before asking, so nobody has to type the word for an empty selection.
    if (model_->selectedIds().isEmpty()) {
        UiServices::showWarning(tx("Please select prompts to delete first", "请先选择要删除的提示词"));
        co_return;
    }
    const QString text = tx("Please enter \"delete\" to confirm deleting", "请输入 \"delete\" 以确认删除");
    auto asked = TypedConfirm::ask(this, TypedConfirm::toDelete(text, text, tx("Input not match", "输入不匹配")));
    const auto answer = co_await std::move(asked);
    if (!self || answer != TypedConfirm::Answer::confirmed) co_return;
    try {
        // The model's selection is used as it stands once the question is answered; no copy was
        // taken before.
        self->model_->deleteSelectedPrompts();
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
    }
    self->rebuildGroups();
    self->rebuild();
}

QCoro::Task<void> InjectedPromptsPage::clearPrompts()
{
    QPointer<InjectedPromptsPage> self(this);
    TypedConfirm ask;
    ask.title = tx("Confirm Clear", "确认清空");
    ask.text = tx("Clearing will delete all data, this operation cannot be restored.", "清空将删除所有数据，此操作不可恢复。");
    ask.hint = tx("Please enter \"clear\" to confirm clearing", "请输入\"clear\"以确认清空");
    // The word is the same in both languages, and both hints name it, so it must not be
    // translated.
    ask.word = QStringLiteral("clear");
    ask.wrongWarning = tx("Incorrect confirmation word", "输入的确认词不正确");
    auto asked = TypedConfirm::ask(this, ask);
    const auto answer = co_await std::move(asked);
    if (!self || answer != TypedConfirm::Answer::confirmed) co_return;
    try {
        self->model_->clearPrompts();
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
    }
    self->rebuildGroups();
    self->rebuild();
}

// Builds the export, writes it to a file, then reveals and shares that file. The success message
// appears only if shareFile() returns true.
void InjectedPromptsPage::exportPrompts(bool selectedOnly)
{
    try {
        const auto file = selectedOnly ? model_->exportSelected(Clock::now()) : model_->exportAll(Clock::now());
        const QString path = InjectedPromptsModel::writeExport(file);
        // The file is already written here, so a failure to reveal it is logged and sharing still
        // goes ahead.
        try {
            UiServices::revealFile(path);
        } catch (const std::exception& e) {
            qWarning().noquote() << "Revealing the export failed:" << errorText(e);
        }
        if (UiServices::shareFile(path, tx("Injected Prompt Config", "注入提示词配置")))
            UiServices::showExported(tx("Export Success", "导出成功"));
    } catch (const KivelError& e) {
        // A KivelError's message is shown as it is, while other exceptions get the "Export failed"
        // prefix.
        UiServices::showError(e.message());
    } catch (const std::exception& e) {
        UiServices::showError(tx("Export failed: ", "导出失败: ") + errorText(e));
    }
}

// Picks a file, reads it, converts its entries, asks for method and group, then applies the
// import. The stored list is not touched before store(), so leaving at an earlier step changes
// nothing.
QCoro::Task<void> InjectedPromptsPage::importPrompts()
{
    QPointer<InjectedPromptsPage> self(this);
    const QString failed = tx("Import failed: ", "导入失败: ");
    const auto path = UiServices::pickJsonFile(tx("Import Prompts", "导入提示词"));
    if (!path) co_return;
    Json imported;
    InjectedPromptImport read;
    try {
        read = InjectedPromptsModel::readImport(ExchangeFiles::readText(*path, QString()));
    } catch (const std::exception& e) {
        UiServices::showError(failed + errorText(e));
        co_return;
    }
    // A warning ends the import just as an exception does, but is shown as a warning.
    if (!read.warning.isEmpty()) {
        UiServices::showWarning(read.warning);
        co_return;
    }
    // Entries in the foreign format are converted only after the user agrees. Entries in the app's
    // own format need no question, but a warning from ownPrompts() stops the import.
    if (read.sillyTavern) {
        auto asked = Dialogs::confirm(this, tx("Detected non-Kivel format preset", "检测到非Kivel格式预设"),
                                      tx("Whether to extract injected prompts from the preset format of SillyTarven? (Due to "
                                         "incomplete functionality compatibility, manual adjustment may be required after import)",
                                         "是否按SillyTarven预设格式，从中提取注入提示词？(因功能不完全一致，导入后可能需要手工调整才可用)"),
                                      tx("Extract", "提取"), tx("Cancel", "取消"));
        const bool extract = co_await std::move(asked);
        if (!self || !extract) co_return;
        imported = InjectedPromptsModel::convertSillyTavernPrompts(read.entries, Clock::now());
    } else {
        QString warning;
        imported = InjectedPromptsModel::ownPrompts(read.entries, &warning);
        if (!warning.isEmpty()) {
            UiServices::showWarning(warning);
            co_return;
        }
    }

    // The method and group dialog.
    Navigator* nav = Navigator::of(this);
    // Without a navigator the dialog cannot be shown, so the import ends here with nothing
    // changed.
    if (!nav) co_return;
    auto* d = new PopupDialog(tx("Import Prompts", "导入提示词"));
    d->setObjectName(QStringLiteral("importDialog"));
    d->addText(tx("Prompt count: ", "提示词数量: ") + QString::number(imported.size()));
    d->addText(tx("Select import method:", "请选择导入方式:"));
    auto* methods = new QButtonGroup(d);
    for (const auto& [label, value] : QList<std::pair<QString, QString>>{{tx("Merge Add", "合并添加"), "merge"},
                                                                        {tx("Add brand new", "全新添加"), "add_new"},
                                                                        {tx("Replace All", "替换全部"), "replace"}}) {
        auto* b = new QRadioButton(label, d->card());
        // The method travels as an untranslated property, which chosenValue() reads when the
        // dialog closes.
        b->setProperty("value", value);
        // Merge starts checked, and a button group is exclusive by default, so one method is
        // chosen even if the user touches none.
        b->setChecked(value == QLatin1String("merge"));
        methods->addButton(b);
        d->body()->addWidget(b);
    }
    d->addText(tx("Specify Group (Optional)", "指定分组（可选）"));
    QPointer<QLineEdit> groupField = d->addField(tx("Leave empty to keep original group", "留空则保持原分组"));
    groupField->setObjectName(QStringLiteral("importGroup"));
    QLabel* help = d->addText(tx("If filled, all imported prompts will be grouped into this group", "如果填写，所有导入的提示词将被分到该分组"));
    help->setStyleSheet(QStringLiteral("color:%1;").arg(c(AppTheme::scheme().onSurfaceVariant).name()));
    // Cancel closes with an invalid value. Its text is empty, so the comparison with "import"
    // after the wait fails and the flow ends.
    d->addButton(tx("Cancel", "取消"), QVariant());
    d->addButton(tx("Import", "导入"), QStringLiteral("import"), PopupDialog::ButtonStyle::filled);
    // Carries the choices past the dialog's life: the closed handler fills the pair from the
    // widgets, and the coroutine reads it after the wait, when those widgets may be deleted.
    // Shared ownership keeps the pair alive for both.
    auto chosen = std::make_shared<std::pair<QString, QString>>();
    // Runs on every close, including Cancel, where the values are then not used.
    connect(d, &PopupDialog::closed, d, [chosen, methods, groupField](const QVariant&) {
        chosen->first = chosenValue(methods);
        chosen->second = groupField ? groupField->text().trimmed() : QString();
    });
    auto shown = nav->showPopup(d);
    const QVariant v = co_await std::move(shown);
    if (!self || v.toString() != QLatin1String("import")) co_return;
    // Anything other than "replace" or "add_new", an empty value included, counts as merge.
    const ImportMethod method = chosen->first == QLatin1String("replace") ? ImportMethod::replace
        : chosen->first == QLatin1String("add_new")                    ? ImportMethod::addNew
                                                                       : ImportMethod::merge;
    try {
        // The list is read from the model now, after the dialog, so changes made during the wait
        // are included. The last argument is a function that supplies new ids, UUIDs without
        // braces.
        const ImportOutcome outcome = InjectedPromptsModel::applyImport(
            self->model_->prompts(), imported, method, chosen->second,
            [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); });
        // The message comes after store(), so a failed save shows the error and not the import's
        // result.
        self->model_->store(outcome);
        UiServices::showInfo(outcome.message);
    } catch (const std::exception& e) {
        UiServices::showError(failed + errorText(e));
    }
    // Imported prompts can bring new groups, and replacing can remove old ones, so the selector is
    // rebuilt as well.
    self->rebuildGroups();
    self->rebuild();
}
