/*
 * A Qt page that lists knowledge books and lets the user add, write, edit, delete, select,
 * vectorise and preview them, together with its edit form and its progress dialog. The manager is
 * the source of the book data: loadBooks() makes it load the books again, and refresh() then
 * copies its filtered rows and groups, plus the selection marks, into the widgets. Row taps are
 * told apart by the rectangles BookRowDelegate computes in the same pass that paints a row. The
 * edit form hands its texts back through a callback, whose result decides whether the form closes.
 * Vectorising is a coroutine that can outlive the page or its dialog, so both are held by QPointer
 * across the wait.
 */
#include "ui/world/KnowledgeBookSettingsPage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/memory/VectorizationService.h"
#include "core/platform/Platform.h"
#include "core/store/StorageService.h"
#include "ui/prompt/UiServices.h"
#include "ui/widgets/ChoiceDialog.h"
#include "ui/widgets/GroupSelector.h"
#include "ui/widgets/HeadingLabel.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/PanelHiddenScope.h"
#include "ui/widgets/SwipeListView.h"
#include "ui/widgets/TextareaWithFullScreen.h"
#include "ui/world/WorldUi.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Inner margin of a row on all four sides. Both branches of layout() start and end with it, so it
// counts twice in the height and twice in the text width.
constexpr int kPad = 12;

// The file name identifies a book throughout: it is the row key of the model, the entry in the
// selection marks and the argument of the manager's calls.
QString nameOf(const Json& b) { return jsonString(b, "fileName"); }

// One book: the selection circle, the name (coloured when vectorised), its group chip and
// the vectorise button; in selection mode a tick, the name and the group.
struct BookRowHits {
    // The areas of a row that react to a tap, in the coordinates of the row rectangle given to
    // layout(). The chip stays a null rectangle, which contains no point, when the book has no
    // group.
    QRect lead, title, chip, sparkle;
};
// Draws one book and answers where its tappable parts lie. Selected and vectorised states are
// asked from the manager at each layout, so a change there needs only a repaint, not new row data.
class BookRowDelegate : public JsonCardDelegate<BookRowHits> {
public:
    // The delegate keeps plain pointers to the page's manager and marks and owns neither. It reads
    // both whenever a row is laid out, so they must stay valid as long as rows can be painted or
    // measured.
    BookRowDelegate(SwipeListView* view, JsonRowsModel* rows, KnowledgeBookManager* manager, RowMarks* marks)
        : JsonCardDelegate(view, rows), manager_(manager), marks_(marks)
    {
    }

private:
    // One function serves painting, measuring and hit testing, so the three cannot drift apart.
    // The painter may be null, when nothing is drawn, and so may hits. The result is the row
    // height: y starts from r.top(), which is taken off again at the end. With r.top() 0, a 16
    // pixel font and no group, bottom is 12 + max(24, 20) = 36 and the height 48.
    int layout(QPainter* p, const QRect& r, const Json& book, BookRowHits* hits) const override
    {
        const QFont base = view_->font();
        const QString name = nameOf(book);
        const QString group = jsonString(book, "group");
        const int left = r.left() + kPad;
        int y = r.top() + kPad;
        const int h = QFontMetrics(base).height();
        // Selection mode returns early and leaves hits unwritten, because the whole row is then
        // one target. rowTapped() deals with this mode before it asks for hits.
        if (marks_->multiSelect) {
            CardPainting::selectMark(p, QPoint(left, y), marks_->isSelected(name));
            int used = CardPainting::line(p, QRect(left + 32, y + 2, r.width() - 2 * kPad - 32, 0), base, CardPainting::onSurface(), name);
            if (!group.isEmpty())
                used += CardPainting::line(p, QRect(left + 32, y + 4 + used, r.width() - 2 * kPad - 32, 0), CardPainting::small(base), QColor(0x9e, 0x9e, 0x9e), group);
            // Keeps the row at least as tall as the 24 pixel mark. A name line of 16 pixels gives
            // max(24, 20) plus the two margins, so 48; a group line of 13 below it gives 33 + 24 =
            // 57.
            return std::max(24, used + 4) + y + kPad - r.top();
        }
        // Two independent states: the selected one picks the filled circle, the vectorised one
        // colours the name and the sparkle, and also darkens the circle of an unselected book.
        const bool vectorized = manager_->isVectorized(name);
        const bool selected = manager_->isSelected(name);
        const QRect lead(left, y, 24, 24);
        if (p)
            p->drawPixmap(lead.topLeft(), LineIcons::pixmap(selected ? QStringLiteral("check_circle_filled") : QStringLiteral("circle"),
                                                            selected ? CardPainting::primary() : vectorized ? CardPainting::onSurface() : QColor(0x80, 0x80, 0x80), 24));
        // Placed from the right edge. QRect::right() is left + width - 1, so in a row 400 wide
        // starting at 0 it is 399 and the button starts at 359. The text column then runs from 48
        // for 303 pixels and stops 8 short of the button.
        const QRect sparkle(r.right() - kPad - 28, y - 2, 28, 28);
        if (p) p->drawPixmap(sparkle.center() - QPoint(11, 11), LineIcons::pixmap(QStringLiteral("sparkle"), vectorized ? CardPainting::primary() : CardPainting::muted(), 22));
        const int textLeft = left + 36;
        const int textWidth = sparkle.left() - 8 - textLeft;
        CardPainting::line(p, QRect(textLeft, y + 2, textWidth, 0), CardPainting::bold(base), vectorized ? CardPainting::primary() : CardPainting::onSurface(), name);
        // The tappable title is only as wide as the drawn name, capped at the column, so a tap on
        // the blank space after a short name is not a tap on the title. It is measured in bold
        // because the name is drawn in bold.
        const QRect title(textLeft, y, std::min(textWidth, QFontMetrics(CardPainting::bold(base)).horizontalAdvance(name)), h + 4);
        int bottom = y + std::max(24, h + 4);
        QRect chip;
        if (!group.isEmpty()) {
            const QFont smallFont = CardPainting::small(base);
            // The group is shortened before the chip is drawn, with 12 pixels of the column held
            // back for the chip's own padding, so a long group name cannot run under the sparkle
            // button.
            const QString shown = QFontMetrics(smallFont).elidedText(group, Qt::ElideRight, textWidth - 12);
            const int w = CardPainting::chip(p, QPoint(textLeft, bottom + 2), smallFont, CardPainting::primary().darker(230), CardPainting::primary().lighter(130), shown);
            // Follows the width the chip call returned. QRect::bottom() is top + height - 1: a
            // chip at 38 that is 17 high has its bottom at 54, which moves the row's bottom to 56
            // and gives a height of 68.
            chip = QRect(textLeft, bottom + 2, w, QFontMetrics(smallFont).height() + 4);
            bottom = chip.bottom() + 2;
        }
        // The two icons get 6 extra pixels on each side to be easier to hit. This fits the gaps
        // around the text: the circle's area ends before the text starts 12 pixels further on, and
        // the sparkle's stays within its gap of 8, so no two areas overlap sideways.
        if (hits) *hits = {lead.adjusted(-6, -6, 6, 6), title, chip, sparkle.adjusted(-6, -6, 6, 6)};
        return bottom + kPad - r.top();
    }

