/*
 * Lists the event books as cards that can be searched, selected, imported and deleted, and
 * provides the form for a book's name, author and description. User actions change the library
 * model, and refresh() rebuilds rows and buttons from it. The delegate records where the chevron
 * and the link of a card lie, and rowTapped() uses these areas to choose between opening the
 * editor, following the link and expanding the card. The form doesn't know the library: it checks
 * its input and passes it to a callback from the list page, which creates or edits the book. It
 * closes only after that callback has returned without an exception.
 */
#include "ui/world/EventBookSettingsPage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/store/StorageService.h"
#include "core/store/StoreFiles.h"
#include "ui/apiconfig/LongPressButton.h"
#include "ui/prompt/UiServices.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/ChoiceDialog.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SwipeListView.h"
#include "ui/widgets/TextareaWithFullScreen.h"
#include "ui/world/EventBookEditorPage.h"
#include "ui/world/WorldUi.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr int kPad = 12;
// Edge length of the icons in an expanded card. It is also the least height of their lines and,
// with a gap of 8, the indent of the text beside them.
constexpr int kIcon = 18;

QString nameOf(const Json& book) { return EventBook::displayName(book); }
// A book whose meta is missing or isn't an object gives an empty object, so the lookups of author,
// link and description find no key instead of meeting a value of the wrong type.
Json metaOf(const Json& book) { return book.contains("meta") && book["meta"].is_object() ? book["meta"] : Json::object(); }

// One book row: the name with the editor's chevron, and, expanded, author, link and text.
struct BookHits {
    // The tap areas of one card. An area that layout() doesn't fill stays a null QRect, which
    // contains no point, so a card without a link can't be hit there.
    QRect chevron, link;
};
class BookDelegate : public JsonCardDelegate<BookHits> {
public:
    BookDelegate(SwipeListView* view, JsonRowsModel* rows, EventBookLibraryModel* model)
        : JsonCardDelegate(view, rows), model_(model)
    {
    }

private:
    // Besides measuring and painting, this pass records the tap areas. p and hits are tested
    // separately, so each may be null without the other. The positions must come out the same in
    // each case, or taps would land beside what is drawn.
    int layout(QPainter* p, const QRect& r, const Json& book, BookHits* hits) const override
    {
        const QFont base = view_->font();
        const QFont title = CardPainting::bold(base);
        const QString id = jsonString(book, "id");
        int y = r.top() + kPad;
        const int left = r.left() + kPad;
        const int width = r.width() - 2 * kPad;
        // This branch returns before hits is touched: during selection a card has neither a
        // chevron nor a link area.
        if (model_->marks().multiSelect) {
            const bool on = model_->marks().isSelected(id);
            CardPainting::selectMark(p, QPoint(left, y), on);
            // The mark needs 22 pixels, so a title 18 high gives max(22, 18) = 22 and a card of 12
            // + 22 + 12 = 46.
            y += std::max(22, CardPainting::line(p, QRect(left + 32, y + 2, width - 32, 0), title, CardPainting::onSurface(), nameOf(book)));
            return y + kPad - r.top();
        }
        const int h = CardPainting::line(p, QRect(left, y, width - 36, 0), title, CardPainting::onSurface(), nameOf(book));
        // The square is centred on the title line: with y = 12 and h = 20 its top is 12 + 10 - 14
        // = 8. The title gave up 36 pixels of width for it, 28 for the square and 8 as a gap.
        const QRect chevron(r.right() - kPad - 28, y + h / 2 - 14, 28, 28);
        if (p) p->drawPixmap(chevron.center() - QPoint(10, 10), LineIcons::pixmap(QStringLiteral("chevron_right"), CardPainting::muted(), 20));
        // The tap area reaches 8 pixels beyond the square on each side, which makes it 44 by 44
        // and easier to hit with a finger than the 20 pixel arrow.
        if (hits) hits->chevron = chevron.adjusted(-8, -8, 8, 8);
        y += std::max(h, 20);
        if (model_->marks().isExpanded(id)) {
            const Json meta = metaOf(book);
            const QString author = jsonString(meta, "author");
            const QString link = jsonString(meta, "author_link");
            const QString desp = jsonString(meta, "desp");
            QFont underlined = base;
            underlined.setUnderline(true);
            // Three cases share this line. With author and link, the name is shown and carries the
            // link; with an author alone, the name is plain text and can't be tapped; with a link
            // alone, the address itself is shown. With neither, the line and its gap are left out.
            if (!author.isEmpty() || !link.isEmpty()) {
                y += 6;
                if (p) p->drawPixmap(left, y, LineIcons::pixmap(QStringLiteral("link"), CardPainting::muted(), kIcon));
                const QRect area(left + kIcon + 8, y, width - kIcon - 8, 0);
                int lh = 0;
                if (!author.isEmpty() && !link.isEmpty()) {
                    lh = CardPainting::line(p, area, underlined, CardPainting::primary(), author);
                    // The area is as wide as the name and not as the line: for a name 60 pixels
                    // wide, a tap further to the right still folds the card.
                    if (hits) hits->link = QRect(area.left(), y, QFontMetrics(underlined).horizontalAdvance(author), lh);
                } else if (!author.isEmpty()) {
                    lh = CardPainting::line(p, area, base, CardPainting::onSurface(), tx("Author: ", "作者: ") + author);
                } else {
                    lh = CardPainting::line(p, area, underlined, CardPainting::primary(), link);
                    // An address standing alone takes the full width of the line as its tap area,
                    // unlike the name above.
                    if (hits) hits->link = QRect(area.left(), y, area.width(), lh);
                }
                y += std::max(lh, kIcon);
            }
            if (!desp.isEmpty()) {
                y += 6;
                if (p) p->drawPixmap(left, y, LineIcons::pixmap(QStringLiteral("description"), CardPainting::muted(), kIcon));
                // The description has no line limit, and a single low line still leaves room for
                // its icon.
                y += std::max(kIcon, CardPainting::text(p, QRect(left + kIcon + 8, y, width - kIcon - 8, 0), base, CardPainting::onSurface(), desp, 0));
            }
        }
        return y + kPad - r.top();
    }

