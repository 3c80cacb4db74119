/*
 * Shows one chat's notebook as a list of cards, with a search bar, a category row and a form for
 * adding or editing an entry. The page owns the model and the two services under it; its handlers
 * change the model and then call refresh(), which reads back what is shown. The form turns typed
 * text into a NotebookDraft and passes it to the page's saveDraft() through a callback, closing
 * when that returns true. Model failures come as KivelError and are shown as messages. Handlers
 * whose refresh would replace the widget that called them are posted with a zero timer.
 */
#include "ui/world/NotebookManagementPage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/DbService.h"
#include "core/store/StorageService.h"
#include "ui/prompt/UiServices.h"
#include "ui/widgets/ChoiceDialog.h"
#include "ui/widgets/GroupSelector.h"
#include "ui/widgets/HeadingLabel.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SwipeListView.h"
#include "ui/widgets/TextareaWithFullScreen.h"
#include "ui/world/WorldUi.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int kPad = 12;

// One entry: the key in bold with its category as a tag, and the value, two lines unless
// the key is expanded.
class EntryDelegate : public JsonCardDelegate<> {
public:
    EntryDelegate(SwipeListView* view, JsonRowsModel* rows, NotebookModel* model) : JsonCardDelegate(view, rows), model_(model) {}

private:
    // Measuring and painting share this code: with a null p nothing is drawn and just the returned
    // height matters. Keep each change of y outside the p checks, or the measured height and the
    // drawn card drift apart.
    int layout(QPainter* p, const QRect& r, const Json& e, NoHits*) const override
    {
        const QFont base = view_->font();
        const QFont bold = CardPainting::bold(base);
        const QString key = jsonString(e, "key");
        const QString category = jsonString(e, "category");
        const bool expanded = model_->isExpanded(key);
        const int left = r.left() + kPad;
        // The 28 keeps the text clear of the 20 pixel arrow on the right. A row 400 wide gives 400
        // - 24 - 28 = 348 for the text.
        const int width = r.width() - 2 * kPad - 28;
        int y = r.top() + kPad;
        const QFontMetrics bm(bold);
        // A long key stops at two thirds of the width, 232 of 348, which leaves room for the
        // category tag beside it.
        const int keyWidth = std::min(bm.horizontalAdvance(key), width * 2 / 3);
        const int h = CardPainting::line(p, QRect(left, y, keyWidth, 0), bold, CardPainting::onSurface(), key);
        if (!category.isEmpty()) {
            const QFont smallFont = CardPainting::small(base);
            // The 20 is the gap of 8 before the chip plus the 12 of padding that chip() adds. With
            // a width of 348 and a key of 232 the category is cut to 96.
            const QString shown = QFontMetrics(smallFont).elidedText(category, Qt::ElideRight, std::max(30, width - keyWidth - 20));
            CardPainting::chip(p, QPoint(left + keyWidth + 8, y), smallFont, CardPainting::primary().darker(220), CardPainting::primary().lighter(130), shown);
        }
        if (p) p->drawPixmap(r.right() - kPad - 20, y, LineIcons::pixmap(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                                                        CardPainting::muted(), 20));
        // The first row is at least as tall as the arrow, so a small font can't pull the value up
        // under it.
        y += std::max(h, 20) + 6;
        // A line limit of 0 means no limit, which is how an expanded entry shows its whole value.
        y += CardPainting::text(p, QRect(left, y, width, 0), base, CardPainting::muted(), jsonString(e, "value"), expanded ? 0 : 2);
        return y + kPad - r.top();
    }

    // Not owned; it points at the page's model, the one that rowTapped toggles.
    NotebookModel* model_;
};
}