    KnowledgeBookManager* manager_;
    RowMarks* marks_;
};

// A titled text shown whole, with Close.
void showText(QWidget* parent, const QString& title, const QString& text)
{
    // Lives until the function returns, so it covers the whole time the modal dialog is open.
    PanelHiddenScope hidePanel;
    // The dialog sits on the stack and exec() blocks, so it and its child widgets are gone when
    // this returns. A null parent is allowed and gives a dialog without an owner window.
    QDialog d(parent ? parent->window() : nullptr);
    d.setObjectName(QStringLiteral("textPreview"));
    d.setWindowTitle(title);
    d.resize(560, 520);
    auto* col = new QVBoxLayout(&d);
    auto* heading = new QLabel(title, &d);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-weight:bold;"));
    col->addWidget(heading);
    auto* view = new QPlainTextEdit(text, &d);
    view->setReadOnly(true);
    col->addWidget(view, 1);
    auto* close = new QPushButton(tx("Close", "关闭"), &d);
    QObject::connect(close, &QPushButton::clicked, &d, &QDialog::accept);
    col->addWidget(close, 0, Qt::AlignRight);
    d.exec();
}

// The group question of an added file: the typed group on Confirm, "" on Skip, none when closed.
std::optional<QString> askGroup(QWidget* parent)
{
    PanelHiddenScope hidePanel;
    QDialog d(parent ? parent->window() : nullptr);
    d.setObjectName(QStringLiteral("groupQuestion"));
    d.setWindowTitle(tx("Specify Group (Optional)", "指定分组（可选）"));
    d.setMinimumWidth(360);
    auto* col = new QVBoxLayout(&d);
    col->addWidget(HeadingLabel::create(tx("Specify Group (Optional)", "指定分组（可选）"), &d));
    auto* label = new QLabel(tx("Group", "分组"), &d);
    auto* field = new QLineEdit(&d);
    field->setObjectName(QStringLiteral("group"));
    field->setPlaceholderText(tx("Please enter group name", "请输入分组名称"));
    label->setBuddy(field);
    col->addWidget(label);
    col->addWidget(field);
    auto* row = new QHBoxLayout;
    auto* skip = new QPushButton(tx("Skip", "跳过"), &d);
    auto* ok = new QPushButton(tx("Confirm", "确定"), &d);
    // Enter in the group field then confirms instead of skipping.
    ok->setDefault(true);
    row->addStretch();
    row->addWidget(skip);
    row->addWidget(ok);
    col->addLayout(row);
    // Stays unset unless a button is pressed, which is how closing the dialog differs from Skip.
    // Confirm with a blank field also yields an empty text, so callers see it as Skip. The lambdas
    // may capture it by reference because exec() returns before it goes out of scope.
    std::optional<QString> answer;
    QObject::connect(skip, &QPushButton::clicked, &d, [&] {
        answer = QString();
        d.accept();
    });
    QObject::connect(ok, &QPushButton::clicked, &d, [&] {
        answer = field->text().trimmed();
        d.accept();
    });
    d.exec();
    return answer;
}