    EventBookLibraryModel* model_;
};
}

EventBookSettingsPage::EventBookSettingsPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("eventBookLibrary"));
    storage_ = std::make_unique<StorageService>();
    model_ = std::make_unique<EventBookLibraryModel>(*storage_);
    QHBoxLayout* actions = nullptr;
    QWidget* body = WorldPages::frame(this, tx("Event Book Management", "事件书管理"), &actions);
    back_ = findChild<QToolButton*>(QStringLiteral("pageBack"));
    auto* bar = findChild<QWidget*>(QStringLiteral("pageBar"));
    leaveSelection_ = WorldPages::selectionCloseButton(this);
    multi_ = WorldPages::barButton(bar, QStringLiteral("checklist"), tx("Multi Select Mode", "多选模式"), QStringLiteral("multiSelect"));
    clear_ = WorldPages::barButton(bar, QStringLiteral("clear_all"), tx("Clear all event books", "清空所有事件书"), QStringLiteral("clearAll"));
    add_ = WorldPages::barButton(bar, QStringLiteral("add"), tx("Add Event Book", "添加事件书"), QStringLiteral("addBook"));
    searchButton_ = WorldPages::barButton(bar, QStringLiteral("search"), tx("Search", "搜索"), QStringLiteral("showSearch"));
    // Sets the order on the bar. refresh() shows and hides the buttons one by one, and the order
    // stays.
    for (QToolButton* b : {multi_, clear_, add_, searchButton_}) actions->addWidget(b);

    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    search_ = new WorldSearchBar(tx("Search event book...", "搜索事件书..."), body);
    col->addWidget(search_);
    body_ = new QStackedWidget(body);
    // refresh() switches this stack by position, so the loading view, the empty label and the list
    // must be added in exactly this sequence.
    body_->addWidget(WorldPages::loadingView(body_));
    empty_ = new QLabel(tx("No event book", "没有事件书"), body_);
    empty_->setObjectName(QStringLiteral("emptyText"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    body_->addWidget(empty_);
    list_ = new SwipeListView(body_);
    list_->setObjectName(QStringLiteral("bookList"));
    list_->setAccessibleName(tx("Event books", "事件书"));
    rows_ = new JsonRowsModel([](const Json& b) { return nameOf(b); }, list_);
    list_->setModel(rows_);
    // rowTapped() casts the list's delegate back to BookDelegate, so a delegate of another type
    // must not be set here without changing that cast.
    auto* delegate = new BookDelegate(list_, rows_, model_.get());
    list_->setItemDelegate(delegate);
    body_->addWidget(list_);
    col->addWidget(body_, 1);

    QPushButton* del = nullptr;
    bottomBar_ = WorldPages::selectionBar(body, &selectedCount_, &del);
    col->addWidget(bottomBar_);

    auto* import = new LongPressButton(QString(), body);
    import->setObjectName(QStringLiteral("importBook"));
    import->setIcon(LineIcons::icon(QStringLiteral("download"), AppTheme::color(AppTheme::scheme().onPrimaryContainer), 24));
    import->setIconSize(QSize(24, 24));
    import->setFixedSize(56, 56);
    import->setToolTip(tx("Import as new event book", "导入JSON创建新的事件书"));
    import->setAccessibleName(import->toolTip());
    import->setStyleSheet(QStringLiteral("QPushButton{background:%1;border-radius:16px;}QPushButton:hover{background:%2;}")
                              .arg(AppTheme::color(AppTheme::scheme().primaryContainer).name(),
                                   AppTheme::color(AppTheme::scheme().primaryContainer).lighter(115).name()));
    importButton_ = import;
    // The import button has a strip of its own under the list: over it, it hid rows and the
    // empty list's message.
    auto* importRow = new QHBoxLayout;
    importRow->setContentsMargins(16, 4, 20, 12);
    importRow->addStretch(1);
    importRow->addWidget(import);
    // Puts the import strip directly above the selection bar. bottomBar_ has to be in the layout
    // already: indexOf() would otherwise return -1, and the strip would be appended at the end.
    col->insertLayout(col->indexOf(bottomBar_), importRow);

    connect(search_, &WorldSearchBar::textChanged, this, [this] { refresh(); });
    connect(search_, &WorldSearchBar::closed, this, [this] { refresh(); });
    connect(searchButton_, &QToolButton::clicked, this, [this] {
        search_->showBar();
        refresh();
    });
    connect(multi_, &QToolButton::clicked, this, &EventBookSettingsPage::toggleMultiSelectMode);
    connect(leaveSelection_, &QToolButton::clicked, this, &EventBookSettingsPage::toggleMultiSelectMode);
    connect(clear_, &QToolButton::clicked, this, &EventBookSettingsPage::clearEventBooks);
    connect(add_, &QToolButton::clicked, this, &EventBookSettingsPage::addEventBook);
    connect(del, &QPushButton::clicked, this, &EventBookSettingsPage::deleteSelectedEventBooks);
    connect(import, &LongPressButton::tapped, this, &EventBookSettingsPage::importAsNewEventBook);
    // Holding the button shows the text that a mouse user gets from the tooltip, without starting
    // the import.
    connect(import, &LongPressButton::longPressed, this, [] { UiServices::showInfo(tx("Import as new event book", "导入JSON创建新的事件书")); });
    connect(list_, &SwipeListView::rowTapped, this, &EventBookSettingsPage::rowTapped);
    // A second way into the editor beside the chevron. It is closed during selection, where two
    // quick taps on a card are meant as ticks.
    connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& i) {
        if (!model_->marks().multiSelect) openEditor(jsonString(rows_->rowAt(i.row()), "id"));
    });
    connect(list_, &SwipeListView::editRequested, this, [this](int row) {
        // The book is copied while the row number still holds. The form opens one turn of the
        // event loop later, when the list is done with the swipe.
        const Json book = rows_->rowAt(row);
        QTimer::singleShot(0, this, [this, book] { editEventBook(book); });
    });
    connect(list_, &SwipeListView::deleteRequested, this, [this](int row) { deleteEventBook(jsonString(rows_->rowAt(row), "id")); });

    refresh();
    QPointer<EventBookSettingsPage> self(this);
    // Reading the library is left until the constructor has returned. The first refresh() above
    // has already put buttons and stack into a usable state by then.
    QTimer::singleShot(0, this, [self] {
        if (self) self->loadEventBooks();
    });
}