NotebookManagementPage::NotebookManagementPage(const QString& chatId, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("notebookPage"));
    // The model is built on both services, so they are made first. The header declares them ahead
    // of it too, so that the model is destroyed before they are.
    db_ = std::make_unique<DbService>();
    storage_ = std::make_unique<StorageService>();
    model_ = std::make_unique<NotebookModel>(*db_, *storage_, chatId);
    QHBoxLayout* actions = nullptr;
    QWidget* body = WorldPages::frame(this, tx("Notebook Management", "笔记本管理"), &actions);
    // The bar is found by its object name, which works once frame() has built it.
    auto* bar = findChild<QWidget*>(QStringLiteral("pageBar"));
    searchButton_ = WorldPages::barButton(bar, QStringLiteral("search"), tx("Search", "搜索"), QStringLiteral("showSearch"));
    clear_ = WorldPages::barButton(bar, QStringLiteral("sweep"), tx("Clear category data", "清空分类数据"), QStringLiteral("clearCategory"));
    auto* add = WorldPages::barButton(bar, QStringLiteral("add"), tx("Add Data", "添加数据"), QStringLiteral("addData"));
    for (QToolButton* b : {searchButton_, clear_, add}) actions->addWidget(b);

    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    search_ = new WorldSearchBar(tx("Search data...", "搜索数据..."), body);
    col->addWidget(search_);
    // An empty layout that holds the place of the category row between search bar and list,
    // because refresh() puts a new row here each time.
    groupsHost_ = new QVBoxLayout;
    groupsHost_->setContentsMargins(0, 0, 0, 0);
    col->addLayout(groupsHost_);
    body_ = new QStackedWidget(body);
    // The order of the pages in this stack matters: loading is 0, the empty view 1 and the list 2,
    // and refresh() picks them by number.
    body_->addWidget(WorldPages::loadingView(body_));
    auto* emptyView = new QWidget(body_);
    auto* ev = new QVBoxLayout(emptyView);
    ev->addStretch();
    auto* icon = new QLabel(emptyView);
    icon->setPixmap(LineIcons::pixmap(QStringLiteral("note"), CardPainting::muted(), 64));
    ev->addWidget(icon, 0, Qt::AlignHCenter);
    auto* emptyText = new QLabel(tx("No notebook data", "暂无笔记本数据"), emptyView);
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyText->setStyleSheet(QStringLiteral("color:%1;").arg(CardPainting::muted().name()));
    ev->addWidget(emptyText, 0, Qt::AlignHCenter);
    ev->addStretch();
    body_->addWidget(emptyView);
    list_ = new SwipeListView(body_);
    list_->setObjectName(QStringLiteral("entryList"));
    // The function gives the plain text of a row, "key: value", which the model returns for
    // display and accessibility; the delegate paints from the entry itself.
    rows_ = new JsonRowsModel([](const Json& e) { return jsonString(e, "key") + QStringLiteral(": ") + jsonString(e, "value"); }, list_);
    list_->setModel(rows_);
    list_->setItemDelegate(new EntryDelegate(list_, rows_, model_.get()));
    body_->addWidget(list_);
    col->addWidget(body_, 1);

    connect(search_, &WorldSearchBar::textChanged, this, [this](const QString& t) {
        model_->setSearchText(t);
        refresh();
    });
    // hideBar() clears the field, but an empty field sends no textChanged. Refreshing here brings
    // the search button back in that case as well.
    connect(search_, &WorldSearchBar::closed, this, [this] {
        model_->setSearchText(QString());
        refresh();
    });
    connect(searchButton_, &QToolButton::clicked, this, [this] {
        search_->showBar();
        refresh();
    });
    connect(clear_, &QToolButton::clicked, this, &NotebookManagementPage::clearCategoryData);
    connect(add, &QToolButton::clicked, this, &NotebookManagementPage::addData);
    // Expansion is kept by key, not by row, so it holds when the rows are rebuilt; entries that
    // share a key in two categories open together. The height changes with it, so the list has to
    // measure its rows again after the repaint.
    connect(list_, &SwipeListView::rowTapped, this, [this](int row, QPoint) {
        model_->toggleExpand(jsonString(rows_->rowAt(row), "key"));
        rows_->refresh();
        list_->refreshRowHeights();
    });
    connect(list_, &SwipeListView::editRequested, this, [this](int row) {
        // The entry is copied now because the form opens later, when this row number may stand for
        // another entry.
        const Json e = rows_->rowAt(row);
        QTimer::singleShot(0, this, [this, e] { editData(e); });
    });
    connect(list_, &SwipeListView::deleteRequested, this, [this](int row) { showDeleteConfirmDialog(rows_->rowAt(row)); });

    // loading_ starts out true, so this first call shows the loading view and builds the category
    // row before any data is read.
    refresh();
    QPointer<NotebookManagementPage> self(this);
    // Loading waits for the event loop, so the constructor returns first. The auto-load categories
    // are read before the entries because the refresh() at the end of loadData() already asks for
    // them.
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->model_->loadAutoLoadCategories();
        self->loadData();
    });
}

