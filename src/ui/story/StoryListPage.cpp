/*
 * Shows the stored stories as cards that can be searched, swiped and tapped, and runs the dialogs
 * for opening, editing, deleting, importing and creating them. StoryStore holds the data; load()
 * copies its list into the model and runs again after a deletion, an import or a creation. The
 * longer actions are coroutines started from slots through AppErrorHandler::spawn, and they hold
 * the page in a QPointer because it can be destroyed while they wait. Files, scanned codes and
 * URLs each lead to importDocument(), which asks on this page what to do with a duplicate.
 */
#include "ui/story/StoryListPage.h"

#include "core/common/KivelError.h"
#include "core/common/JsonInput.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/shell/AppErrorHandler.h"
#include "core/story/StoryListModel.h"
#include "ui/apiconfig/QRScanPage.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/ToastUtils.h"
#include "ui/story/StoryCreationPage.h"
#include "ui/story/StoryDetailPage.h"
#include "ui/story/StoryInfoPage.h"
#include "ui/story/StoryUi.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SearchBar.h"
#include "ui/widgets/StackedAvatars.h"
#include "ui/widgets/SwipeListView.h"
#include "ui/widgets/TabPageHeader.h"
#include "ui/widgets/WrapButton.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A weak pointer, so instance() gives null once the page is destroyed. With several pages the one
// built last is returned.
QPointer<StoryListPage>& pageRef()
{
    static QPointer<StoryListPage> p;
    return p;
}

// One story card: the cast's avatars, the title and up to two lines of description.
class StoryCardDelegate : public SwipeRowDelegate {
public:
    using SwipeRowDelegate::SwipeRowDelegate;

protected:
    void paintRow(QPainter* p, const QRect& rect, const QModelIndex& index, bool hovered, bool) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(rect, 8, 8);
        p->fillPath(path, hovered ? QColor(0x33, 0x33, 0x38) : QColor(0x2A, 0x2A, 0x2F));
        int x = rect.left() + 12;
        const QVariant content = index.data(StoryListModel::ContentRole);
        // A story without content gets no avatar column and its text starts at the left margin.
        // Otherwise the text moves 70 pixels to the right however many avatars there are, so the
        // titles of such cards line up.
        if (content.isValid()) {
            const Json roles = StackedAvatars::rolesFromContent(content.toString());
            QStringList refs;
            for (const Json& r : roles) {
                // Three avatars fit the column; further roles are not shown.
                if (refs.size() == 3) break;
                refs << StackedAvatars::referenceOf(r);
            }
            StackedAvatars::paint(*p, QPointF(x, rect.top() + (rect.height() - 32) / 2.0), refs, 32, 0.5, view_);
            x += 70;
        }
        // The width left for text once the margins and the avatars are taken off; the title and
        // both description lines are cut to it.
        const int w = rect.right() - 12 - x;
        QFont tf = p->font();
        tf.setPixelSize(18);
        tf.setBold(true);
        p->setFont(tf);
        p->setPen(QColor(0xE3, 0xE2, 0xE6));
        const QString title = QFontMetrics(tf).elidedText(index.data(StoryListModel::TitleRole).toString(), Qt::ElideRight, w);
        p->drawText(QRect(x, rect.top() + 12, w, 26), Qt::AlignLeft | Qt::AlignVCenter, title);
        const QString desc = index.data(StoryListModel::DescriptionRole).toString();
        if (!desc.isEmpty()) {
            QFont df = p->font();
            df.setPixelSize(14);
            df.setBold(false);
            p->setFont(df);
            p->setPen(QColor(0xBD, 0xBD, 0xBD));
            const QFontMetrics fm(df);
            // Two lines at most, the second ending in "…".
            QString first = desc.simplified();
            // Finds the longest start of the text that fits by dropping one character at a time.
            // Line breaks have already become blanks through simplified(), so this decides alone
            // where the first line ends.
            int cut = first.size();
            while (cut > 0 && fm.horizontalAdvance(first.left(cut)) > w) --cut;
            // Break the first line at a blank when there is one (CJK text has none and breaks anywhere).
            if (cut < first.size()) {
                // One character more than fits is searched, so that a blank right after the cut
                // counts: if "one two" just fits in "one two three", cut stays 7 and no word is
                // lost. Without a blank lastIndexOf() gives -1 and the cut stays inside the word.
                const int blank = int(first.left(cut + 1).lastIndexOf(QLatin1Char(' ')));
                if (blank > 0) cut = blank;
            }
            const QString line1 = first.left(cut);
            // The blank at the break would otherwise indent the second line.
            const QString line2 = fm.elidedText(first.mid(cut).trimmed(), Qt::ElideRight, w);
            p->drawText(QRect(x, rect.top() + 40, w, 20), Qt::AlignLeft | Qt::AlignVCenter, line1);
            if (!line2.isEmpty()) p->drawText(QRect(x, rect.top() + 60, w, 20), Qt::AlignLeft | Qt::AlignVCenter, line2);
        }
        p->restore();
    }
    // Fixed for every card, with or without a description: the title ends at 38 and the two
    // description lines reach down to 80.
    int rowHeight(int, const QModelIndex&) const override { return 96; }
};
} // namespace

