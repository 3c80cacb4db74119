/*
 * Shows a stored list of short texts as painted cards, and turns clicks, swipes and menu choices
 * into calls on `model_`. A change runs inside a try block, which on failure shows the error and
 * reloads the model; `rebuild` then copies the model into the rows and sets what is visible.
 * Expanded rows also need real text widgets over the painted list, and `syncBoxes` places these
 * after layout, scrolling and resizing. Create and edit await a separate dialog that returns the
 * entry as JSON text, so the page alone changes the model.
 */
#include "ui/prompt/CommonTextsPage.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StorageService.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/prompt/PromptPageParts.h"
#include "ui/prompt/TypedConfirmDialog.h"
#include "ui/prompt/UiServices.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/CardListView.h"
#include "ui/widgets/JsonListModel.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/PanelHiddenScope.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QColor c(quint32 argb, double alpha = 1.0) { return AppTheme::color(argb, alpha); }
// Height in pixels of the text box in an expanded row; longer text scrolls inside it.
constexpr int kBoxHeight = 60;
}

// `storage_` is declared before `model_` in the class, so the model is built from an existing
// storage object and is destroyed before it. Swapping the two members would break both.
CommonTextsPage::CommonTextsPage(QWidget* parent)
    : QWidget(parent), storage_(std::make_unique<StorageService>()), model_(std::make_unique<CommonTextsModel>(*storage_))
{
    setObjectName(QStringLiteral("commonTextsPage"));
    QWidget* body = SettingsPageFrame::wrap(this, tx("Common Texts", "常用文字"));
    // The add button and the menu exist only if the frame has a bar of this name. Otherwise both
    // pointers stay null, which is why rebuild tests `add_` first.
    if (auto* bar = findChild<QWidget*>(QStringLiteral("pageBar"))) {
        add_ = PromptPageParts::iconButton(bar, QStringLiteral("add"), tx("Add", "添加"), QStringLiteral("addText"));
        menuButton_ = PromptPageParts::menuButton(bar, QStringLiteral("textsMenu"), &menu_);
        bar->layout()->addWidget(add_);
        bar->layout()->addWidget(menuButton_);
        connect(add_, &QToolButton::clicked, this, [this] { AppErrorHandler::spawn(openCreateDialog()); });
        // Built each time it opens: nothing while the list is empty.
        connect(menu_, &QMenu::aboutToShow, this, [this] {
            menu_->clear();
            for (const QString& e : menuEntries()) menu_->addAction(e, this, [this, e] { triggerMenuEntry(e); });
        });
    }
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(8, 4, 8, 0);
    // The callback lays out a card for a given width when the list asks for one, so a row's look
    // follows the model's state at that moment.
    const auto parts = PromptPageParts::cardList(body, col, QStringLiteral("textList"), QStringLiteral("emptyText"),
                                                 [this](const QModelIndex& index, int width) { return buildRow(index.row(), width); });
    stack_ = parts.stack;
    empty_ = parts.message;
    empty_->setText(tx("No entries yet. Add frequently used phrases.", "暂无条目。添加一些常用短语吧。"));
    rows_ = parts.rows;
    list_ = parts.list;
    const auto reset = PromptPageParts::resetRow(body, col, tx("Reset the common texts", "重置常用文字"), QStringLiteral("resetTexts"));
    resetBox_ = reset.box;
    reset_ = reset.button;
    connect(reset_, &QPushButton::clicked, this, &CommonTextsPage::resetList);
    // In multi-select mode a click anywhere on a row toggles its selection, whatever item was hit.
    // Otherwise the key tells which icon was pressed; the keys must match those set in buildRow,
    // and a click on any other part does nothing.
    connect(list_, &CardListView::itemClicked, this, [this](int row, const QString& key) {
        if (model_->isMultiSelectMode()) {
            model_->toggleSelect(row);
            rebuild();
        } else if (key == QLatin1String("copy")) {
            copyAndPromote(row);
        } else if (key == QLatin1String("expand")) {
            model_->toggleExpanded(row);
            rebuild();
        }
    });
    connect(list_, &CardListView::editRequested, this, [this](int row) { AppErrorHandler::spawn(openEditDialog(row)); });
    connect(list_, &CardListView::deleteRequested, this, [this](int row) { AppErrorHandler::spawn(confirmDelete(row)); });
    // The text boxes are placed in viewport coordinates, so scrolling the list means placing them
    // again.
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { syncBoxes(); });
    list_->viewport()->installEventFilter(this);

    bottom_ = new QWidget(this);
    bottom_->setObjectName(QStringLiteral("batchBar"));
    bottom_->setAttribute(Qt::WA_StyledBackground);
    bottom_->setStyleSheet(QStringLiteral("#batchBar{background:%1;}").arg(c(AppTheme::scheme().surfaceContainerHigh).name()));
    auto* br = new QHBoxLayout(bottom_);
    br->setContentsMargins(16, 6, 12, 6);
    count_ = new QLabel(bottom_);
    count_->setObjectName(QStringLiteral("selectedCount"));
    auto* del = new QPushButton(tx("Delete", "删除"), bottom_);
    del->setObjectName(QStringLiteral("deleteSelected"));
    del->setProperty("kind", QStringLiteral("dangerButton"));
    br->addWidget(count_, 1);
    br->addWidget(del);
    // The batch bar goes into the page's own layout below the framed body, so it stays put while
    // the list scrolls. The cast relies on the frame having given the page a vertical box layout.
    static_cast<QVBoxLayout*>(layout())->addWidget(bottom_);
    connect(del, &QPushButton::clicked, this, &CommonTextsPage::deleteSelected);

    // The load has to come first: rebuild reads the entries and the read error from the model.
    model_->load();
    rebuild();
}

