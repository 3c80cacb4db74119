/*
 * Shows the events of one book as a list of cards and runs the actions on them. Events, marks and
 * load errors sit in the model, while the page asks for confirmation, calls the model and
 * repaints. The constructor builds the widgets around the model, puts them in a first state and
 * leaves loading to the next turn of the event loop. After that a tap, button or menu entry
 * changes the model or its marks, and refresh() derives the title, the visible buttons, the rows
 * and the stacked view from it again. The row delegate reads the same marks, so expanding a card
 * also means measuring the rows again.
 */
#include "ui/world/EventBookEditorPage.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/store/StorageService.h"
#include "core/store/StoreFiles.h"
#include "core/chat/EventChecker.h"
#include "ui/prompt/UiServices.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/widgets/ChoiceDialog.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SwipeListView.h"
#include "ui/world/EventEditorDialog.h"
#include "ui/media/UrlImagePreview.h"
#include "ui/world/WorldUi.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Space in pixels between the edge of a card and its content, applied on all four sides.
constexpr int kPad = 12;

// Shared by the delegate and by the row text given to JsonRowsModel, so both write a number in the
// same form, such as #7.
QString numberBadge(const Json& e) { return QStringLiteral("#") + QString::number(EventBook::numberOf(e)); }

// One event row: number badge, title and arrow, the description (two lines unless expanded)
// and, expanded, the conditions and the background picture.
class EventDelegate : public JsonCardDelegate<> {
public:
    // The delegate holds the page's model by bare pointer. The page's unique_ptr releases the
    // model before QWidget's destructor deletes the list and what belongs to it, so a destructor
    // added here must not read model_.
    EventDelegate(SwipeListView* view, JsonRowsModel* rows, EventBookEditorModel* model)
        : JsonCardDelegate(view, rows), model_(model), thumbs_(new UrlImagePreviewRows(28, view->viewport()))
    {
    }

private:
    // One routine for measuring and painting: p may be null, in which case nothing is drawn and
    // the same arithmetic gives the height of the card. Each step therefore has to advance y by
    // the same amount with and without a painter, or cards would be cut off or leave gaps. The
    // result is the full height counted from r.top(), bottom padding included.
    int layout(QPainter* p, const QRect& r, const Json& e, NoHits*) const override
    {
        const QFont base = view_->font();
        const QFont bold = CardPainting::bold(base);
        const QString id = jsonString(e, "id");
        const int left = r.left() + kPad;
        const int width = r.width() - 2 * kPad;
        int y = r.top() + kPad;
        // During selection the card shrinks to a mark, the title and one line of description.
        // Arrow and conditions are left out even for an expanded event, because a tap now ticks
        // the row.
        if (model_->marks().multiSelect) {
            const bool on = model_->marks().isSelected(id);
            CardPainting::selectMark(p, QPoint(left, y), on);
            // The text starts 32 pixels further in to clear the mark and gives up the same 32 in
            // width, so its right edge stays at the padding. The height of 0 is no limit, since
            // the helpers return the height they used.
            const QRect area(left + 32, y + 2, width - 32, 0);
            const int h = CardPainting::line(p, area, bold, CardPainting::onSurface(), numberBadge(e) + QLatin1Char(' ') + jsonString(e, "title"));
            const int d = CardPainting::line(p, area.translated(0, h + 2), base, CardPainting::muted(), jsonString(e, "desp"));
            return std::max(22, h + d + 2) + y + kPad - r.top();
        }
        const bool expanded = model_->marks().isExpanded(id);
        // chip() returns the width the badge took, which varies with the number of digits, so the
        // title is placed relative to it.
        const int badge = CardPainting::chip(p, QPoint(left, y), bold, QColor(0x30, 0x30, 0x30), Qt::white, numberBadge(e));
        // The 36 is made up of 8 pixels between badge and title and 28 kept free for the arrow. On
        // a card 300 wide with a badge of 30, 276 remain inside the padding and the title gets 276
        // - 30 - 36 = 210.
        const int h = CardPainting::line(p, QRect(left + badge + 8, y + 2, width - badge - 36, 0), bold, CardPainting::onSurface(),
                                         jsonString(e, "title"));
        if (p) p->drawPixmap(r.right() - kPad - 20, y, LineIcons::pixmap(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                                                        CardPainting::muted(), 20));
        // A short title still makes a row of 22 pixels, so the 20 pixel arrow doesn't run into the
        // description.
        y += std::max(h + 4, 22) + 4;
        // The last argument limits the number of lines, and 0 lifts the limit.
        y += CardPainting::text(p, QRect(left, y, width, 0), base, CardPainting::onSurface(), jsonString(e, "desp"), expanded ? 0 : 2);
        if (!expanded) return y + kPad - r.top();
        // The checker is given the book's full event list and not the rows on screen, so the
        // wording of a condition doesn't depend on what a search hides.
        const Json& events = model_->events();
        const QFont smallFont = CardPainting::small(base);
        y += 8;
        if (p) p->drawPixmap(left, y, LineIcons::pixmap(QStringLiteral("lock_open"), CardPainting::muted(), 16));
        const QString unlock = EventChecker::unlockConditionLine(e, events);
        // The text starts 24 pixels in, past the 16 pixel icon and a gap of 8, and the row is at
        // least as high as the icon. The height comes from the text itself, so long conditions
        // wrap and push the rest of the card down.
        y += std::max(16, CardPainting::text(p, QRect(left + 24, y, width - 24, 0), smallFont, CardPainting::muted(), unlock, 0)) + 4;
        if (p) p->drawPixmap(left, y, LineIcons::pixmap(QStringLiteral("check_circle"), CardPainting::muted(), 16));
        const QString complete = tx("Complete Condition: ", "完成条件: ") + EventChecker::getCompleteConditionText(e, events);
        y += std::max(16, CardPainting::text(p, QRect(left + 24, y, width - 24, 0), smallFont, CardPainting::muted(), complete, 0));
        const QString image = jsonString(e, "backgroundImage");
        if (!image.isEmpty()) {
            y += 6;
            // Here p is passed on without a test, so the preview has to cope with a null painter
            // and report the same height for measuring as for painting.
            y += thumbs_->paint(p, QRect(left, y, width, 0), smallFont, tx("Background Image:", "背景图片:"), image);
        }
        return y + kPad - r.top();
    }