NotebookManagementPage::~NotebookManagementPage() = default;

// Reads the rows on the list, not the whole notebook, so the result follows the present search and
// category.
QStringList NotebookManagementPage::shownKeys() const
{
    QStringList out;
    for (const Json& e : rows_->rows()) out << jsonString(e, "key");
    return out;
}

void NotebookManagementPage::loadData()
{
    loading_ = true;
    try {
        model_->load();
    } catch (const KivelError& e) {
        UiServices::showError(e.message());
    }
    // Reached after a failure too, so that an error doesn't leave the page on its loading view.
    loading_ = false;
    refresh();
}

// Rebuilds all that depends on the model: rows, visible view, buttons and category row. Call it
// after each change to the model; it deletes the old category row, so a callback from that row
// must post its work instead of calling this directly.
void NotebookManagementPage::refresh()
{
    rows_->setRows(model_->listed());
    // Loading comes before the count: 5 rows while loading still show view 0. After loading, no
    // rows give 1 and any others give 2. The rows must be set before this line, as the count comes
    // from them.
    body_->setCurrentIndex(loading_ ? 0 : rows_->rowCount() == 0 ? 1 : 2);
    searchButton_->setVisible(!search_->shown());
    clear_->setVisible(rows_->rowCount() > 0);

    // The old row is hidden at once so that it doesn't show beside the new one, and deleted later
    // because its own code may still be on the call stack.
    if (groups_) {
        groups_->hide();
        groups_->deleteLater();
    }
    // The button was handed to the old row, so the pointer is dropped; it stays null when no
    // single category is selected.
    autoLoad_ = nullptr;
    GroupSelector::Params gp;
    gp.groups = model_->categories();
    gp.selectedGroup = model_->selectedCategory();
    QPointer<NotebookManagementPage> self(this);
    // Selecting a category rebuilds the row that reports the choice, so the work is posted until
    // that row's callback has returned. The guard is checked twice, since the page may go away
    // before the callback or before the timer.
    gp.onSelected = [self](const QString& c) {
        if (!self) return;
        QTimer::singleShot(0, self, [self, c] {
            if (!self) return;
            self->model_->selectCategory(c);
            self->refresh();
        });
    };
    // With the label selected the view stands for all categories, so there is no single one whose
    // auto-load state could be switched.
    if (!model_->labelSelected()) {
        const bool on = model_->autoLoads(model_->selectedCategory());
        autoLoad_ = new QToolButton;
        autoLoad_->setObjectName(QStringLiteral("autoLoadMenu"));
        autoLoad_->setIcon(LineIcons::icon(on ? QStringLiteral("autoload") : QStringLiteral("more"), on ? CardPainting::primary() : CardPainting::muted(), 20));
        autoLoad_->setToolTip(on ? tx("Auto-loaded in chat", "已在聊天中自动加载") : tx("Not auto-loaded in chat", "未在聊天中自动加载"));
        autoLoad_->setAutoRaise(true);
        autoLoad_->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(autoLoad_);
        QAction* entry = menu->addAction(LineIcons::icon(QStringLiteral("check_circle"), on ? CardPainting::primary() : QColor(0x75, 0x75, 0x75)),
                                         tx("Auto-load in Chat", "在聊天中自动加载"));
        entry->setData(QStringLiteral("autoload"));
        entry->setCheckable(true);
        entry->setChecked(on);
        // toggleAutoLoad() ends in refresh(), which replaces the button and the menu this action
        // belongs to; hence the timer.
        connect(entry, &QAction::triggered, this, [self] {
            if (self) QTimer::singleShot(0, self, &NotebookManagementPage::toggleAutoLoad);
        });
        autoLoad_->setMenu(menu);
        gp.menuButton = autoLoad_;
    }
    auto* selector = new GroupSelector(gp, this);
    selector->setObjectName(QStringLiteral("categoryRow"));
    groups_ = selector;
    groupsHost_->addWidget(selector);
}