// Defined here and not in the header, where StorageService is only declared: the unique_ptr needs
// the complete type to delete it.
CommonTextsPage::~CommonTextsPage() = default;

// Runs a change to the model and tells whether it went through. After an exception the model is
// loaded again, so a half-made change in memory does not stay on screen. Callers rebuild in either
// case, since the reload may also have altered the rows.
bool CommonTextsPage::guarded(const std::function<void()>& change)
{
    try {
        change();
        return true;
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
        model_->load();
        return false;
    }
}

void CommonTextsPage::resetList()
{
    try {
        const QString aside = model_->setAsideUnreadable();
        // An empty path means that nothing was set aside, so no file is announced.
        if (!aside.isEmpty()) UiServices::showFileSaved(PromptPageParts::keptAsideText(aside), aside);
    } catch (const std::exception& e) {
        UiServices::showError(errorText(e));
        model_->load();
    }
    rebuild();
}

// Brings the widgets in line with the model; call it after each change to the entries, the
// selection or the expanded state. A read error also shows the reset row and disables adding.
void CommonTextsPage::rebuild()
{
    // A stored list that cannot be read is said so, kept, and not added to.
    const QString& unreadable = model_->readError();
    empty_->setText(unreadable.isEmpty() ? tx("No entries yet. Add frequently used phrases.", "暂无条目。添加一些常用短语吧。")
                                         : tx("The stored common texts cannot be read, so none is changed: ", "无法读取已保存的常用文字，因此不做任何修改: ")
                                               + unreadable);
    empty_->setStyleSheet(QStringLiteral("color:%1;").arg(c(unreadable.isEmpty() ? AppTheme::scheme().onSurfaceVariant : AppTheme::scheme().error).name()));
    resetBox_->setVisible(!unreadable.isEmpty());
    if (add_) add_->setEnabled(unreadable.isEmpty());
    rows_->setRows(model_->entries());
    // The message page serves both the plain empty list and the unreadable one; the text set above
    // tells them apart.
    stack_->setCurrentWidget(model_->size() == 0 ? static_cast<QWidget*>(empty_) : list_);
    list_->setSwipeEnabled(true);
    bottom_->setVisible(model_->isMultiSelectMode());
    count_->setText(QString::number(model_->selected().size()));
    list_->refreshRows();
    // The boxes are placed from the rectangles of laid-out rows, so this waits for the event loop
    // instead of measuring right after the refresh.
    QTimer::singleShot(0, this, [self = QPointer<CommonTextsPage>(this)] { if (self) self->syncBoxes(); });
}

// These translated labels also serve as the identity of the entries: triggerMenuEntry compares
// against the same text, so a label must be changed in both places.
QStringList CommonTextsPage::menuEntries() const
{
    if (model_->size() == 0) return {};
    return {tx("Batch select", "批量选择"), tx("Clear all", "清空所有")};
}

bool CommonTextsPage::triggerMenuEntry(const QString& e)
{
    // Refuses a text that is not on offer now, such as "Clear all" on an empty list. For that
    // entry, true means that the confirmation was started, not that anything was cleared.
    if (!menuEntries().contains(e)) return false;
    if (e == tx("Batch select", "批量选择")) toggleMultiSelectMode();
    else AppErrorHandler::spawn(clearAllDialog());
    return true;
}