    EventBookEditorModel* model_;
    UrlImagePreviewRows* thumbs_; // owned by the list's viewport
};
}

EventBookEditorPage::EventBookEditorPage(const QString& bookId, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("eventBookEditor"));
    // The model is given a reference to this storage. storage_ is declared before model_ in the
    // class and so is destroyed after it; swapping the two members would leave the model with a
    // dangling reference.
    storage_ = std::make_unique<StorageService>();
    model_ = std::make_unique<EventBookEditorModel>(*storage_, bookId);
    QHBoxLayout* actions = nullptr;
    QWidget* body = WorldPages::frame(this, tx("Event Management - ", "事件管理 - ") + EventBook::defaultName(), &actions);
    // Both lookups go by object name and find something only once frame() has built the bar.
    // refresh() allows for back_ being null.
    back_ = findChild<QToolButton*>(QStringLiteral("pageBack"));
    auto* bar = findChild<QWidget*>(QStringLiteral("pageBar"));
    leaveSelection_ = WorldPages::selectionCloseButton(this);
    searchButton_ = WorldPages::barButton(bar, QStringLiteral("search"), tx("Search", "搜索"), QStringLiteral("showSearch"));
    add_ = WorldPages::barButton(bar, QStringLiteral("add"), tx("Add Event", "添加事件"), QStringLiteral("addEvent"));
    menuButton_ = WorldPages::barButton(bar, QStringLiteral("more"), tx("More", "更多"), QStringLiteral("menu"));
    // The menu starts empty and is filled by rebuildMenu(), because its entries depend on the
    // state of the model. InstantPopup opens it on a plain click, without a separate action for
    // the button.
    menu_ = new QMenu(this);
    menuButton_->setMenu(menu_);
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    for (QToolButton* b : {searchButton_, add_, menuButton_}) actions->addWidget(b);

    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    error_ = new QLabel(body);
    error_->setObjectName(QStringLiteral("loadError"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("background:#5c1a1a;color:#ffdad6;padding:10px;"));
    error_->hide();
    col->addWidget(error_);
    search_ = new WorldSearchBar(tx("Please enter the event number, title or description", "请输入事件编号、标题或描述"), body);
    col->addWidget(search_);
    body_ = new QStackedWidget(body);
    // The order in which views are added is the index refresh() selects by: 0 for loading, 1 for
    // the empty view, 2 for the list. A view added in between would shift the others.
    body_->addWidget(WorldPages::loadingView(body_));
    auto* emptyView = new QWidget(body_);
    auto* ev = new QVBoxLayout(emptyView);
    ev->addStretch();
    auto* emptyText = new QLabel(tx("No events now", "暂无事件"), emptyView);
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyText->setAlignment(Qt::AlignCenter);
    ev->addWidget(emptyText);
    auto* addEmpty = new QPushButton(LineIcons::icon(QStringLiteral("add"), Qt::white), tx("Add Event", "添加事件"), emptyView);
    addEmpty->setObjectName(QStringLiteral("addEventEmpty"));
    ev->addWidget(addEmpty, 0, Qt::AlignHCenter);
    ev->addStretch();
    body_->addWidget(emptyView);
    list_ = new SwipeListView(body_);
    list_->setObjectName(QStringLiteral("eventList"));
    list_->setAccessibleName(tx("Events", "事件"));
    rows_ = new JsonRowsModel([](const Json& e) { return numberBadge(e) + QLatin1Char(' ') + jsonString(e, "title"); }, list_);
    list_->setModel(rows_);
    list_->setItemDelegate(new EventDelegate(list_, rows_, model_.get()));
    body_->addWidget(list_);
    col->addWidget(body_, 1);

    QPushButton* del = nullptr;
    // The label and the delete button come back through the two pointers; the connection of del
    // below and the counter in refresh() depend on them.
    bottomBar_ = WorldPages::selectionBar(body, &selectedCount_, &del);
    col->addWidget(bottomBar_);

    connect(search_, &WorldSearchBar::textChanged, this, [this] { refresh(); });
    // Closing the bar needs a refresh of its own, since the search button is hidden while the bar
    // is shown and has to come back.
    connect(search_, &WorldSearchBar::closed, this, [this] { refresh(); });
    connect(searchButton_, &QToolButton::clicked, this, [this] {
        search_->showBar();
        refresh();
    });
    // The same toggle serves as the way in from the menu and as the way out here, because this
    // button is shown during selection.
    connect(leaveSelection_, &QToolButton::clicked, this, &EventBookEditorPage::toggleMultiSelectMode);
    connect(add_, &QToolButton::clicked, this, &EventBookEditorPage::addEvent);
    connect(addEmpty, &QPushButton::clicked, this, &EventBookEditorPage::addEvent);
    connect(del, &QPushButton::clicked, this, &EventBookEditorPage::deleteSelectedEvents);
    connect(list_, &SwipeListView::rowTapped, this, [this](int row, QPoint) { rowTapped(row); });
    connect(list_, &SwipeListView::editRequested, this, [this](int row) {
        // The event is copied while the row number is still valid; a refresh() in between could
        // put another event in that row. The zero timer lets the list finish handling the swipe
        // before the editor opens.
        const Json e = rows_->rowAt(row);
        QTimer::singleShot(0, this, [this, e] { editEvent(e); });
    });
    // The id is read before deleteEvent() opens its confirmation, so the row number no longer
    // matters while the dialog waits.
    connect(list_, &SwipeListView::deleteRequested, this, [this](int row) { deleteEvent(jsonString(rows_->rowAt(row), "id")); });

    // Gives the widgets a state that fits the model before load() has run. The load itself follows
    // from a zero timer, so it doesn't hold up construction, and the QPointer covers a page that
    // is gone by then.
    refresh();
    QPointer<EventBookEditorPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->loadEventBook();
    });
}