EventBookSettingsPage::~EventBookSettingsPage() = default;

// Replaces what the model holds by a fresh read, both for the first load and after an editor has
// closed.
void EventBookSettingsPage::loadEventBooks()
{
    model_->load();
    refresh();
}

// Taken from the rows and not from the library, so the result follows the current search and its
// order.
QStringList EventBookSettingsPage::shownIds() const
{
    QStringList out;
    for (const Json& b : rows_->rows()) out << jsonString(b, "id");
    return out;
}

// The widgets are set here from the model, the marks and the search text, so a handler that
// changes one of these has to end with this call.
void EventBookSettingsPage::refresh()
{
    const bool multi = model_->marks().multiSelect;
    if (back_) back_->setVisible(!multi);
    leaveSelection_->setVisible(multi);
    // The two bulk buttons depend on the model's consent as well as on the mode, unlike the add
    // button, which stays available outside selection.
    multi_->setVisible(!multi && model_->offersBulkActions());
    clear_->setVisible(!multi && model_->offersBulkActions());
    add_->setVisible(!multi);
    searchButton_->setVisible(!multi && !search_->shown());
    list_->setSwipeEnabled(!multi);
    Json shown = Json::array();
    // filtered() returns indexes into books(), so a row number counts positions in the filtered
    // rows and not in the library. If a search leaves only the third of three books, that book is
    // row 0; the handlers therefore take the id from rows_ and never use the row as an index into
    // books().
    for (int i : model_->filtered(search_->text())) shown.push_back(model_->books()[size_t(i)]);
    rows_->setRows(std::move(shown));
    // The empty label also stands for a search without a match, and loading takes precedence over
    // it.
    body_->setCurrentIndex(model_->loading() ? 0 : rows_->rowCount() == 0 ? 1 : 2);
    const int n = int(model_->marks().selected.size());
    bottomBar_->setVisible(multi && n > 0);
    selectedCount_->setText(tx("Selected ", "已选择 ") + QString::number(n) + tx(" items", " 项"));
}