// Button 0 is Cancel and button 1 the confirming one. Any other result counts as no, so an
// unanswered question never goes ahead.
bool yes(QWidget* parent, const QString& title, const QString& text, const QString& confirm)
{
    return ChoiceDialog::ask(parent ? parent->window() : nullptr, title, text, {tx("Cancel", "取消"), confirm}) == 1;
}
}

KnowledgeBookSettingsPage::KnowledgeBookSettingsPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("knowledgeBookPage"));
    // The manager is built on a reference to the storage, so the storage comes first. The header
    // declares them in the same order, which destroys the manager before the storage it refers to.
    storage_ = std::make_unique<StorageService>();
    manager_ = std::make_unique<KnowledgeBookManager>(*storage_);
    QHBoxLayout* actions = nullptr;
    // Must run before the lookups by object name below: a new page has no children yet, so they
    // would find nothing.
    QWidget* body = WorldPages::frame(this, tx("Knowledge Book Settings", "知识库设置"), &actions);
    back_ = findChild<QToolButton*>(QStringLiteral("pageBack"));
    leaveSelection_ = WorldPages::selectionCloseButton(this);
    auto* bar = findChild<QWidget*>(QStringLiteral("pageBar"));
    multi_ = WorldPages::barButton(bar, QStringLiteral("checklist"), tx("Select books to delete", "选择要删除的知识库"), QStringLiteral("multiSelect"));
    pick_ = WorldPages::barButton(bar, QStringLiteral("upload"), tx("Select File", "选择文件"), QStringLiteral("pickFile"));
    create_ = WorldPages::barButton(bar, QStringLiteral("add"), tx("Create Knowledge Book", "创建知识库"), QStringLiteral("createBook"));
    for (QToolButton* b : {multi_, pick_, create_}) actions->addWidget(b);

    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    groupsHost_ = new QVBoxLayout;
    col->addLayout(groupsHost_);
    body_ = new QStackedWidget(body);
    auto* empty = new QLabel(tx("No knowledge book files", "暂无知识库文件"), body_);
    empty->setObjectName(QStringLiteral("emptyText"));
    empty->setAlignment(Qt::AlignCenter);
    // The order of the two pages matters: refresh() switches by index, 0 for this text and 1 for
    // the list.
    body_->addWidget(empty);
    list_ = new SwipeListView(body_);
    list_->setObjectName(QStringLiteral("bookList"));
    list_->setAccessibleName(tx("Knowledge books", "知识库"));
    rows_ = new JsonRowsModel([](const Json& b) { return nameOf(b); }, list_);
    list_->setModel(rows_);
    list_->setItemDelegate(new BookRowDelegate(list_, rows_, manager_.get(), &marks_));
    body_->addWidget(list_);
    col->addWidget(body_, 1);
    QPushButton* del = nullptr;
    bottomBar_ = WorldPages::selectionBar(body, &selectedCount_, &del);
    col->addWidget(bottomBar_);

    connect(multi_, &QToolButton::clicked, this, &KnowledgeBookSettingsPage::toggleSelectionMode);
    connect(leaveSelection_, &QToolButton::clicked, this, &KnowledgeBookSettingsPage::toggleSelectionMode);
    connect(pick_, &QToolButton::clicked, this, &KnowledgeBookSettingsPage::pickAndAddBook);
    connect(create_, &QToolButton::clicked, this, &KnowledgeBookSettingsPage::createNewBook);
    connect(del, &QPushButton::clicked, this, &KnowledgeBookSettingsPage::deleteSelectedBooks);
    connect(list_, &SwipeListView::rowTapped, this, &KnowledgeBookSettingsPage::rowTapped);
    // A double click opens the text only outside selection mode, where each tap already ticks or
    // unticks the row.
    connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& i) {
        if (!marks_.multiSelect) previewBookContent(nameOf(rows_->rowAt(i.row())));
    });
    connect(list_, &SwipeListView::editRequested, this, [this](int row) {
        // The name is taken now and the edit page opened on the next turn of the event loop, once
        // the list has finished its own handling. A row number kept until then could mean another
        // book.
        const QString name = nameOf(rows_->rowAt(row));
        QTimer::singleShot(0, this, [this, name] { editBook(name); });
    });
    connect(list_, &SwipeListView::deleteRequested, this, [this](int row) { deleteBook(nameOf(rows_->rowAt(row))); });

    manager_->start();
    // Builds the group row and sets the button states at once. The books are loaded on the next
    // turn of the event loop, so the constructor does not wait for them and a load error is not
    // raised inside it.
    refresh();
    QPointer<KnowledgeBookSettingsPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->loadBooks();
    });
}