StoryListPage* StoryListPage::instance() { return pageRef(); }

StoryListPage::StoryListPage(QWidget* parent)
    : QWidget(parent)
    , model_(new StoryListModel(this))
{
    pageRef() = this;
    setObjectName(QStringLiteral("storyListPage"));
    const TabPageHeader::Frame frame = TabPageHeader::create(this, [] { return tx("Story list", "故事列表"); });
    auto* searchButton = new QToolButton(this);
    searchButton->setObjectName(QStringLiteral("storySearch"));
    searchButton->setIcon(LineIcons::icon(QStringLiteral("search"), Qt::white, 22));
    searchButton->setAutoRaise(true);
    ViewBinding::bind(searchButton, [searchButton] { searchButton->setToolTip(tx("Search story...", "搜索故事...")); });
    auto* add = new QToolButton(this);
    add->setObjectName(QStringLiteral("storyAdd"));
    add->setIcon(LineIcons::icon(QStringLiteral("add"), Qt::white, 24));
    add->setAutoRaise(true);
    ViewBinding::bind(add, [add] { add->setToolTip(tx("Add story", "添加故事")); });
    // A slot cannot await, so the task is handed to spawn() and the click returns at once.
    connect(add, &QToolButton::clicked, this, [this] { AppErrorHandler::spawn(showAddMenu()); });
    frame.bar->addWidget(searchButton);
    frame.bar->addWidget(add);

    searchBar_ = new SearchBar(LineIcons::pixmap(QStringLiteral("search"), QColor(0xC9, 0xC5, 0xCA), 20),
                               LineIcons::icon(QStringLiteral("close"), Qt::white, 18), this);
    search_ = searchBar_->field();
    search_->setObjectName(QStringLiteral("storySearchField"));
    ViewBinding::bind(search_, [this] { search_->setPlaceholderText(tx("Search story...", "搜索故事...")); });
    // The filter may leave no row or bring rows back, so the choice between list and hint is made
    // again with each change of the text.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
        model_->setQuery(t);
        showBody();
    });
    connect(searchBar_, &SearchBar::closeClicked, this, [this, searchButton] {
        // Clearing the field fires textChanged and so resets the query; hiding the bar alone would
        // leave the list filtered with no field to show why.
        search_->clear();
        searchBar_->hide();
        searchButton->show();
    });
    connect(searchButton, &QToolButton::clicked, this, [this, searchButton] {
        searchBar_->show();
        searchButton->hide();
        search_->setFocus();
    });
    searchBar_->hide();
    frame.column->addWidget(searchBar_);

    body_ = new QStackedWidget(this);
    list_ = new SwipeListView(body_);
    list_->setObjectName(QStringLiteral("storyList"));
    list_->setModel(model_);
    list_->setItemDelegate(new StoryCardDelegate(list_));
    list_->setContentsMargins(12, 12, 12, 12);
    connect(list_, &SwipeListView::rowTapped, this, [this](int row, QPoint) { AppErrorHandler::spawn(openStory(row)); });
    connect(list_, &SwipeListView::deleteRequested, this, [this](int row) { AppErrorHandler::spawn(confirmDelete(row)); });
    connect(list_, &SwipeListView::editRequested, this, [this](int row) { AppErrorHandler::spawn(openSettings(row)); });
    empty_ = new QLabel(body_);
    empty_->setObjectName(QStringLiteral("storyEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    empty_->setStyleSheet(QStringLiteral("color: #BDBDBD;"));
    body_->addWidget(list_);
    body_->addWidget(empty_);
    frame.column->addWidget(body_, 1);
    // Comes last because showBody() uses body_, list_ and empty_.
    load();
}

void StoryListPage::load()
{
    model_->setStories(StoryStore::list());
    showBody();
}

// Chooses the list or a hint by the rows left after filtering. An empty result under a query is
// told apart from an empty store, where the user is pointed to the add button. Call it after each
// change to the model's rows or query.
void StoryListPage::showBody()
{
    if (model_->rowCount() > 0) {
        body_->setCurrentWidget(list_);
        return;
    }
    empty_->setText(model_->query().isEmpty() ? tx("Click top right + to add story", "点击右上角 + 添加故事")
                                              : tx("No matching story", "没有匹配的故事"));
    body_->setCurrentWidget(empty_);
}

QCoro::Task<void> StoryListPage::openStory(int row)
{
    // The entry is taken before the wait, as the row number may stand for another story by the
    // time the page comes back.
    StoryEntry entry = model_->entryAt(row);
    Navigator* nav = Navigator::of(this);
    if (!entry || !nav) co_return;
    QPointer<StoryListPage> self(this);
    auto pushed = nav->push([entry] { return new StoryDetailPage(entry); });
    co_await std::move(pushed);
    // Runs after the push has ended, and only if this page still exists.
    if (self) model_->refreshRows();
}

QCoro::Task<void> StoryListPage::openSettings(int row)
{
    StoryEntry entry = model_->entryAt(row);
    Navigator* nav = Navigator::of(this);
    if (!entry || !nav) co_return;
    QPointer<StoryListPage> self(this);
    Json doc = JsonInput::tryParse(jsonString(*entry, "content"));
    // Content that does not parse, is not an object or has no "meta" object gives an empty object
    // here, so the settings can be opened for a damaged story too.
    Json meta = doc.is_object() && doc.contains("meta") && doc["meta"].is_object() ? doc["meta"] : Json::object();
    // An empty meta is filled from the fields the list entry itself carries, so the form shows the
    // title, author and description known from the card.
    if (meta.empty()) {
        meta["name"] = ss(jsonString(*entry, "title"));
        meta["author"] = ss(jsonString(*entry, "author"));
        meta["detail"] = ss(jsonString(*entry, "description"));
    }
    // The values are captured by copy and the page weakly: a save that comes after the list page
    // is gone skips the update. replaceEntry() puts the saved entry into the model without reading
    // the store again.
    auto pushed = nav->push([self, meta, entry] {
        return new StoryInfoPage(meta, entry, [self](const Json& saved) {
            if (self) self->model_->replaceEntry(saved);
        });
    });
    co_await std::move(pushed);
}

QCoro::Task<void> StoryListPage::confirmDelete(int row)
{
    StoryEntry entry = model_->entryAt(row);
    if (!entry) co_return;
    QPointer<StoryListPage> self(this);
    Dialogs::WordCheck check;
    // The word is the same in both languages, since both prompts quote 'delete' literally.
    check.word = QStringLiteral("delete");
    check.wrongWordWarning = tx("Incorrect confirmation word", "确认词不正确");
    check.trimmed = true;
    check.warn = [](const QString& t) { ToastUtils::showError(t); };
    auto ask = Dialogs::askWord(this, tx("Confirm Delete", "确认删除"),
                                tx("Confirm delete story", "确定要删除这个故事吗？") + QLatin1Char('\n')
                                    + tx("Please enter 'delete' to confirm deletion:", "请输入 'delete' 确认删除："),
                                QStringLiteral("delete"), check, tx("Delete", "删除"), tx("Cancel", "取消"),
                                QStringLiteral("storyDeleteDialog"));
    const Dialogs::WordAnswer answer = co_await std::move(ask);
    // Tests the page first, as it may have been closed under the dialog. An answer other than
    // confirmed, such as a cancel, ends here with nothing touched.
    if (!self || answer != Dialogs::WordAnswer::confirmed) co_return;
    try {
        // Deletes by id instead of row, because the list may have changed while the dialog was
        // open. If this throws, load() is skipped and the list stays as it was.
        StoryStore::remove(jsonString(*entry, "id"));
        load();
        ToastUtils::showInfo(tx("Story deleted success", "故事已删除"));
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Delete story failed: ", "删除故事失败: ") + errorText(e));
    }
}

QCoro::Task<void> StoryListPage::showAddMenu()
{
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    QPointer<StoryListPage> self(this);
    auto* d = new PopupDialog(tx("Add story", "添加故事"));
    d->setObjectName(QStringLiteral("storyAddMenu"));
    // value is the answer the popup closes with and also ends the button's object name; the switch
    // below has to know each one.
    struct Item { const char* en; const char* zh; const char* subEn; const char* subZh; int value; };
    const Item items[] = {
        {"Import", "导入", "Import story config from file, support JSON format", "从文件导入故事配置，支持JSON格式", 1},
        {"Scan QR Code", "扫描二维码", "Scan QR code to import story (link)", "扫描二维码导入故事（链接）", 2},
        {"Story creation", "创建故事", "Create new story, select role and write outline", "创建新故事，选择角色并编写大纲", 3},
    };
    for (const Item& it : items) {
        auto* b = new WrapButton(tx(it.en, it.zh) + QLatin1Char('\n') + tx(it.subEn, it.subZh), d);
        b->setObjectName(QStringLiteral("storyAddItem%1").arg(it.value));
        b->setMinimumHeight(56);
        b->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 12px;"));
        const int value = it.value;
        connect(b, &QPushButton::clicked, d, [d, value] { d->closeWith(value); });
        d->body()->addWidget(b);
    }
    // Closes with an empty QVariant, which toInt() turns into 0, a value no item uses, so the
    // switch does nothing.
    d->addButton(tx("Close", "关闭"), QVariant());
    auto shown = nav->showPopup(d);
    const QVariant answer = co_await std::move(shown);
    if (!self) co_return;
    switch (answer.toInt()) {
    // The chosen action gets a task of its own, so this one ends here instead of staying alive
    // through the whole import or creation.
    case 1: AppErrorHandler::spawn(handleImport()); break;
    case 2: AppErrorHandler::spawn(handleScan()); break;
    case 3: AppErrorHandler::spawn(showStoryCreation()); break;
    default: break;
    }
}

QCoro::Task<void> StoryListPage::handleImport()
{
    std::optional<QString> path;
    try {
        path = Platform::picker().pickFile(tx("Import", "导入"), {QStringLiteral("JSON (*.json)")});
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Error picking file: ", "选择文件出错: ") + errorText(e));
        co_return;
    }
    // No path without an exception means that no file was chosen, which needs no message.
    if (!path) co_return;
    auto t = processJsonFile(*path);
    co_await std::move(t);
}

// The path is taken by value: a coroutine keeps its own copy, while a reference could outlive what
// the caller passed.
QCoro::Task<void> StoryListPage::processJsonFile(QString path)
{
    Json doc;
    try {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) throw KivelError(f.errorString());
        doc = JsonInput::tryParse(f.readAll());
        // Text that is not JSON and JSON of the wrong kind get different messages. Both are thrown
        // so that they share the catch below with a file that cannot be opened.
        if (doc.is_discarded()) throw KivelError(tx("The file is not JSON", "文件不是JSON"));
        if (!doc.is_object()) throw KivelError(tx("Story document is not a JSON object", "故事文件不是JSON对象"));
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Process JSON file error: ", "处理JSON文件出错: ") + errorText(e));
        co_return;
    }
    // Stands outside the try because importDocument() reports its own failures; inside, an import
    // error could be announced as a reading error.
    auto t = importDocument(doc);
    co_await std::move(t);
}