// The cases are tested in a fixed order: selection first, then the chevron, then the link, and
// what remains folds or unfolds the card.
void EventBookSettingsPage::rowTapped(int row, QPoint at)
{
    const Json book = rows_->rowAt(row);
    const QString id = jsonString(book, "id");
    // During selection the position of the tap doesn't matter. The full refresh() is needed here
    // because the counter and the bottom bar depend on the number of ticked books.
    if (model_->marks().multiSelect) {
        model_->marks().toggleSelection(id);
        refresh();
        return;
    }
    auto* delegate = static_cast<BookDelegate*>(list_->itemDelegate());
    const auto hits = delegate->hits(row);
    const QPoint inCard = at + QPoint(0, 0);
    // A negative x passes over both areas, so such a tap goes straight on to folding or unfolding.
    if (at.x() >= 0 && hits.chevron.contains(inCard)) {
        openEditor(id);
        return;
    }
    // The link line is drawn on an expanded card alone, so a closed card has nothing to follow.
    // The address comes from the book's meta, as the text on the card may be the author's name.
    if (at.x() >= 0 && model_->marks().isExpanded(id) && hits.link.contains(inCard)) {
        launchURL(jsonString(metaOf(book), "author_link"));
        return;
    }
    // Unlike a tick, this changes no button and no counter. Repainting and measuring the cards
    // again is enough, and the rows need not be rebuilt.
    model_->marks().toggleExpand(id);
    rows_->refresh();
    list_->refreshRowHeights();
}

void EventBookSettingsPage::toggleMultiSelectMode()
{
    model_->marks().toggleMultiSelectMode();
    refresh();
}

void EventBookSettingsPage::openEditor(const QString& bookId)
{
    auto* editor = new EventBookEditorPage(bookId);
    QPointer<EventBookSettingsPage> self(this);
    // The editor works with a storage and a model of its own, so this page's model doesn't learn
    // of changes made there. The library is read again once the editor is destroyed; without that,
    // the rows and any later edit would start from the old data.
    connect(editor, &QObject::destroyed, this, [self] {
        if (self) self->loadEventBooks();
    });
    WorldPages::open(this, editor);
}

void EventBookSettingsPage::addEventBook()
{
    QPointer<EventBookSettingsPage> self(this);
    auto* page = new EventBookMetaPage(std::nullopt, [self](const EventBookMetaForm& form) {
        if (!self) return;
        // An exception from createBook() is left to travel through the callback. The form's save()
        // catches it, shows the message and stays open with the typed text.
        self->model_->createBook(form);
        self->refresh();
    });
    WorldPages::open(this, page);
}

void EventBookSettingsPage::editEventBook(const Json& book)
{
    QPointer<EventBookSettingsPage> self(this);
    auto* page = new EventBookMetaPage(book, [self, book](const EventBookMetaForm& form) {
        if (!self) return;
        // The callback keeps its own copy of the book as it was when the form opened, and
        // editBook() receives that copy together with the typed values.
        self->model_->editBook(book, form);
        self->refresh();
    });
    WorldPages::open(this, page);
}