// Defined here because the header only forward-declares StorageService, and unique_ptr needs the
// complete type to delete it.
KnowledgeBookSettingsPage::~KnowledgeBookSettingsPage() = default;

// Names of the rows in the model, in their order, so after the group filter and not the full list
// of the manager.
QStringList KnowledgeBookSettingsPage::shownNames() const
{
    QStringList out;
    for (const Json& b : rows_->rows()) out << nameOf(b);
    return out;
}

// A failed load is reported and not passed on, so callers can use this as the last step of both
// success and failure. The refresh runs either way and shows whatever the manager now holds.
void KnowledgeBookSettingsPage::loadBooks()
{
    try {
        manager_->loadBooks();
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
    }
    refresh();
}

// Brings every widget in line with the manager and the marks. It can be called at any time and any
// number of times, and loads nothing itself.
void KnowledgeBookSettingsPage::refresh()
{
    const bool multi = marks_.multiSelect;
    if (back_) back_->setVisible(!multi);
    leaveSelection_->setVisible(multi);
    // Selection mode is offered from two books on, counted over all groups; a single book is
    // deleted from its row.
    multi_->setVisible(!multi && manager_->books().size() >= 2);
    pick_->setVisible(!multi);
    create_->setVisible(!multi);
    list_->setSwipeEnabled(!multi);
    rows_->setRows(manager_->filteredBooks());
    // Decided by the full list, not the filtered one, so the text about missing files appears only
    // when there are no books at all, not when a group filter leaves no rows.
    body_->setCurrentIndex(manager_->books().empty() ? 0 : 1);
    const int n = int(marks_.selected.size());
    bottomBar_->setVisible(multi && n > 0);
    selectedCount_->setText(tx("Selected ", "已选择 ") + QString::number(n) + tx(" items", " 项"));

    // The selector is rebuilt on each refresh, as its groups are fixed when it is made. The old
    // one is hidden at once so that two are never visible, and deleted later because it may still
    // have an event in progress.
    if (groups_) {
        groups_->hide();
        groups_->deleteLater();
    }
    GroupSelector::Params gp;
    gp.groups = manager_->groups();
    gp.selectedGroup = manager_->selectedGroup();
    QPointer<KnowledgeBookSettingsPage> self(this);
    // The choice is applied on the next turn of the event loop, since refresh() replaces the very
    // selector that is making this call. The page is checked twice because it may go before the
    // call or during the delay.
    gp.onSelected = [self](const QString& g) {
        if (!self) return;
        QTimer::singleShot(0, self, [self, g] {
            if (!self) return;
            self->manager_->selectGroup(g);
            self->refresh();
        });
    };
    auto* selector = new GroupSelector(gp, this);
    selector->setObjectName(QStringLiteral("groupRow"));
    groups_ = selector;
    groupsHost_->addWidget(selector);
}

void KnowledgeBookSettingsPage::toggleSelectionMode()
{
    marks_.toggleMultiSelectMode();
    refresh();
}

// Routes a tap by mode, then by position. A point with negative x matches no part of the row and
// opens the text preview. A tap that hits none of the four areas does nothing.
void KnowledgeBookSettingsPage::rowTapped(int row, QPoint at)
{
    const QString name = nameOf(rows_->rowAt(row));
    if (marks_.multiSelect) {
        marks_.toggleSelection(name);
        refresh();
        return;
    }
    if (at.x() < 0) {
        previewBookContent(name);
        return;
    }
    // The cast holds because the constructor gives the list this delegate. The rectangles are
    // computed afresh for the row, so they match its present state.
    const auto h = static_cast<BookRowDelegate*>(list_->itemDelegate())->hits(row);
    if (h.lead.contains(at)) {
        // The task object is dropped, but a QCoro task starts at once and runs on without its
        // handle. The coroutines take the name by value for this reason: a reference to the local
        // name would dangle after the first suspension.
        auto run = toggleKnowledgeBookSelection(name);
        Q_UNUSED(run);
    } else if (h.sparkle.contains(at)) {
        if (!manager_->hasEmbeddingModel()) {
            UiServices::showWarning(tx("Please configure embedding model in API settings", "请先在API设置中配置Embedding模型"));
            return;
        }
        auto run = vectorizeBook(name);
        Q_UNUSED(run);
    } else if (h.chip.contains(at)) {
        // Tapping a chip filters the list to that book's group. The refresh can run directly here,
        // as the tap comes from the list and not from the selector it replaces.
        manager_->selectGroup(manager_->groupOf(name));
        refresh();
    } else if (h.title.contains(at) && manager_->isVectorized(name)) {
        previewVectorContent(name);
    }
}

// True without a question when the name is free, so callers can put it before every write that
// could land on a listed book.
bool KnowledgeBookSettingsPage::mayReplace(const QString& fileName)
{
    if (!manager_->isListed(fileName)) return true;
    return yes(this, tx("File already exists", "文件已存在"),
               tx("File ", "文件 ") + fileName + tx(" already exists, do you want to overwrite it?", " 已存在，是否覆盖？"), tx("Overwrite", "覆盖"));
}