// The answer has three states: true overwrites the stored story, false stores the new one beside
// it, and nullopt stops the import. Without a navigator no question can be shown, which counts as
// a cancel.
QCoro::Task<std::optional<bool>> StoryListPage::askDuplicate(QString storedTitle, QString newTitle)
{
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return std::nullopt;
    auto* d = new PopupDialog(tx("Found duplicate story", "发现重复故事"));
    d->setObjectName(QStringLiteral("storyDuplicateDialog"));
    d->addText(tx("Detected duplicate story by ID", "检测到相同ID的故事"));
    // The label is given HTML, so both titles are escaped: a title such as "A<b>B" is shown as
    // written instead of being read as markup.
    auto* box = new QLabel(QStringLiteral("<b>") + (tx("Existing story: ", "现有故事: ") + storedTitle).toHtmlEscaped()
                               + QStringLiteral("</b><br>") + (tx("New imported story: ", "新导入故事: ") + newTitle).toHtmlEscaped(),
                           d);
    box->setWordWrap(true);
    box->setStyleSheet(QStringLiteral("background: rgba(158,158,158,0.15); border-radius: 8px; padding: 8px;"));
    d->body()->addWidget(box);
    d->addText(tx("How to handle?", "如何处理？"));
    // The two answers are long: full-width buttons above the row that keeps "Cancel".
    auto* asNew = new WrapButton(tx("Create new story", "创建新故事"), d);
    asNew->setObjectName(QStringLiteral("storyDuplicateNew"));
    connect(asNew, &QPushButton::clicked, d, [d] { d->closeWith(false); });
    auto* overwrite = new WrapButton(tx("Overwrite existing story", "覆盖现有故事"), d);
    overwrite->setObjectName(QStringLiteral("storyDuplicateOverwrite"));
    connect(overwrite, &QPushButton::clicked, d, [d] { d->closeWith(true); });
    d->body()->addWidget(asNew);
    d->body()->addWidget(overwrite);
    d->addButton(tx("Cancel", "取消"), QVariant());
    auto shown = nav->showPopup(d);
    const QVariant answer = co_await std::move(shown);
    // The type is tested before the value, since toBool() on the empty answer of Cancel would give
    // false and so create a new story.
    if (!answer.isValid() || answer.typeId() != QMetaType::Bool) co_return std::nullopt;
    co_return answer.toBool();
}