// Defined here because the header only forward-declares StorageService, and unique_ptr needs the
// complete type to delete it.
EventBookEditorPage::~EventBookEditorPage() = default;

QLabel* EventBookEditorPage::title() const { return SettingsPageFrame::titleLabel(const_cast<EventBookEditorPage*>(this)); }

// Returns the ids in the order on screen, after the search has been applied. While the book is
// loading the list is empty, since refresh() then hands over no rows.
QStringList EventBookEditorPage::shownIds() const
{
    QStringList out;
    for (const Json& e : rows_->rows()) out << jsonString(e, "id");
    return out;
}

void EventBookEditorPage::loadEventBook()
{
    model_->load();
    // A failed load is read from loadError() and shown twice: as a message now, and as the banner
    // that refresh() keeps visible for as long as the error stands.
    if (!model_->loadError().isEmpty()) UiServices::showError(model_->loadError());
    refresh();
}

// Runs on every refresh(). clear() deletes the actions the menu owns, and their connections go
// with them, so entries don't pile up; a pointer to one of these actions must not be kept beyond
// the next refresh().
void EventBookEditorPage::rebuildMenu()
{
    menu_->clear();
    if (model_->offersBulkActions()) {
        QAction* multi = menu_->addAction(LineIcons::icon(QStringLiteral("checklist"), Qt::white), tx("Multi Select Mode", "多选模式"));
        // The data string stays the same in both languages, so an entry can be recognised without
        // comparing its translated text.
        multi->setData(QStringLiteral("multi_select"));
        connect(multi, &QAction::triggered, this, &EventBookEditorPage::toggleMultiSelectMode);
        QAction* clear = menu_->addAction(LineIcons::icon(QStringLiteral("clear_all"), Qt::white), tx("Clear Events", "清空事件"));
        clear->setData(QStringLiteral("clear"));
        // The zero timer lets the menu finish with the click before a dialog opens that waits for
        // an answer. Export and import below are deferred in the same way.
        connect(clear, &QAction::triggered, this, [this] { QTimer::singleShot(0, this, &EventBookEditorPage::clearEvents); });
        menu_->addSeparator();
    }
    QAction* exp = menu_->addAction(LineIcons::icon(QStringLiteral("upload"), Qt::white), tx("Export Event Book", "导出事件书"));
    exp->setData(QStringLiteral("export"));
    connect(exp, &QAction::triggered, this, [this] { QTimer::singleShot(0, this, &EventBookEditorPage::exportEventBook); });
    QAction* imp = menu_->addAction(LineIcons::icon(QStringLiteral("download"), Qt::white), tx("Import and Merge Events", "导入并合并事件"));
    imp->setData(QStringLiteral("import"));
    connect(imp, &QAction::triggered, this, [this] { QTimer::singleShot(0, this, &EventBookEditorPage::importAndMergeEvents); });
}