void KnowledgeBookSettingsPage::pickAndAddBook()
{
    const std::optional<QString> path =
        Platform::picker().pickFile(tx("Select File", "选择文件"), {tx("Knowledge books", "知识库") + QStringLiteral(" (*.txt *.md *.json)")});
    if (!path || path->isEmpty()) return;
    // An unset answer means the question was closed and stops the adding; an empty one means no
    // group and goes on.
    const std::optional<QString> group = askGroup(this);
    if (!group) return;
    // Adding over a listed book replaces its text (and drops its vectors): ask first.
    if (!mayReplace(QFileInfo(*path).fileName())) return;
    try {
        manager_->addPickedFile(*path, *group);
        UiServices::showInfo(tx("Add success", "添加成功"));
    } catch (const std::exception& e) {
        UiServices::showError(tx("Add failed: ", "添加失败: ") + errorText(e));
    }
    // Runs after a failure too, so the list shows what the manager has even if adding stopped
    // halfway.
    loadBooks();
}

void KnowledgeBookSettingsPage::createNewBook()
{
    QPointer<KnowledgeBookSettingsPage> self(this);
    KnowledgeBookEditPage::Params p;
    p.title = tx("Create New Book", "创建新知识库");
    p.titleLabel = tx("Book Title:", "知识库标题:");
    p.titleHint = tx("Please enter title example", "请输入标题示例");
    p.textLabel = tx("Knowledge Book Content", "知识库内容");
    // The form may outlive this page, so the callback checks the page first. A false result leaves
    // the form open with its text.
    p.onSave = [self](const QString& title, const QString& group, const QString& text) { return self && self->saveCreated(title, group, text); };
    WorldPages::open(this, new KnowledgeBookEditPage(p));
}

bool KnowledgeBookSettingsPage::saveCreated(const QString& title, const QString& group, const QString& text)
{
    // The typed title is turned into the file name first, so the overwrite question is about the
    // name that will really be written.
    const QString name = KnowledgeBookManager::bookFileName(title);
    if (!mayReplace(name)) return false;
    try {
        manager_->createBook(name, text, group);
        UiServices::showInfo(tx("Create success", "创建成功"));
    } catch (const std::exception& e) {
        UiServices::showError(tx("Create failed: ", "创建失败: ") + errorText(e));
        return false;
    }
    loadBooks();
    return true;
}

void KnowledgeBookSettingsPage::editBook(const QString& fileName)
{
    try {
        // The edit is opened with a delay after the swipe, so the book may have left the list
        // meanwhile. Throwing sends this case through the same message as a failed read.
        if (!manager_->isListed(fileName)) throw KivelError(tx("No such knowledge book: ", "没有这个知识库: ") + fileName);
        const QString text = storage_->readKnowledgeBookContent(fileName);
        QPointer<KnowledgeBookSettingsPage> self(this);
        KnowledgeBookEditPage::Params p;
        p.title = tx("Edit Knowledge Book", "编辑知识库");
        p.titleLabel = tx("Title (File Name)", "标题（文件名）");
        p.titleHint = tx("For example: My Knowledge Book.txt", "例如：我的知识库.txt");
        p.textLabel = tx("Content", "内容");
        p.initialTitle = fileName;
        p.initialGroup = manager_->groupOf(fileName);
        p.initialText = text;
        // Captures the name the book had when the form opened, because the title field can be
        // changed and saveEdited() needs both.
        p.onSave = [self, fileName](const QString& title, const QString& group, const QString& t) {
            return self && self->saveEdited(fileName, title, group, t);
        };
        WorldPages::open(this, new KnowledgeBookEditPage(p));
    } catch (const std::exception& e) {
        UiServices::showError(tx("Edit failed: ", "编辑失败: ") + errorText(e));
    }
}

// Works in two steps: planEdit() tells what would change, applyEdit() does it, and the overwrite
// question fits between them. On any failure the list is loaded again and the form stays open.
bool KnowledgeBookSettingsPage::saveEdited(const QString& oldName, const QString& title, const QString& group, const QString& text)
{
    KnowledgeBookManager::EditPlan plan;
    try {
        plan = manager_->planEdit(oldName, title, text, group);
        // Asked only for a new name. The book being edited is itself listed, so without the first
        // test a plain text change would ask whether to overwrite it.
        if (plan.nameChanged && !mayReplace(plan.newName)) return false;
        manager_->applyEdit(plan, text, group);
    } catch (const std::exception& e) {
        UiServices::showError(tx("Save failed: ", "保存失败: ") + errorText(e));
        loadBooks();
        return false;
    }
    loadBooks();
    // A rename or a new group alone does not lead here; only changed text makes the existing
    // vectors out of date. The question's title doubles as the success message, which the other
    // branch shows by itself.
    if (plan.textChanged && plan.wasVectorized) {
        // Run after the edit page has closed, so the questions stand over the list.
        QPointer<KnowledgeBookSettingsPage> self(this);
        const QString name = plan.newName;
        QTimer::singleShot(0, this, [self, name] {
            if (!self) return;
            const int c = ChoiceDialog::ask(self->window(), tx("Save success", "保存成功"),
                                            tx("The file content has been changed, please re-vectorize to use it.", "由于文件内容已更改，需要重新向量化才能使用。"),
                                            {tx("Later", "稍后"), tx("Vectorize now", "立即向量化")});
            if (c == 1) {
                auto run = self->vectorizeBook(name);
                Q_UNUSED(run);
            }
        });
    } else {
        UiServices::showInfo(tx("Save success", "保存成功"));
    }
    return true;
}