QCoro::Task<void> StoryListPage::importDocument(Json doc)
{
    QPointer<StoryListPage> self(this);
    try {
        // The store calls back with both titles and waits for the decision. The callback can come
        // after this page was closed, so it tests self and answers with a cancel instead of
        // opening a dialog on a page that is gone.
        auto run = StoryStore::importDocument(doc, [self](QString stored, QString incoming) -> QCoro::Task<std::optional<bool>> {
            if (!self) co_return std::nullopt;
            auto ask = self->askDuplicate(stored, incoming);
            co_return co_await std::move(ask);
        });
        const StoryStore::ImportOutcome outcome = co_await std::move(run);
        if (!self) co_return;
        // A cancelled import leaves the list as it is, without a reload or a message.
        if (outcome == StoryStore::ImportOutcome::cancelled) co_return;
        load();
        ToastUtils::showInfo(StoryStore::outcomeText(outcome));
    } catch (const std::exception& e) {
        if (self) ToastUtils::showError(tx("Save story config error: ", "保存故事配置出错: ") + errorText(e));
    }
}

// Loads one document and imports it. Failures end here in a message and do not reach the caller,
// so in a series of URLs one that cannot be fetched does not keep the next from being tried.
QCoro::Task<void> StoryListPage::processUrlResource(QString url)
{
    QPointer<StoryListPage> self(this);
    Json doc;
    try {
        auto fetch = StoryStore::fetchDocument(url);
        doc = co_await std::move(fetch);
    } catch (const std::exception& e) {
        // The URL is added to the message so that the user can tell which of several failed.
        if (self) ToastUtils::showError(tx("Error processing URL resource: ", "处理URL资源出错: ") + errorText(e) + QLatin1Char(' ') + url);
        co_return;
    }
    if (!self) co_return;
    auto t = importDocument(doc);
    co_await std::move(t);
}