void CommonTextsPage::toggleMultiSelectMode()
{
    model_->toggleMultiSelectMode();
    rebuild();
}

// Computes the items and height of one card for the given width and changes nothing. Multi-select
// rows show a check mark, the name and up to two lines of text; normal rows show the name, two
// icons and, when expanded, a box.
CardRow CommonTextsPage::buildRow(int row, int width) const
{
    const auto& s = AppTheme::scheme();
    const Json& e = rows_->row(row);
    CardRow r;
    r.background = c(s.surfaceContainerHigh);
    QFont nameFont = font();
    nameFont.setWeight(QFont::DemiBold);
    const int lineH = QFontMetrics(nameFont).height();
    if (model_->isMultiSelectMode()) {
        CardItem check;
        check.kind = CardItem::Kind::check;
        check.on = model_->selected().contains(row);
        check.fg = c(s.onSurfaceVariant);
        check.bg = c(s.primary);
        check.key = QStringLiteral("check");
        // The height is unknown until the text below has been laid out. Zero marks it to be
        // stretched to the full row at the end.
        check.rect = QRect(8, 0, 32, 0);
        r.items << check;
        CardItem title;
        title.text = CommonTextsModel::displayName(e);
        title.font = nameFont;
        title.fg = c(s.onSurface);
        // The 60 pixels are 48 on the left for the check mark and 12 on the right, so a width of
        // 400 leaves 340. The minimum of 10 keeps the rectangle valid in a very narrow list.
        title.rect = QRect(48, 10, std::max(10, width - 60), lineH);
        r.items << title;
        // The text in at most two lines, cut at the end.
        const QFontMetrics fm(font());
        const QString text = jsonString(e, "text");
        const int w = std::max(10, width - 60);
        CardItem first;
        first.font = font();
        first.fg = c(s.onSurfaceVariant);
        // One character replaces one, so line breaks in the text do not add lines to the card.
        const QString oneLine = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Counts how many leading characters fit into `w`, measuring the whole prefix each time.
        // The break may fall inside a word. If the text fits entirely, `cut` reaches its length
        // and the second line stays empty.
        int cut = 0;
        while (cut < oneLine.size() && fm.horizontalAdvance(oneLine.left(cut + 1)) <= w) ++cut;
        first.text = oneLine.left(cut);
        first.rect = QRect(48, title.rect.bottom() + 2, w, fm.height());
        r.items << first;
        CardItem second = first;
        // Trimming removes a space left at the break, so the second line starts flush with the
        // first. The remainder is passed on whole, without being measured here.
        second.text = oneLine.mid(cut).trimmed();
        second.rect.translate(0, fm.height());
        if (!second.text.isEmpty()) r.items << second;
        r.height = (second.text.isEmpty() ? first.rect.bottom() : second.rect.bottom()) + 10;
        for (CardItem& it : r.items)
            if (it.rect.height() == 0) it.rect.setHeight(r.height);
        return r;
    }
    CardItem title;
    title.text = CommonTextsModel::displayName(e);
    title.font = nameFont;
    title.fg = c(s.onSurface);
    // At a width of 400 the title spans 14 to 320, the copy icon starts at 324 and the arrow at
    // 360, so a long name stays clear of both icons.
    title.rect = QRect(14, 8, std::max(10, width - 14 - 80), 28);
    r.items << title;
    CardItem copy;
    copy.kind = CardItem::Kind::icon;
    copy.pixmap = LineIcons::pixmap(QStringLiteral("copy"), c(s.primary), 20);
    copy.rect = QRect(width - 76, 8, 28, 28);
    copy.key = QStringLiteral("copy");
    copy.text = tx("Copy to clipboard success", "已复制到剪贴板");
    r.items << copy;
    const bool open = model_->isExpanded(row);
    CardItem arrow;
    arrow.kind = CardItem::Kind::icon;
    arrow.pixmap = LineIcons::pixmap(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), c(s.onSurfaceVariant), 20);
    arrow.rect = QRect(width - 40, 8, 28, 28);
    arrow.key = QStringLiteral("expand");
    r.items << arrow;
    r.height = 44;
    if (open) {
        // This item paints just the background. syncBoxes looks it up by its key and lays the text
        // widget over it, so the key must be the same in both.
        CardItem box;
        box.kind = CardItem::Kind::box;
        box.key = QStringLiteral("textBox");
        box.bg = c(s.surfaceContainerHighest);
        box.rect = QRect(10, 44, width - 20, kBoxHeight);
        r.items << box;
        // The box starts at 44 and is 60 high, so its last pixel is 103 and the expanded row
        // becomes 113 high, against 44 when closed.
        r.height = box.rect.bottom() + 10;
    }
    return r;
}