// True means the deletion may go on: either no role uses the books or the user agreed to detach
// them. It does not catch errors, so callers run it inside their own try block. The flag `several`
// changes only the wording.
bool KnowledgeBookSettingsPage::clearFromRoles(const QStringList& fileNames, bool several)
{
    const Json roles = manager_->rolesUsing(fileNames);
    if (roles.empty()) return true;
    QStringList names;
    for (const Json& r : roles) names << KnowledgeBookManager::roleName(r);
    const QString text = several ? tx("Some selected knowledge books are attached to roles: ", "部分选中的知识库被以下角色使用：") + names.join(QStringLiteral(", "))
                                       + tx(".\nDo you want to remove them from those roles as well?", "。\n是否同时从这些角色中移除？")
                                 : tx("This knowledge book is attached to roles: ", "该知识库被以下角色使用：") + names.join(QStringLiteral(", "))
                                       + tx(".\nDo you want to remove it from those roles as well?", "。\n是否同时从这些角色中移除？");
    if (!yes(this, tx("Confirm", "确定"), text, tx("Confirm", "确定"))) {
        UiServices::showWarning(several ? tx("Deletion cancelled. Please manually remove these knowledge books in role configurations.",
                                             "已取消删除。请在角色配置中手动移除这些知识库。")
                                        : tx("Deletion cancelled. Please manually remove this knowledge book in role configurations.",
                                             "已取消删除。请在角色配置中手动移除该知识库。"));
        return false;
    }
    manager_->removeFromRoles(fileNames);
    return true;
}

// Asks for the typed word first, then about the roles, and deletes last, so a refusal at either
// question leaves the books in place. Returns true only when the deletion went through.
bool KnowledgeBookSettingsPage::deleteBook(const QString& fileName)
{
    const QString hint = tx("Please enter the delete word", "请输入delete确认");
    if (!WorldPages::confirmWord(this, tx("Confirm Delete", "确认删除"),
                                 {tx("Are you sure you want to delete ", "确定要删除 ") + fileName + tx("?", " 吗？")}, hint, tx("Delete", "删除"),
                                 QStringLiteral("delete"), tx("The input confirmation word is incorrect", "输入的确认词不正确")))
        return false;
    try {
        // Roles are detached before the book is deleted, so they are not left pointing to a
        // missing book if the second step succeeds.
        if (!clearFromRoles({fileName}, false)) return false;
        manager_->deleteBooks({fileName});
        UiServices::showInfo(tx("Delete success", "删除成功"));
    } catch (const std::exception& e) {
        UiServices::showError(tx("Delete failed: ", "删除失败: ") + errorText(e));
        loadBooks();
        return false;
    }
    loadBooks();
    return true;
}

void KnowledgeBookSettingsPage::deleteSelectedBooks()
{
    // A copy, so the count in the question, the role check and the deletion all work on the same
    // names even if the marks change while a dialog is open.
    const QStringList names = marks_.selected;
    const QString hint = tx("Please enter the delete word", "请输入delete确认");
    if (!WorldPages::confirmWord(this, tx("Confirm Delete", "确认删除"),
                                 {tx("Are you sure you want to delete ", "确定要删除选中 ") + QString::number(names.size()) + tx(" selected files?", " 个文件吗？")},
                                 hint, tx("Delete", "删除"), QStringLiteral("delete"), tx("The input confirmation word is incorrect", "输入的确认词不正确")))
        return;
    try {
        if (!clearFromRoles(names, true)) return;
        manager_->deleteBooks(names);
    } catch (const std::exception& e) {
        UiServices::showError(tx("Delete failed: ", "删除失败: ") + errorText(e));
        loadBooks();
        return;
    }
    // Selection mode ends only after success; a refusal or an error keeps it on for another try.
    // It is switched before loadBooks(), whose refresh then shows the normal bar and rows.
    marks_.toggleMultiSelectMode();
    UiServices::showInfo(tx("Delete success", "删除成功"));
    loadBooks();
}