// To be called after any change to the events, the marks or the search text. It sets each widget
// from the current state and relies on nothing from the previous call, so repeated calls are fine
// and it also works before the book is loaded.
void EventBookEditorPage::refresh()
{
    WorldPages::setTitle(this, model_->title());
    const bool multi = model_->marks().multiSelect;
    if (back_) back_->setVisible(!multi);
    leaveSelection_->setVisible(multi);
    searchButton_->setVisible(!multi && !search_->shown());
    add_->setVisible(!multi);
    menuButton_->setVisible(!multi);
    // A swipe edits or deletes a single row, which would cut across a running selection.
    list_->setSwipeEnabled(!multi);
    error_->setVisible(!model_->loadError().isEmpty());
    error_->setText(model_->loadError());
    rebuildMenu();
    Json shown = Json::array();
    if (!model_->loading())
        for (int i : model_->shownEvents(search_->text())) shown.push_back(model_->events()[size_t(i)]);
    rows_->setRows(std::move(shown));
    // Loading is tested first because the row count is 0 then as well, and the page would claim
    // that there are no events. A search without a match ends in the same empty view as a book
    // without events.
    body_->setCurrentIndex(model_->loading() ? 0 : rows_->rowCount() == 0 ? 1 : 2);
    const int n = int(model_->marks().selected.size());
    // The bar appears with the first ticked event, so its delete button can't be reached with an
    // empty selection.
    bottomBar_->setVisible(multi && n > 0);
    selectedCount_->setText(tx("Selected ", "已选择 ") + QString::number(n) + tx(" events", " 个事件"));
}