QList<QPlainTextEdit*> CommonTextsPage::expandedBoxes() const
{
    QList<QPlainTextEdit*> out;
    // An entry may hold a null pointer if its widget was destroyed elsewhere, hence the test
    // before asking for visibility.
    for (const auto& b : boxes_)
        if (b && b->isVisible()) out << b;
    return out;
}

void CommonTextsPage::syncBoxes()
{
    // The text of an expanded row scrolls inside its box: a read-only editor laid over it,
    // only for the expanded rows (a few), so the list itself stays a painted model/view list.
    QSet<int> shown;
    // In multi-select mode, or while the message page is shown, this part is skipped and `shown`
    // stays empty, so the loop at the end removes the remaining boxes.
    if (!model_->isMultiSelectMode() && stack_->currentWidget() == list_) {
        for (int row = 0; row < model_->size(); ++row) {
            if (!model_->isExpanded(row)) continue;
            const QRect r = list_->itemRect(row, QStringLiteral("textBox"));
            // An expanded row outside the view gets no widget. When it scrolls back in, a new box
            // is made, which starts at the top of its text.
            if (!r.isValid() || !list_->viewport()->rect().intersects(r)) continue;
            // Boxes are keyed by row number, not by entry. After a promotion or deletion the same
            // box may stand for another text, so the content is compared on each pass.
            QPointer<QPlainTextEdit>& box = boxes_[row];
            if (!box) {
                box = new QPlainTextEdit(list_->viewport());
                box->setObjectName(QStringLiteral("expandedText"));
                box->setReadOnly(true);
                box->setFrameShape(QFrame::NoFrame);
                box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                box->setStyleSheet(QStringLiteral("QPlainTextEdit{background:transparent;color:%1;}").arg(c(AppTheme::scheme().onSurface).name()));
            }
            const QString text = jsonString(model_->entries()[size_t(row)], "text");
            // Setting the text resets the scroll position and the selection, so it is done only
            // when the content differs.
            if (box->toPlainText() != text) box->setPlainText(text);
            box->setGeometry(r.adjusted(4, 2, -4, -2));
            box->show();
            shown.insert(row);
        }
    }
    for (auto it = boxes_.begin(); it != boxes_.end();) {
        // Drops the boxes of rows that were closed, removed or scrolled away. Erasing returns the
        // next valid iterator, so the loop advances in just one of the two branches.
        if (!shown.contains(it.key())) {
            if (it.value()) it.value()->deleteLater();
            it = boxes_.erase(it);
        } else {
            ++it;
        }
    }
}

// A filter runs before the viewport handles the event, when the row rectangles may still be the
// old ones, so the boxes are placed from the event loop. The event itself is passed on.
bool CommonTextsPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == list_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        QTimer::singleShot(0, this, [self = QPointer<CommonTextsPage>(this)] { if (self) self->syncBoxes(); });
    return QWidget::eventFilter(watched, event);
}

void CommonTextsPage::copyAndPromote(int position)
{
    guarded([&] {
        // The model moves the entry first. If that throws, the clipboard is left as it was and no
        // success message appears; a missing text ends the change quietly.
        const auto text = model_->copyAndPromote(position);
        if (!text) return;
        QGuiApplication::clipboard()->setText(*text);
        UiServices::showInfo(tx("Copy to clipboard success", "已复制到剪贴板"));
    });
    rebuild();
}

// Waits for the dialog and returns its entry. The result is nullopt when there is no navigator,
// when the dialog closed without a result, or when the result does not parse to a JSON object.
// `entry` is taken by value so that it lives in the coroutine across the wait.
QCoro::Task<std::optional<Json>> CommonTextsPage::openDialog(std::optional<Json> entry)
{
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return std::nullopt;
    auto pushed = nav->push([entry] { return new CommonTextDialog(entry); });
    const QVariant result = co_await std::move(pushed);
    if (!result.isValid()) co_return std::nullopt;
    const Json e = parseJsonOr(result.toString(), Json());
    if (!e.is_object()) co_return std::nullopt;
    co_return e;
}

QCoro::Task<void> CommonTextsPage::openCreateDialog()
{
    // The page may be destroyed while the dialog is open, so after the wait members are reached
    // through this pointer, and only once it has been tested.
    QPointer<CommonTextsPage> self(this);
    auto asked = openDialog(std::nullopt);
    const std::optional<Json> e = co_await std::move(asked);
    if (!self || !e) co_return;
    self->guarded([&] { self->model_->create(*e); });
    self->rebuild();
}