// Switches a book in or out of the global selection. Switching on needs vectors, while a selected
// book can be switched off without them.
QCoro::Task<void> KnowledgeBookSettingsPage::toggleKnowledgeBookSelection(QString fileName)
{
    QPointer<KnowledgeBookSettingsPage> self(this);
    if (!manager_->isSelected(fileName) && !manager_->isVectorized(fileName)) {
        if (yes(this, tx("File not vectorized", "文件未向量化"),
                tx("The file has not been vectorized, do you want to start vectorization now?", "该文件尚未向量化，是否立即开始向量化？"), tx("Confirm", "确定"))) {
            auto run = vectorizeBook(fileName);
            // Waits for the whole run, so this task ends with it. Whether the user agrees or not,
            // the toggle below is not reached on this path.
            co_await std::move(run);
        }
        co_return;
    }
    try {
        manager_->toggleSelection(fileName);
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
        co_return;
    }
    // Read back from the manager after the toggle, so the message tells the state that really
    // holds.
    const bool on = manager_->isSelected(fileName);
    UiServices::showInfo(UiLanguage::isChinese() ? QStringLiteral("已") + (on ? QStringLiteral("选中") : QStringLiteral("未选中")) + QLatin1Char(' ') + fileName
                                                        + QStringLiteral("知识库")
                                                  : QStringLiteral("The knowledge book ") + fileName + QStringLiteral(" has been ")
                                                        + (on ? QStringLiteral("selected") : QStringLiteral("unselected")));
    refresh();
}

void KnowledgeBookSettingsPage::previewBookContent(const QString& fileName)
{
    try {
        if (!manager_->isListed(fileName)) throw KivelError(tx("No such knowledge book: ", "没有这个知识库: ") + fileName);
        const QString text = storage_->readKnowledgeBookContent(fileName);
        showText(this, tx("File content preview - ", "文件内容预览 - ") + fileName, text);
    } catch (const std::exception& e) {
        UiServices::showError(tx("Failed to read file content: ", "读取文件内容失败: ") + errorText(e));
    }
}

void KnowledgeBookSettingsPage::previewVectorContent(const QString& fileName)
{
    // rowTapped() tests this already; the check here covers direct calls of this public method.
    if (!manager_->isVectorized(fileName)) {
        UiServices::showWarning(tx("The file has not been vectorized, do you want to start vectorization now?", "该文件尚未向量化，是否立即开始向量化？"));
        return;
    }
    try {
        const auto preview = manager_->vectorPreview(fileName);
        showText(this, preview.title, preview.body);
    } catch (const std::exception& e) {
        UiServices::showError(tx("Failed to read vector content: ", "读取向量内容失败：") + errorText(e));
    }
}

// Asks its questions first, and each refusal ends the run before the progress dialog or the
// manager's work begins. The model is checked again here because the toggle question and the
// question after an edit also lead to this point.
QCoro::Task<void> KnowledgeBookSettingsPage::vectorizeBook(QString fileName)
{
    QPointer<KnowledgeBookSettingsPage> self(this);
    if (!manager_->hasEmbeddingModel()) {
        UiServices::showWarning(tx("Please configure embedding model in API settings", "请先在API设置中配置Embedding模型"));
        co_return;
    }
    const qint64 size = storage_->getFileSize(fileName);
    // The limit is in bytes and is 10 KB: a file of exactly 10240 bytes starts without a question,
    // while one of 15360 asks and shows 15.00 KB.
    if (size > 10240) {
        const QString kb = QString::number(double(size) / 1024.0, 'f', 2);
        const QString text = UiLanguage::isChinese()
            ? QStringLiteral("该文件大小为 ") + kb + QStringLiteral(" KB，向量化可能需要较长时间。建议将文件拆分为多个小文件。是否继续？")
            : QStringLiteral("The file size is ") + kb + QStringLiteral(" KB, vectorization may take a long time. Do you want to continue?");
        if (!yes(this, tx("File too large", "文件较大"), text, tx("Continue", "继续"))) co_return;
    }
    if (manager_->isVectorized(fileName)
        && !yes(this, tx("File already vectorized", "文件已向量化"),
                tx("The file has already been vectorized, do you want to re-vectorize it?", "该文件已经向量化，是否重新向量化？"), tx("Re-vectorize", "重新向量化")))
        co_return;
    // Tells the dialog which segmentation to name while the run is on. The closing message uses
    // the mode from the result instead.
    const bool separator = KnowledgeBookManager::usesSeparator(storage_->readKnowledgeBookContent(fileName));
    // Held by QPointer because its parent is the window, which may delete it during the run. The
    // dialog is also the receiver of the progress signal, so the connection ends with it.
    QPointer<VectorizeProgressDialog> progress = new VectorizeProgressDialog(separator, window());
    QObject::connect(&VectorizationService::progress(), &EmbeddingProgress::progressed, progress, &VectorizeProgressDialog::setDone);
    // open() returns at once, unlike exec(), so the run below can start while the dialog is shown.
    progress->open();
    try {
        auto run = manager_->vectorize(fileName, [progress](int total) {
            if (progress) progress->setTotal(total);
        });
        // Control goes back to the event loop here, and the page may be destroyed before it
        // returns. From here on the dialog is closed first, without needing the page, and the page
        // is reached only through `self`.
        const KnowledgeBookManager::VectorizeResult result = co_await std::move(run);
        if (progress) progress->finish();
        if (!self) co_return;
        self->loadBooks();
        UiServices::showInfo(UiLanguage::isChinese()
                                 ? QStringLiteral("向量化完成，") + KnowledgeBookManager::longModeText(result.separator) + QStringLiteral("分段，共")
                                       + QString::number(result.chunks) + QStringLiteral("段")
                                 : QStringLiteral("Vectorizing completed, ") + KnowledgeBookManager::longModeText(result.separator)
                                       + QStringLiteral(" segmentation, total ") + QString::number(result.chunks) + QStringLiteral(" segments"));
    } catch (const std::exception& e) {
        // The dialog cannot be closed by the user, so it has to be ended on the failure path as
        // well, or it would keep blocking the window.
        if (progress) progress->finish();
        UiServices::showError(tx("Vectorizing failed: ", "向量化失败: ") + errorText(e));
    }
}