void EventBookSettingsPage::importAsNewEventBook()
{
    const std::optional<QString> path = Platform::picker().pickFile(tx("Import event book", "导入事件书"), {QStringLiteral("JSON (*.json)")});
    if (!path || path->isEmpty()) return;
    try {
        // Reading and parsing come first because the question below names the book and its number
        // of events. Up to the confirmation the library isn't changed.
        const EventBook::ExchangeFile file = EventBook::parseExchange(StoreFiles::readFile(*path));
        const QStringList lines{tx("Event Book: ", "事件书: ") + file.sourceName,
                                tx("Event Count", "事件数量") + QStringLiteral(": ") + QString::number(file.events.size()),
                                tx("Are you sure you want to create a new event book using the imported JSON? The new event book will "
                                   "be created with the name: ",
                                   "确定要使用导入的JSON创建一个新的事件书吗？新的事件书将使用名称: ")
                                    + file.sourceName};
        const int choice = ChoiceDialog::ask(window(), tx("Create New Event Book", "创建新事件书"), lines.join(QLatin1Char('\n')),
                                             {tx("Cancel", "取消"), tx("Confirm", "确定")});
        // The result is the index of the button: 0 for Cancel, 1 for Confirm. Any value but 1
        // leaves the library as it is.
        if (choice != 1) return;
        model_->importAsNewBook(file);
        refresh();
        UiServices::showInfo(tx("Successfully created new event book", "成功创建新事件书"));
    } catch (const EventBookFormatError& e) {
        // A file in the wrong format is answered with the parser's own text as a warning, while
        // the handler below deals with failures in reading the file or creating the book.
        UiServices::showWarning(e.message());
    } catch (const std::exception& e) {
        UiServices::showError(tx("Import failed: ", "导入失败: ") + errorText(e));
        // The view is brought in line with the model here too, since the attempt may have failed
        // after the import had begun.
        refresh();
    }
}

// Gives true only if the book was deleted without an exception. A caller can't tell a cancelled
// confirmation from a failed deletion, as both give false.
bool EventBookSettingsPage::deleteEventBook(const QString& bookId)
{
    const QString ask = tx("Please enter \"delete\" to confirm deleting", "请输入 \"delete\" 以确认删除");
    if (!WorldPages::confirmWord(this, tx("Confirm Delete", "确认删除"), {ask}, ask, tx("Delete", "删除"), QStringLiteral("delete"),
                                 tx("The input confirmation word is incorrect", "输入的确认词不正确")))
        return false;
    try {
        model_->deleteBook(bookId);
        refresh();
        UiServices::showInfo(tx("Delete success", "删除成功"));
        return true;
    } catch (const std::exception& e) {
        UiServices::showError(tx("Delete failed: ", "删除失败: ") + errorText(e));
        refresh();
        return false;
    }
}

void EventBookSettingsPage::deleteSelectedEventBooks()
{
    const int n = int(model_->marks().selected.size());
    // A selection is confirmed by button, whereas deleting a single book asks for a typed word.
    // The number in the question is taken from the marks and includes each ticked book, whether or
    // not the search shows it.
    const int choice = ChoiceDialog::ask(window(), tx("Confirm Delete", "确认删除"),
                                         tx("Are you sure you want to delete the selected ", "确定要删除选中的 ") + QString::number(n)
                                             + tx(" event books?", " 本事件书吗？"),
                                         {tx("Cancel", "取消"), tx("Confirm", "确定")}, {1});
    if (choice != 1) return;
    try {
        model_->deleteSelectedBooks();
        UiServices::showInfo(tx("Delete success", "删除成功"));
    } catch (const std::exception& e) {
        UiServices::showError(tx("Delete failed: ", "删除失败: ") + errorText(e));
    }
    // Placed after the try block so that it runs on success and on failure alike.
    refresh();
}

void EventBookSettingsPage::clearEventBooks()
{
    const QString ask = tx("Please enter \"clear\" to confirm clearing", "请输入 \"clear\" 以确认清空");
    // The word to type is the literal clear in both languages, and nothing is removed unless
    // confirmWord() returns true.
    if (!WorldPages::confirmWord(this, tx("Confirm Clear", "确认清空"),
                                 {tx("Clearing will delete all data, this operation cannot be restored.", "清空将删除所有数据，此操作不可恢复。"), ask},
                                 ask, tx("Confirm", "确定"), QStringLiteral("clear"), tx("Incorrect confirm word", "确认词不正确")))
        return;
    try {
        model_->clearBooks();
        UiServices::showInfo(tx("All event books cleared", "已清空所有事件书"));
    } catch (const std::exception& e) {
        UiServices::showError(tx("Clear failed: ", "清空失败: ") + errorText(e));
    }
    refresh();
}