QCoro::Task<void> CommonTextsPage::openEditDialog(int position)
{
    QPointer<CommonTextsPage> self(this);
    // The range is checked before indexing, as a negative position cast to `size_t` would become a
    // huge index. The dialog then works on its own copy of the entry.
    if (position < 0 || position >= model_->size()) co_return;
    auto asked = openDialog(model_->entries()[size_t(position)]);
    const std::optional<Json> e = co_await std::move(asked);
    if (!self || !e) co_return;
    self->guarded([&] { self->model_->edit(position, *e); });
    self->rebuild();
}

QCoro::Task<void> CommonTextsPage::confirmDelete(int position)
{
    QPointer<CommonTextsPage> self(this);
    bool yes = false;
    {
        // Asked over the whole window: the creator panel steps aside meanwhile.
        PanelHiddenScope hidden;
        auto asked = Dialogs::confirm(Navigator::root(), tx("Confirm Delete", "确认删除"),
                                      tx("Are you sure you want to delete this common text?", "确定要删除这条常用文字吗？"));
        yes = co_await std::move(asked);
    }
    if (!self || !yes) co_return;
    self->guarded([&] { self->model_->deleteItem(position); });
    self->rebuild();
}

void CommonTextsPage::deleteSelected()
{
    // Like the other changes, this is followed by a rebuild even on failure, so the count and rows
    // show the reloaded state.
    guarded([&] { model_->deleteSelected(); });
    rebuild();
}

QCoro::Task<void> CommonTextsPage::clearAllDialog()
{
    QPointer<CommonTextsPage> self(this);
    // Starts as cancelled, and clearing needs exactly `confirmed`, so any other answer leaves the
    // list as it is.
    TypedConfirm::Answer answer = TypedConfirm::Answer::cancelled;
    {
        PanelHiddenScope hidden;
        TypedConfirm ask;
        ask.title = tx("Confirm Delete", "确认删除");
        ask.text = tx("Are you sure you want to clear all common texts?", "确定要清空所有常用文字吗？");
        ask.hint = tx("Please enter delete", "请输入delete");
        ask.word = QStringLiteral("delete");
        ask.trimmed = true;
        ask.closeOnWrong = true;
        ask.wrongWarning = tx("Incorrect confirm word", "确认词不正确");
        auto asked = TypedConfirm::ask(Navigator::root(), ask);
        answer = co_await std::move(asked);
    }
    if (!self || answer != TypedConfirm::Answer::confirmed) co_return;
    self->guarded([&] { self->model_->clear(); });
    self->rebuild();
}

// ---------------------------------------------------------------- the dialog

CommonTextDialog::CommonTextDialog(const std::optional<Json>& entry, QWidget* parent) : QWidget(parent)
{
    // Without an entry both fields start empty and the dialog creates; with one they start from
    // its "name" and "text".
    setObjectName(QStringLiteral("commonTextDialog"));
    QVBoxLayout* col = PromptPageParts::formPage(this, tx("Common Texts", "常用文字"), [this] { save(); });
    QWidget* form = col->parentWidget();
    col->addWidget(new QLabel(tx("Name (Optional)", "名称（可选）"), form));
    name_ = new QLineEdit(entry ? jsonString(*entry, "name") : QString(), form);
    name_->setObjectName(QStringLiteral("textName"));
    col->addWidget(name_);
    TextareaWithFullScreen::Params tp;
    tp.labelText = tx("Text Content", "文字内容");
    tp.hintText = tx("Please enter text content", "请输入文字内容");
    text_ = new TextareaWithFullScreen(tp, form);
    text_->setObjectName(QStringLiteral("textContent"));
    text_->setText(entry ? jsonString(*entry, "text") : QString());
    col->addWidget(text_, 1);
    rememberTypedInput(this);
}

// When no entry can be made from the fields, a warning appears and the dialog stays open with the
// input kept. Otherwise the entry leaves as JSON text in the route's result, which openDialog
// parses again; nothing is stored here.
void CommonTextDialog::save()
{
    const auto e = CommonTextsModel::entryFromDialog(name_->text(), text_->text());
    if (!e) {
        UiServices::showWarning(tx("Please enter text content", "请输入文字内容"));
        return;
    }
    if (Navigator* nav = Navigator::of(this); !nav || !nav->popRoute(this, qs(e->dump()))) deleteLater();
}