void NotebookManagementPage::addData()
{
    // The screen may outlive the page. The callback then returns false, and the form stays open
    // with its text.
    QPointer<NotebookManagementPage> self(this);
    WorldPages::open(this, new NotebookDataEditScreen(tx("Add Data", "添加数据"), std::nullopt, model_->chatId(), [self](const NotebookDraft& d) {
        return self && self->saveDraft(d, std::nullopt);
    }));
}

// The callback keeps its own copy of the entry as it was when opened. That copy tells the model
// which entry to change, even when the user types a different key or category.
void NotebookManagementPage::editData(const Json& entry)
{
    QPointer<NotebookManagementPage> self(this);
    WorldPages::open(this, new NotebookDataEditScreen(tx("Edit Data", "编辑数据"), entry, model_->chatId(), [self, entry](const NotebookDraft& d) {
        return self && self->saveDraft(d, entry);
    }));
}

bool NotebookManagementPage::saveDraft(const NotebookDraft& draft, const std::optional<Json>& edited)
{
    try {
        // The entry being edited is passed along so that saving it under its own key isn't taken
        // for overwriting another one; null means a new entry.
        if (model_->overwrittenEntry(draft, edited ? &*edited : nullptr)) {
            // The category part is left out when there is none. With key hp and category character
            // the question reads: An entry "hp" in category "character" already exists.
            const QString where = draft.category.isEmpty() ? QString() : tx(" in category \"", " （分类 \"") + draft.category + tx("\"", "\"）");
            const int c = ChoiceDialog::ask(window(), tx("Overwrite entry?", "覆盖条目？"),
                                            tx("An entry \"", "已存在条目 \"") + draft.key + QStringLiteral("\"") + where
                                                + tx(" already exists. Saving replaces its value.", "。保存将替换它的值。"),
                                            {tx("Cancel", "取消"), tx("Overwrite", "覆盖")}, {1});
            // Any answer but the second button counts as no. Returning false keeps the form open,
            // so the user can choose another key.
            if (c != 1) return false;
        }
        if (edited) model_->edit(*edited, draft);
        else model_->add(draft);
    } catch (const KivelError& e) {
        UiServices::showError(e.message());
        return false;
    }
    UiServices::showInfo(tx("Data saved successfully", "数据保存成功"));
    refresh();
    return true;
}

// Returns true just when the entry was deleted; a refusal and a failed delete both give false, the
// latter after an error message.
bool NotebookManagementPage::showDeleteConfirmDialog(const Json& entry)
{
    if (ChoiceDialog::ask(window(), tx("Confirm Delete", "确认删除"), tx("Confirm delete this data?", "确认删除此数据？"),
                          {tx("Cancel", "取消"), tx("Delete", "删除")}, {1})
        != 1)
        return false;
    try {
        model_->deleteEntry(entry);
    } catch (const KivelError& e) {
        UiServices::showError(e.message());
        return false;
    }
    UiServices::showInfo(tx("Data deleted successfully", "数据删除成功"));
    refresh();
    return true;
}

void NotebookManagementPage::clearCategoryData()
{
    // The question names the scope that clear() will act on: all categories while the label is
    // selected, otherwise the selected one.
    const QString text = model_->labelSelected()
        ? tx("Confirm clear all category data", "确认清空所有分类数据")
        : tx("Confirm clear \"", "确认清空 \"") + model_->selectedCategory() + tx("\" category data function", "\" 分类的数据");
    if (ChoiceDialog::ask(window(), tx("Clear category data", "清空分类数据"), text, {tx("Cancel", "取消"), tx("Clear", "清空")}, {1}) != 1)
        return;
    try {
        UiServices::showInfo(model_->clear());
    } catch (const KivelError& e) {
        UiServices::showError(e.message());
        // This reads the entries again instead of just redrawing, because the model's copy may no
        // longer match the store.
        loadData(); // what is left after a clear that stopped part-way
        return;
    }
    refresh();
}