// linkToOpen() turns the stored text into the address to open, while the message for a link that
// can't be opened quotes the text as it was entered in the book.
void EventBookSettingsPage::launchURL(const QString& link)
{
    const QString address = EventBookLibraryModel::linkToOpen(link);
    try {
        const QUrl url(address);
        // The tests run from left to right and stop at the first failure: an invalid address isn't
        // passed to the platform, and open() is tried only after canOpen() has agreed. One message
        // covers all three cases.
        if (!url.isValid() || !Platform::urls().canOpen(url) || !Platform::urls().open(url)) {
            UiServices::showError(tx("Cannot open link: ", "无法打开链接: ") + link);
        }
    } catch (const std::exception& e) {
        UiServices::showError(tx("Open link error: ", "打开链接出错: ") + errorText(e));
    }
}

// One form serves two purposes: without a book it adds, with a book it edits. The difference lies
// in the labels and the initial values, while checking and saving are the same.
EventBookMetaPage::EventBookMetaPage(const std::optional<Json>& book, std::function<void(const EventBookMetaForm&)> onSave, QWidget* parent)
    : QWidget(parent), onSave_(std::move(onSave))
{
    setObjectName(QStringLiteral("eventBookMetaPage"));
    const bool add = !book;
    QPushButton* save = nullptr;
    QVBoxLayout* col = WorldPages::formFrame(this, add ? tx("Add Event Book", "添加事件书") : tx("Edit Event Book", "编辑事件书"), &save);
    QWidget* host = col->parentWidget();
    // Adds one labelled line with its spacing to the form. The last argument is a fixed name that
    // doesn't change with the language, unlike the label and the hint.
    auto field = [&](const QString& label, const QString& hint, const QString& name) {
        QLineEdit* f = WorldPages::labelledField(col, host, label, hint, name);
        col->addSpacing(6);
        return f;
    };
    name_ = add ? field(tx("Name", "名称"), tx("Please enter the event book name", "请输入事件书名称"), QStringLiteral("name"))
                : field(tx("Event Name", "事件名称"), tx("Please enter the event name", "请输入事件名称"), QStringLiteral("name"));
    author_ = field(tx("Author", "作者"), tx("Please enter the author name (optional)", "请输入作者名称（可选）"), QStringLiteral("author"));
    link_ = field(tx("Author Link", "作者链接"), tx("Please enter the author link (HTTP or mailto)", "请输入作者链接（HTTP或mailto）"),
                  QStringLiteral("authorLink"));
    desp_ = new TextareaWithFullScreen({tx("Event Book Description", "事件书说明"), tx("Please enter the event book description", "请输入事件书说明"), 10}, host);
    desp_->setObjectName(QStringLiteral("desp"));
    col->addWidget(desp_);
    col->addStretch();
    // A new book leaves the fields empty. For an existing one the values come from fromBook(), so
    // reading a book and saving it go through the same form type.
    if (book) {
        const EventBookMetaForm f = EventBookMetaForm::fromBook(*book);
        name_->setText(f.name);
        author_->setText(f.author);
        link_->setText(f.authorLink);
        desp_->setText(f.desp);
    }
    connect(save, &QPushButton::clicked, this, &EventBookMetaPage::save);
    // Called once the fields hold the book's values, so it meets the page in its starting state.
    rememberTypedInput(this);
}

// Works in two stages with different answers: input that fails the check gives a warning and never
// reaches the callback, while a failure inside the callback is reported as a failed save.
void EventBookMetaPage::save()
{
    const EventBookMetaForm form{name_->text(), author_->text(), link_->text(), desp_->text()};
    try {
        form.check();
    } catch (const KivelError& e) {
        UiServices::showWarning(e.message());
        // The page stays open, so the input can be corrected where it stands.
        return;
    }
    try {
        onSave_(form);
    } catch (const std::exception& e) {
        UiServices::showError(tx("Save failed: ", "保存失败: ") + errorText(e));
        return;
    }
    // Reached only when check and callback have both gone through. Closing any earlier would lose
    // the typed text on a failed save.
    WorldPages::close(this);
}