QCoro::Task<void> StoryListPage::processUrlResources(QStringList urls)
{
    QPointer<StoryListPage> self(this);
    // The URLs are handled one after another: a story is fetched, its duplicate question answered
    // and its import finished before the next begins, so two such dialogs are not open at once.
    for (const QString& url : urls) {
        auto t = processUrlResource(url);
        co_await std::move(t);
        // Stops the rest of the series once the page is gone, as later documents would have
        // nowhere to ask their questions.
        if (!self) co_return;
    }
    ToastUtils::showInfo(tx("All stories imported", "所有故事已导入"));
}

// Returns before anything is fetched. The task takes its own copy of the list, so the caller may
// drop its one right away.
void StoryListPage::importFromUrls(const QStringList& urls) { AppErrorHandler::spawn(processUrlResources(urls)); }

QCoro::Task<void> StoryListPage::handleScan()
{
    QPointer<StoryListPage> self(this);
    std::optional<QString> text;
    try {
        text = QRScanPage::scan(this);
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Scan QR code error: ", "扫描二维码出错: ") + errorText(e));
        co_return;
    }
    // An absent or empty text ends quietly. The page is tested even though nothing was awaited,
    // because scan() returns only when scanning is over and the page may have been closed by then.
    if (!self || !text || text->isEmpty()) co_return;
    // The scanned text goes on as the URL just as it was read; if it cannot be fetched,
    // processUrlResource() shows the message.
    auto t = processUrlResource(*text);
    co_await std::move(t);
}

QCoro::Task<void> StoryListPage::showStoryCreation()
{
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    QPointer<StoryListPage> self(this);
    // The new page gets a callback that reloads the list from the store, so a created story
    // appears here without being passed back. The weak pointer makes the callback do nothing once
    // this page is gone.
    auto pushed = nav->push([self] {
        return new StoryCreationPage([self] {
            if (self) self->load();
        });
    });
    co_await std::move(pushed);
}