void EventBookEditorPage::rowTapped(int row)
{
    const QString id = jsonString(rows_->rowAt(row), "id");
    if (model_->marks().multiSelect) model_->marks().toggleSelection(id);
    else model_->marks().toggleExpand(id);
    // The row data is the same as before; what changed are the marks the delegate reads. The list
    // therefore has to be told to repaint and to measure its cards again, as an expanded card is
    // higher.
    rows_->refresh();
    list_->refreshRowHeights();
    refresh();
}

void EventBookEditorPage::toggleMultiSelectMode()
{
    model_->marks().toggleMultiSelectMode();
    refresh();
}

// Shows the failure and then the state the model is in after it, which need not be the state
// before the action. The action text must end in its own separator, because the error text is
// appended directly.
void EventBookEditorPage::report(const std::exception& e, const QString& action)
{
    UiServices::showError(action + errorText(e));
    refresh();
}

void EventBookEditorPage::addEvent()
{
    QPointer<EventBookEditorPage> self(this);
    // nullopt stands for a new event. The dialog works on this page's model, so the callback has
    // nothing to hand over and only refreshes the view, provided the page still exists.
    WorldPages::open(this, new EventEditorDialog(*model_, std::nullopt, [self] {
        if (self) self->refresh();
    }));
}

void EventBookEditorPage::editEvent(const Json& event)
{
    QPointer<EventBookEditorPage> self(this);
    WorldPages::open(this, new EventEditorDialog(*model_, event, [self] {
        if (self) self->refresh();
    }));
}

// Returns true only when the model has deleted the event without throwing; a cancelled or wrong
// confirmation and a failed deletion both give false.
bool EventBookEditorPage::deleteEvent(const QString& eventId)
{
    const QString hint = tx("Please enter the delete word", "请输入删除确认词");
    // The word to type is a plain literal and not run through tx(), so it is the same in both
    // languages.
    if (!WorldPages::confirmWord(this, tx("Confirm Delete", "确认删除"), {hint}, hint, tx("Delete", "删除"), QStringLiteral("delete"),
                                                      tx("Incorrect confirm word", "确认词不正确")))
        return false;
    try {
        model_->deleteEvent(eventId);
        refresh();
        UiServices::showInfo(tx("Delete success", "删除成功"));
        return true;
    } catch (const std::exception& e) {
        report(e, tx("Delete failed: ", "删除失败: "));
        return false;
    }
}

void EventBookEditorPage::deleteSelectedEvents()
{
    // The count is used for the question alone. What gets deleted is whatever the marks hold when
    // the model is called.
    const int n = int(model_->marks().selected.size());
    const QString word = tx("Please enter \"delete\" to confirm deletion", "请输入 \"delete\" 以确认删除");
    if (!WorldPages::confirmWord(this, tx("Confirm Delete", "确认删除"),
                                                      {tx("Are you sure you want to delete the selected ", "确定要删除选中的 ")
                                                           + QString::number(n) + tx(" events?", " 个事件吗？"),
                                                       word},
                                                      word, tx("Delete", "删除"), QStringLiteral("delete"),
                                                      tx("The input confirmation word is incorrect", "输入的确认词不正确")))
        return;
    try {
        model_->deleteSelectedEvents();
        refresh();
        UiServices::showInfo(tx("Delete success", "删除成功"));
    } catch (const std::exception& e) {
        report(e, tx("Delete failed: ", "删除失败: "));
    }
}

