/*
 * Shows the archived topics of one chat as a list, and a single topic in a read-only viewer. The
 * model holds the entries; its changed signal drives refresh, which hands them to the row model
 * and picks spinner, message or list. Row gestures start coroutines that note the entry's id
 * before they wait, because the row number may be out of date afterwards. To put a topic back, the
 * viewer asks, closes itself and calls its callback; the list page then reloads the snapshot on a
 * later turn of the event loop and closes with true, which open passes to its caller.
 */
#include "ui/sidepages/ChatHistoryPage.h"

#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/sidepages/ChatHistoryModel.h"
#include "core/store/PathUtils.h"
#include "ui/chat/ChatEngineDialogs.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/BusySpinner.h"
#include "ui/widgets/CardListView.h"
#include "ui/widgets/JsonListModel.h"
#include "ui/widgets/TextareaWithFullScreen.h"
#include "ui/world/WorldUi.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QColor c(quint32 argb) { return AppTheme::color(argb); }
}

ChatHistoryPage::ChatHistoryPage(QString chatId, QWidget* parent)
    : QWidget(parent), model_(new ChatHistoryModel(std::move(chatId), std::make_shared<ChatScreenToasts>(), this))
{
    QHBoxLayout* actions = nullptr;
    QWidget* body = WorldPages::frame(this, tx("History chat record", "历史聊天记录"), &actions);
    clearAll_ = WorldPages::barButton(this, QStringLiteral("sweep"), tx("Clear all history", "清空所有历史"), QStringLiteral("clearAll"));
    actions->addWidget(clearAll_);
    connect(clearAll_, &QToolButton::clicked, this, [this] {
        const bool yes = WorldPages::confirmWord(this, tx("Confirm clear all", "确认清空"),
                                                 {tx("Are you sure you want to clear all history records?", "确定要清空所有历史记录吗？")},
                                                 tx("Please enter clean", "请输入clean"), tx("Clear", "清空"), QStringLiteral("clean"),
                                                 tx("Input confirmation word is incorrect", "输入的确认词不正确"));
        // confirmWord has already compared the typed word, so the literal is passed on;
        // clearAllWithWord compares again because it can also be called directly.
        if (yes) clearAllWithWord(QStringLiteral("clean"));
    });
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(8, 4, 8, 0);
    stack_ = new QStackedWidget(body);
    // The order of adding matters: refresh selects by number, 0 spinner, 1 message, 2 list. The
    // first one added also shows until the model first signals a change.
    stack_->addWidget(WorldPages::loadingView(stack_));
    message_ = new QLabel(stack_);
    message_->setObjectName(QStringLiteral("historyMessage"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    stack_->addWidget(message_);
    rows_ = new JsonListModel(this);
    list_ = new CardListView(stack_);
    list_->setObjectName(QStringLiteral("historyList"));
    list_->setModel(rows_);
    // Each line is placed from the bottom of the one above. At width 360 both are 328 wide, with
    // 16 free at either side. A title 20 high starts at 10 and has its bottom at 29, so the
    // subtitle starts at 35; if that is 16 high, its bottom is 50 and the card is 62 high.
    list_->setRowBuilder([this](const QModelIndex& index, int width) {
        const auto& s = AppTheme::scheme();
        const Json& h = rows_->row(index.row());
        CardRow r;
        r.background = c(s.surfaceContainerHigh);
        const CardItem title = CardRows::line(ChatHistoryModel::entryTitle(h), CardRows::font(font(), 16, true), c(s.onSurface), 16, 10,
                                              std::max(10, width - 32));
        r.items << title;
        const CardItem sub = CardRows::line(ChatHistoryModel::entrySubtitle(h), font(), c(s.onSurfaceVariant), 16, title.rect.bottom() + 6,
                                            title.rect.width());
        r.items << sub;
        r.height = sub.rect.bottom() + 12;
        return r;
    });
    stack_->addWidget(list_);
    col->addWidget(stack_, 1);
    connect(list_, &CardListView::itemClicked, this, [this](int row, const QString&) { AppErrorHandler::spawn(viewHistoryDetails(row)); });
    connect(list_, &CardListView::deleteRequested, this, [this](int row) { AppErrorHandler::spawn(confirmDelete(row)); });
    connect(list_, &CardListView::editRequested, this, [this](int row) { AppErrorHandler::spawn(editTitle(row)); });
    // Connected before loading starts, so that a change signalled during the call already reaches
    // refresh.
    connect(model_, &ChatHistoryModel::changed, this, &ChatHistoryPage::refresh);
    model_->loadChatHistories();
}

// Waits until the pushed page closes. The type is checked as well as the value because QVariant
// converts freely: a string such as "save" would also give true from toBool. An empty result, or a
// context without a navigator, gives false.
QCoro::Task<bool> ChatHistoryPage::open(QWidget* context, QString chatId)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return false;
    auto shown = nav->push(new ChatHistoryPage(std::move(chatId)));
    const QVariant result = co_await std::move(shown);
    co_return result.typeId() == QMetaType::Bool && result.toBool();
}

QString ChatHistoryPage::titleText() const
{
    return model_->isLoading() ? tx("History chat record", "历史聊天记录") : tx("Chat History", "聊天历史");
}

// The label keeps its text while another page of the stack shows, so the current widget decides.
QString ChatHistoryPage::messageText() const { return stack_->currentWidget() == message_ ? message_->text() : QString(); }

void ChatHistoryPage::refresh()
{
    WorldPages::setTitle(this, titleText());
    rows_->setRows(model_->histories());
    const bool empty = model_->histories().empty();
    clearAll_->setVisible(!model_->isLoading() && !empty);
    message_->setText(tx("No history record", "暂无历史记录"));
    // Loading wins over empty: a list that is still being read must not be reported as having no
    // records.
    stack_->setCurrentIndex(model_->isLoading() ? 0 : empty ? 1 : 2);
    list_->refreshRows();
}

QCoro::Task<void> ChatHistoryPage::viewHistoryDetails(int row)
{
    if (row < 0 || row >= int(model_->histories().size())) co_return;
    // A copy, since the model's list may change while the viewer is open.
    const Json history = model_->histories()[size_t(row)];
    const QString id = jsonString(history, "id");
    QPointer<ChatHistoryPage> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    // The callback may outlive this page, hence the guarded pointer. The zero timer lets the
    // viewer's own closing finish first, and having the page as its context drops the call if the
    // page goes in between.
    auto* viewer = new ChatHistoryViewerPage(history, [self, id](const Json&) {
        // The viewer has closed itself; the conversation changes only now.
        if (self) QTimer::singleShot(0, self.data(), [self, id] { if (self) self->loadHistoryMessages(id); });
    });
    auto shown = nav->push(viewer);
    co_await std::move(shown);
}

// A failed reload leaves the page open, so another topic can be chosen. Success closes it with
// true, the value open waits for.
bool ChatHistoryPage::loadHistoryMessages(const QString& snapshotId)
{
    ChatScreenToasts toasts;
    if (!ChatHistoryModel::reloadSnapshot(model_->chatId(), snapshotId, toasts)) return false;
    if (Navigator* nav = Navigator::enclosing(this)) nav->popRoute(this, true);
    return true;
}

QCoro::Task<void> ChatHistoryPage::confirmDelete(int row)
{
    if (row < 0 || row >= int(model_->histories().size())) co_return;
    // The id is read before the question: entries may shift while the dialog is open, and the row
    // could then name another topic.
    const QString id = jsonString(model_->histories()[size_t(row)], "id");
    QPointer<ChatHistoryPage> self(this);
    auto ask = Dialogs::confirm(this, tx("Confirm delete", "确认删除"),
                                tx("Are you sure you want to delete this history record?", "确定要删除这条历史记录吗？"),
                                tx("Delete", "删除"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(ask);
    if (!yes || !self) co_return;
    self->model_->deleteHistory(id);
}

QCoro::Task<void> ChatHistoryPage::editTitle(int row)
{
    if (row < 0 || row >= int(model_->histories().size())) co_return;
    const Json h = model_->histories()[size_t(row)];
    const QString id = jsonString(h, "id");
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    QPointer<ChatHistoryPage> self(this);
    auto* d = new PopupDialog(tx("Edit title", "编辑标题"), true);
    TextareaWithFullScreen::Params p;
    p.labelText = tx("Title", "标题");
    p.hintText = tx("Please enter new title", "请输入新标题");
    p.maxLines = 3;
    auto* area = new TextareaWithFullScreen(p, d->card());
    area->setText(jsonString(h, "title"));
    d->body()->addWidget(area);
    d->addButton(tx("Cancel", "取消"), QVariant());
    d->addButton(tx("Save", "保存"), QStringLiteral("save"), PopupDialog::ButtonStyle::filled);
    // The text is copied out while the popup is closing, because its field may no longer exist
    // once the await returns. This happens on Cancel too; only the result "save" lets the copy
    // reach the model.
    auto text = std::make_shared<QString>();
    connect(d, &PopupDialog::closed, d, [area, text](const QVariant&) { *text = area->text(); });
    auto shown = nav->showPopup(d);
    const QVariant v = co_await std::move(shown);
    if (!self || v.toString() != QLatin1String("save")) co_return;
    // Exactly as typed: an empty title is a title too.
    self->model_->updateTitle(id, *text);
}

// The comparison is exact, so "Clean" or "clean " is refused with a warning and nothing is
// deleted.
bool ChatHistoryPage::clearAllWithWord(const QString& word)
{
    if (word != QLatin1String("clean")) {
        ChatScreenToasts().showWarning(tx("Input confirmation word is incorrect", "输入的确认词不正确"));
        return false;
    }
    return model_->clearAll();
}

// ---- the viewer ------------------------------------------------------------------------

ChatHistoryViewerPage::ChatHistoryViewerPage(Json history, std::function<void(const Json&)> onReload, QWidget* parent)
    : QWidget(parent), history_(std::move(history)), onReload_(std::move(onReload))
{
    QHBoxLayout* actions = nullptr;
    QWidget* body = WorldPages::frame(this, tx("History chat record", "历史聊天记录"), &actions);
    reload_ = WorldPages::barButton(this, QStringLiteral("restore"), tx("Reload history record", "重新加载历史记录"), QStringLiteral("reload"));
    actions->addWidget(reload_);
    connect(reload_, &QToolButton::clicked, this, [this] { AppErrorHandler::spawn(confirmReload()); });
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    list_ = new ChatMessageList(body);
    col->addWidget(list_, 1);
    const Json role = history_.value("role", Json());
    if (role.is_object()) {
        const QString bg = jsonString(role, "background");
        if (!bg.isEmpty()) background_ = QPixmap(PathUtils::getAbsolutePath(bg));
    }
    // As stored, no names and no avatars; a tap offers Copy.
    list_->setChatRecord(Json::object(), Json::object(), false, false, false, std::nullopt);
    list_->setPaging(false, false);
    // The default covers only a missing key. A stored value of another type, such as null, comes
    // back as it is and is replaced by an empty array below.
    const Json messages = history_.value("messages", Json::array());
    list_->setMessages(messages.is_array() ? messages : Json::array());
}

// Fills the page and crops what sticks out, centred. A 1000x1000 picture on a 400x800 page is
// scaled to 800x800 and drawn at x = -200, losing 200 at each side. A picture that could not be
// loaded is null and leaves the page plain.
void ChatHistoryViewerPage::paintEvent(QPaintEvent*)
{
    if (background_.isNull()) return;
    QPainter p(this);
    const QPixmap scaled = background_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    p.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
}

QCoro::Task<void> ChatHistoryViewerPage::confirmReload()
{
    QPointer<ChatHistoryViewerPage> self(this);
    auto ask = Dialogs::confirm(this, tx("Confirm reload", "确认重新加载"),
                                tx("Are you sure you want to reload this history record? This will replace the current conversation.",
                                   "确定要重新加载这条历史记录吗？这将替换当前对话。"),
                                tx("Confirm", "确定"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(ask);
    if (!yes || !self) co_return;
    // Callback and messages are copied to locals first, because popRoute may destroy this viewer.
    // After it, no member may be touched.
    auto reload = self->onReload_;
    const Json messages = self->history_.value("messages", Json::array());
    if (Navigator* nav = Navigator::enclosing(self)) nav->popRoute(self, true);
    if (reload) reload(messages);
}