void NotebookManagementPage::toggleAutoLoad()
{
    try {
        if (const auto message = model_->toggleAutoLoad()) UiServices::showInfo(*message);
    } catch (const KivelError& e) {
        UiServices::showError(e.message());
    }
    // Also needed after an error: a click has already flipped the checkable menu entry, and the
    // rebuilt menu takes its tick from the model again.
    refresh();
}

// Without an entry the form is for adding and starts with an empty key and value. The screen
// doesn't write anything itself; onSave decides whether the draft is accepted.
NotebookDataEditScreen::NotebookDataEditScreen(const QString& title, const std::optional<Json>& entry, const QString& chatId,
                                               std::function<bool(const NotebookDraft&)> onSave, QWidget* parent)
    : QWidget(parent), onSave_(std::move(onSave))
{
    setObjectName(QStringLiteral("notebookEditScreen"));
    QPushButton* save = nullptr;
    QVBoxLayout* col = WorldPages::formFrame(this, title, &save);
    // Fields belong to the widget inside the scroll area, not to the page, so that they scroll
    // with the column.
    QWidget* host = col->parentWidget();
    key_ = WorldPages::labelledField(col, host, tx("Data Key", "数据键"), tx("For example: player_name, current_location", "例如：player_name, current_location"),
                                     QStringLiteral("key"), entry ? jsonString(*entry, "key") : QString());
    auto* catLabel = new QLabel(tx("Data Category", "数据分类"), host);
    col->addWidget(catLabel);
    auto* catRow = new QHBoxLayout;
    // A new entry starts in the category "character"; an edited one keeps its own, even when that
    // is empty.
    category_ = new QLineEdit(entry ? jsonString(*entry, "category") : QStringLiteral("character"), host);
    category_->setObjectName(QStringLiteral("category"));
    category_->setPlaceholderText(tx("For example: character, scene, item", "例如：character, scene, item"));
    catLabel->setBuddy(category_);
    menuButton_ = new QToolButton(host);
    menuButton_->setObjectName(QStringLiteral("categoryMenu"));
    menuButton_->setIcon(LineIcons::icon(QStringLiteral("expand_more"), Qt::white, 20));
    menuButton_->setToolTip(tx("Choose a category", "选择分类"));
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(menuButton_);
    menuButton_->setMenu(menu);
    catRow->addWidget(category_, 1);
    catRow->addWidget(menuButton_);
    col->addLayout(catRow);
    col->addSpacing(6);
    col->addWidget(HeadingLabel::create(tx("Data Value", "数据值"), host));
    value_ = new TextareaWithFullScreen({QString(), tx("Input notebook value", "输入笔记本的值"), 8}, host);
    value_->setObjectName(QStringLiteral("value"));
    if (entry) value_->setText(jsonString(*entry, "value"));
    col->addWidget(value_);
    col->addStretch();
    connect(save, &QPushButton::clicked, this, [this] { this->save(); });

    QPointer<NotebookDataEditScreen> self(this);
    // The categories are read after the constructor has returned, through a DbService that lives
    // just for this call. The menu belongs to the form's button, so the guard on the form covers
    // it as well.
    QTimer::singleShot(0, this, [self, chatId, menu] {
        if (!self) return;
        DbService db;
        for (const QString& c : NotebookModel::menuCategories(db, chatId)) {
            QAction* a = menu->addAction(c);
            // A choice replaces the typed category; the field stays free for a name that isn't in
            // the menu.
            connect(a, &QAction::triggered, self, [self, c] {
                if (self) self->category_->setText(c);
            });
        }
    });
    // Comes last, when the fields exist and hold their starting text.
    rememberTypedInput(this);
}

// Three steps, each able to stop the save: the typed text is turned into a draft, onSave_ writes
// it, and the screen closes. On false the form stays as typed.
bool NotebookDataEditScreen::save()
{
    NotebookDraft draft;
    try {
        draft = NotebookDraft::fromTyped(key_->text(), category_->text(), value_->text());
    } catch (const KivelError& e) {
        UiServices::showError(e.message());
        return false;
    }
    if (!onSave_(draft)) return false;
    WorldPages::close(this);
    return true;
}