void EventBookEditorPage::clearEvents()
{
    const QString word = tx("Please enter \"clear\" to confirm clearing", "请输入 \"clear\" 以确认清空");
    // Clearing asks for another word than deleting, so typing the delete word out of habit doesn't
    // empty the book.
    if (!WorldPages::confirmWord(this, tx("Confirm Clear", "确认清空"),
                                                      {tx("Clearing will delete all events, this operation cannot be restored.",
                                                          "清空将删除所有事件，此操作不可恢复。"),
                                                       word},
                                                      word, tx("Clear", "清空"), QStringLiteral("clear"),
                                                      tx("The input confirmation word is incorrect", "输入的确认词不正确")))
        return;
    try {
        model_->clearEvents();
        refresh();
        UiServices::showInfo(tx("Events cleared", "事件已清空"));
    } catch (const std::exception& e) {
        report(e, tx("Clear failed: ", "清空失败: "));
    }
}

void EventBookEditorPage::exportEventBook()
{
    try {
        // The file is written to the temporary directory first, because both revealing and sharing
        // need a path to an existing file.
        const QString path = model_->exportBook(AppPaths::tempDir(), Clock::nowMs());
        Platform::revealer().reveal(path);
        const ShareStatus status = Platform::sharer().shareFiles({ShareFile{path, QString(), QStringLiteral("application/json")}},
                                                                QString(), tx("Event Book: ", "事件书: ") + EventBook::displayName(model_->book()));
        // Where sharing isn't available, the message names the path, so the file can still be
        // found. A status other than these two ends without a message.
        if (status == ShareStatus::success) UiServices::showExported(tx("Export Success", "导出成功"));
        else if (status == ShareStatus::unavailable) UiServices::showFileSaved(tx("Exported to: ", "已导出到: ") + path, path);
    } catch (const std::exception& e) {
        UiServices::showError(tx("Export Failed", "导出失败") + QStringLiteral(": ") + errorText(e));
    }
}

void EventBookEditorPage::importAndMergeEvents()
{
    const std::optional<QString> path = Platform::picker().pickFile(tx("Import and Merge Events", "导入并合并事件"), {QStringLiteral("JSON (*.json)")});
    // A cancelled picker may give no path or an empty one; both end the import quietly.
    if (!path || path->isEmpty()) return;
    try {
        // The file is parsed before the question is asked, since the question quotes its name and
        // count. A file that can't be parsed thus leaves before any event is merged.
        const EventBook::ExchangeFile file = EventBook::parseExchange(StoreFiles::readFile(*path));
        if (file.events.empty()) {
            UiServices::showWarning(tx("No events in imported book", "导入的事件书中没有事件"));
            return;
        }
        const QString text = tx("Source Event Book", "来源事件书") + QStringLiteral(": ") + file.sourceName + QLatin1Char('\n')
            + tx("Event Count", "事件数量") + QStringLiteral(": ") + QString::number(file.events.size()) + QLatin1Char('\n')
            + tx("Only import new events", "仅导入新事件");
        // ask() returns the index of the chosen button, so 1 is Merge, and any other result ends
        // here with the book unchanged.
        if (ChoiceDialog::ask(window(), tx("Merge Events", "合并事件"), text, {tx("Cancel", "取消"), tx("Merge", "合并")}) != 1) return;
        // The return value is the number of events added, which can be lower than the count in the
        // question: for a file with 5 events of which 3 are new, the question says 5 and the final
        // message 3.
        const int added = model_->mergeEvents(file.events);
        refresh();
        if (added == 0) UiServices::showInfo(tx("No new events to import", "没有新事件可导入"));
        else UiServices::showInfo(tx("Import Success", "导入成功") + QLatin1Char(' ') + QString::number(added) + QLatin1Char(' ') + tx("new events", "个新事件"));
    } catch (const EventBookFormatError& e) {
        // A file in the wrong format gets a warning with the parser's own text. Other failures,
        // such as an unreadable file or a failed merge, go through report(), which also refreshes
        // the view.
        UiServices::showWarning(e.message());
    } catch (const std::exception& e) {
        report(e, tx("Import Failed", "导入失败") + QStringLiteral(": "));
    }
}