// One form for both creating and editing: the labels, the initial texts and the save action all
// come from the parameters. For a new book the initial texts are left empty.
KnowledgeBookEditPage::KnowledgeBookEditPage(Params p, QWidget* parent) : QWidget(parent), p_(std::move(p))
{
    setObjectName(QStringLiteral("knowledgeBookEditPage"));
    QPushButton* save = nullptr;
    QVBoxLayout* col = WorldPages::formFrame(this, p_.title, &save);
    QWidget* host = col->parentWidget();
    title_ = WorldPages::labelledField(col, host, p_.titleLabel, p_.titleHint, QStringLiteral("title"), p_.initialTitle);
    group_ = WorldPages::labelledField(col, host, tx("Group", "分组"), tx("Please enter group name", "请输入分组名称"), QStringLiteral("group"), p_.initialGroup);
    text_ = new TextareaWithFullScreen({p_.textLabel, tx("Please enter knowledge book content", "请输入知识库内容"), 16}, host);
    text_->setObjectName(QStringLiteral("content"));
    text_->setText(p_.initialText);
    col->addWidget(text_, 1);
    connect(save, &QPushButton::clicked, this, [this] { this->save(); });
    // Comes last, when the fields exist and already hold their initial texts.
    rememberTypedInput(this);
}

// Title and content must not be empty; the group may be. The form closes only when onSave returns
// true, so a refused overwrite or an error keeps the typed text. onSave must be set, as calling an
// empty std::function throws.
bool KnowledgeBookEditPage::save()
{
    if (title_->text().isEmpty()) {
        UiServices::showWarning(tx("Title cannot be empty", "标题不能为空"));
        return false;
    }
    if (text_->text().isEmpty()) {
        UiServices::showWarning(tx("Content cannot be empty", "内容不能为空"));
        return false;
    }
    if (!p_.onSave(title_->text(), group_->text(), text_->text())) return false;
    WorldPages::close(this);
    return true;
}

VectorizeProgressDialog::VectorizeProgressDialog(bool separator, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("vectorizeProgress"));
    setWindowTitle(tx("Vectorizing", "正在向量化"));
    setModal(true);
    // Takes the close button off the frame, to go with the empty reject() in the header: only
    // finish() ends the dialog.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* col = new QVBoxLayout(this);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    col->addWidget(bar_);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("count"));
    col->addWidget(count_);
    auto* mode = new QLabel(KnowledgeBookManager::shortModeText(separator), this);
    mode->setWordWrap(true);
    mode->setStyleSheet(QStringLiteral("color:%1;font-size:small;").arg(CardPainting::muted().name()));
    col->addWidget(mode);
    update();
}

// The total and the count arrive by separate calls and in no fixed order. Each setter stores its
// number and redraws from both.
void VectorizeProgressDialog::setTotal(int total)
{
    total_ = total;
    update();
}

void VectorizeProgressDialog::setDone(int done)
{
    done_ = done;
    update();
}

QString VectorizeProgressDialog::countText() const { return count_->text(); }

// Hides the dialog and lifts its modality now, but deletes it only when the event loop runs again,
// so the caller's pointer stays valid until then.
void VectorizeProgressDialog::finish()
{
    QDialog::done(QDialog::Accepted); // reject() is closed to the user, not to the run
    deleteLater();
}

// Hides QWidget::update() inside this class: a call here rewrites the bar and the count and is not
// a repaint request.
void VectorizeProgressDialog::update()
{
    // The upper end is kept at 1 or more because QProgressBar shows a moving busy bar for the
    // range 0 to 0. Before the total is known the bar is therefore empty and the count reads 0/0.
    bar_->setRange(0, std::max(1, total_));
    // QProgressBar ignores a value outside its range, so the count is capped at the total. With a
    // total of 10, 4 done fills 4 tenths, and a count that arrives while the total is still 0
    // leaves the bar at 0.
    bar_->setValue(total_ == 0 ? 0 : std::min(done_, total_));
    count_->setText(tx("Vectorizing... (", "正在向量化... (") + QString::number(done_) + QLatin1Char('/') + QString::number(total_) + QLatin1Char(')'));
}
