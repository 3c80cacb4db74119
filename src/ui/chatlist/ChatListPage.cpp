#include "ui/chatlist/ChatListPage.h"
#include "ui/shell/AppTheme.h"
#include "ui/cloud/CloudImportDialog.h"

#include "core/chat/ChatEngine.h"
#include "core/chat/ChatListActions.h"
#include "core/chat/ChatListModel.h"
#include "core/chat/ChatRecord.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/memory/MemoryService.h"
#include "core/shell/AppErrorHandler.h"
#include "core/shell/TimeAgoUtils.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/StorageService.h"
#include "ui/apiconfig/LongPressButton.h"
#include "ui/chatlist/ChatListDelegate.h"
#include "ui/chatlist/ChatListView.h"
#include "ui/chatlist/ChatManagementPage.h"
#include "ui/chatlist/ChatNavigation.h"
#include "ui/chatlist/ChatRecordDialog.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/BusySpinner.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SearchBar.h"
#include "ui/widgets/TabPageHeader.h"

#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QPointer<ChatListPage>& pageRef()
{
    static QPointer<ChatListPage> p;
    return p;
}

enum BodyIndex { kFailed = 0, kLoading = 1, kList = 2, kEmpty = 3 };

// A spinner that a tap outside does not close, shown while a longer local action runs.
PopupDialog* showProgress(QWidget* context)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) return nullptr;
    auto* d = new PopupDialog(QString(), false);
    d->setObjectName(QStringLiteral("progressDialog"));
    auto* spinner = new BusySpinner(32, AppTheme::color(AppTheme::scheme().primary), d);
    d->body()->addWidget(spinner, 0, Qt::AlignCenter);
    auto t = nav->showPopup(d);
    Q_UNUSED(t);
    return d;
}

void closeProgress(QPointer<PopupDialog>& d)
{
    if (d && !d->isClosed()) d->closeWith(QVariant());
}

// Lets a just-opened dialog draw before synchronous work holds the event loop.
QCoro::Task<void> letItDraw() { co_await QCoro::sleepFor(std::chrono::milliseconds(30)); }
} // namespace

ChatListPage::ChatListPage(QWidget* parent) : QWidget(parent), model_(new ChatListModel(this))
{
    pageRef() = this;
    TimeAgoUtils::initialize();
    memoryService_ = std::make_unique<MemoryService>();
    const TabPageHeader::Frame frame = TabPageHeader::create(this, [] { return tx("Chat list", "对话列表"); });
    QVBoxLayout* v = frame.column;
    searchButton_ = new LongPressButton(QString(), this);
    searchButton_->setObjectName(QStringLiteral("chatSearch"));
    searchButton_->setIcon(LineIcons::icon(QStringLiteral("search"), Qt::white, 22));
    searchButton_->setIconSize(QSize(22, 22));
    searchButton_->setFlat(true);
    searchButton_->setFixedSize(40, 40);
    ViewBinding::bind(searchButton_, [this] { searchButton_->setToolTip(tx("Search chat", "搜索对话")); });
    connect(searchButton_, &LongPressButton::tapped, this, &ChatListPage::showSearch);
    connect(searchButton_, &LongPressButton::longPressed, this, [this] { AppErrorHandler::spawn(onSearchLongPress()); });
    add_ = new QToolButton(this);
    add_->setObjectName(QStringLiteral("chatAdd"));
    add_->setIcon(LineIcons::icon(QStringLiteral("add"), Qt::white, 24));
    add_->setIconSize(QSize(24, 24));
    add_->setAutoRaise(true);
    ViewBinding::bind(add_, [this] { add_->setToolTip(tx("New conversation", "新建对话")); });
    connect(add_, &QToolButton::clicked, this, [this] { AppErrorHandler::spawn(handleAddChat()); });
    // The cloud import, offered while cloud sync is switched on.
    cloud_ = new QToolButton(this);
    cloud_->setObjectName(QStringLiteral("chatCloudImport"));
    // An icon sized as its neighbours': the "☁" glyph of the text font was cut by the bar.
    cloud_->setIcon(LineIcons::icon(QStringLiteral("cloud_download"), Qt::white, 22));
    cloud_->setIconSize(QSize(22, 22));
    cloud_->setFixedSize(40, 40);
    cloud_->setAutoRaise(true);
    ViewBinding::bind(cloud_, [this] { cloud_->setToolTip(tx("Import", "导入")); });
    connect(cloud_, &QToolButton::clicked, this, [this] {
        QPointer<ChatListPage> self(this);
        AppErrorHandler::spawn([](QPointer<ChatListPage> page) -> QCoro::Task<void> {
            auto run = CloudImportDialog::run(page);
            const bool imported = co_await std::move(run);
            if (page && imported) page->refreshChatList();
        }(self));
    });
    frame.bar->addWidget(cloud_);
    syncCloudButton();
    frame.bar->addWidget(searchButton_);
    frame.bar->addWidget(add_);

    searchBar_ = new SearchBar(LineIcons::pixmap(QStringLiteral("search"), QColor(0xC9, 0xC5, 0xCA), 20),
                               LineIcons::icon(QStringLiteral("close"), Qt::white, 18), this);
    search_ = searchBar_->field();
    search_->setObjectName(QStringLiteral("chatSearchField"));
    ViewBinding::bind(search_, [this] { search_->setPlaceholderText(tx("Search chat...", "搜索对话...")); });
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
        model_->setQuery(t);
        showBody();
    });
    QToolButton* closeSearch = searchBar_->closeButton();
    closeSearch->setObjectName(QStringLiteral("chatSearchClose"));
    ViewBinding::bind(closeSearch, [closeSearch] { closeSearch->setToolTip(tx("Close search", "关闭搜索")); });
    connect(searchBar_, &SearchBar::closeClicked, this, &ChatListPage::hideSearch);
    v->addWidget(searchBar_);

    body_ = new QStackedWidget(this);
    // Failed.
    auto* failedPage = new QWidget(body_);
    auto* fv = new QVBoxLayout(failedPage);
    fv->addStretch(1);
    auto* errIcon = new QLabel(failedPage);
    errIcon->setPixmap(LineIcons::pixmap(QStringLiteral("error"), QColor(0xF2, 0xB8, 0xB5), 48));
    errIcon->setAlignment(Qt::AlignCenter);
    errorLabel_ = new QLabel(failedPage);
    errorLabel_->setWordWrap(true);
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setStyleSheet(QStringLiteral("color: #F2B8B5;"));
    auto* retry = new QPushButton(failedPage);
    retry->setObjectName(QStringLiteral("chatRetry"));
    ViewBinding::text(retry, [] { return tx("Retry", "重试"); });
    connect(retry, &QPushButton::clicked, this, &ChatListPage::refreshChatList);
    fv->addWidget(errIcon);
    fv->addWidget(errorLabel_);
    fv->addWidget(retry, 0, Qt::AlignCenter);
    fv->addStretch(1);
    body_->addWidget(failedPage);
    // Loading.
    auto* loadingPage = new QWidget(body_);
    auto* lv = new QVBoxLayout(loadingPage);
    lv->addWidget(new BusySpinner(32, AppTheme::color(AppTheme::scheme().primary), loadingPage), 0, Qt::AlignCenter);
    body_->addWidget(loadingPage);
    // The list.
    view_ = new ChatListView(body_);
    view_->setModel(model_);
    view_->setItemDelegate(new ChatListDelegate(view_));
    connect(view_, &ChatListView::openRequested, this, [this](const QString& id) { AppErrorHandler::spawn(openChat(id)); });
    connect(view_, &ChatListView::settingsRequested, this, [this](const QString& id) { AppErrorHandler::spawn(openSettings(id)); });
    connect(view_, &ChatListView::pinRequested, this, [this](const QString& id) {
        // The list is rebuilt: let the click finish first.
        QPointer<ChatListPage> self(this);
        QTimer::singleShot(0, this, [self, id] { if (self) self->togglePinChat(id); });
    });
    connect(view_, &ChatListView::deleteRequested, this, [this](const QString& id) {
        AppErrorHandler::spawn([](QPointer<ChatListPage> self, QString id) -> QCoro::Task<void> {
            auto ask = self->handleDeleteChat(id);
            const bool gone = co_await std::move(ask);
            if (self && !gone) self->view_->endSwipe();
        }(QPointer<ChatListPage>(this), id));
    });
    connect(view_, &ChatListView::copyRequested, this, [this](const QString& id) {
        AppErrorHandler::spawn(copyLastMessagesToClipboard(id, titleOf(id)));
    });
    connect(view_, &ChatListView::refreshRequested, this, &ChatListPage::refreshChatList);
    body_->addWidget(view_);
    // Nothing to show.
    auto* emptyPage = new QWidget(body_);
    auto* ev = new QVBoxLayout(emptyPage);
    ev->addStretch(1);
    empty_ = new QLabel(emptyPage);
    empty_->setWordWrap(true);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setStyleSheet(QStringLiteral("color: #B0AAB6;"));
    recover_ = new QPushButton(emptyPage);
    recover_->setObjectName(QStringLiteral("chatRecover"));
    recover_->setIcon(LineIcons::icon(QStringLiteral("restore"), Qt::white, 18));
    ViewBinding::text(recover_, [] { return tx("Recover old chats", "从旧版存储恢复聊天数据"); });
    connect(recover_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(recoverOldChats()); });
    ev->addWidget(empty_);
    ev->addWidget(recover_, 0, Qt::AlignCenter);
    ev->addStretch(2);
    body_->addWidget(emptyPage);
    v->addWidget(body_, 1);

    // A new UI language: texts and relative times are drawn again; nothing is reloaded.
    ViewBinding::bind(this, [this] {
        showBody();
        view_->viewport()->update();
    });
    // Back in the foreground: the list may have changed meanwhile.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s == Qt::ApplicationActive && initialised_) refreshChatList();
    });
    QPointer<ChatListPage> self(this);
    QTimer::singleShot(0, this, [self] { if (self) self->initServices(); });
    showBody();
}

ChatListPage::~ChatListPage()
{
    if (initialised_) {
        ChatMetaManager::instance().setOnChatsChanged({});
        ChatMetaManager::instance().setOnChatChanged({});
    }
}

ChatListPage* ChatListPage::instance() { return pageRef(); }

void ChatListPage::refreshTabStatic()
{
    if (ChatListPage* p = pageRef()) p->refreshList();
}

void ChatListPage::refreshList()
{
    QPointer<ChatListPage> self(this);
    QTimer::singleShot(0, this, [self] { if (self) self->refreshChatList(); });
}

void ChatListPage::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_F5) {
        refreshChatList();
        return;
    }
    if (e->matches(QKeySequence::Find)) {
        showSearch();
        return;
    }
    QWidget::keyPressEvent(e);
}

void ChatListPage::showBody()
{
    if (failed_) {
        errorLabel_->setText(errorText_);
        body_->setCurrentIndex(kFailed);
    } else if (loading_ && !initialised_) {
        body_->setCurrentIndex(kLoading);
    } else if (model_->rowCount() > 0) {
        body_->setCurrentIndex(kList);
    } else {
        empty_->setText(model_->query().isEmpty() ? tx("Click add chat", "点击右上角 + 号添加对话")
                                                  : tx("No matching chat", "没有找到匹配的对话"));
        recover_->setVisible(ChatListActions::oldChatFilesExist());
        body_->setCurrentIndex(kEmpty);
    }
}

// ---------------------------------------------------------------- loading

void ChatListPage::initServices()
{
    if (initialised_) return;
    loading_ = true;
    failed_ = false;
    showBody();
    try {
        storage_ = std::make_unique<StorageService>();
        auto& mgr = ChatMetaManager::instance();
        QPointer<ChatListPage> self(this);
        // The one listener slot: every reload anywhere in the application lands here.
        mgr.setOnChatsChanged([self](const ChatListRows& rows) {
            if (!self) return;
            self->model_->setRows(rows);
            self->showBody();
        });
        // A change to one chat moves only its row.
        mgr.setOnChatChanged([self](const QString& chatId, const ChatListRowRef& row) {
            if (!self) return;
            if (row) self->model_->setRow(row);
            else self->model_->removeRow(chatId);
            self->showBody();
        });
        mgr.refreshChatRows();
        initialised_ = true;
        loading_ = false;
    } catch (const std::exception& e) {
        loading_ = false;
        failed_ = true;
        errorText_ = tx("Initialization failed: ", "初始化失败: ") + ::errorText(e);
    }
    showBody();
}

void ChatListPage::syncCloudButton()
{
    bool on = false;
    try {
        on = StorageService().getCloudChatSyncEnabled();
    } catch (const std::exception& e) {
        qWarning() << "Chat list - reading the cloud sync switch failed:" << e.what();
    }
    if (cloud_) cloud_->setVisible(on);
}

void ChatListPage::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    syncCloudButton();
}

void ChatListPage::refreshChatList()
{
    syncCloudButton();
    loading_ = true;
    failed_ = false;
    showBody();
    // A first start loads the rows itself.
    const bool starting = !initialised_;
    initServices();
    if (failed_ || starting) return;
    try {
        // The listener replaces the list.
        ChatMetaManager::instance().refreshChatRows();
        loading_ = false;
    } catch (const std::exception& e) {
        loading_ = false;
        failed_ = true;
        errorText_ = tx("Refreshing the list failed: ", "刷新列表失败: ") + ::errorText(e);
    }
    showBody();
}

QString ChatListPage::titleOf(const QString& chatId) const
{
    const int row = model_->rowOfId(chatId);
    return row < 0 ? QString() : model_->index(row).data(ChatListModel::TitleRole).toString();
}

// ---------------------------------------------------------------- search

void ChatListPage::showSearch()
{
    searching_ = true;
    searchButton_->hide();
    searchBar_->open();
}

void ChatListPage::hideSearch()
{
    searching_ = false;
    search_->clear(); // clears the query through textChanged
    searchBar_->slideShut();
    searchButton_->show();
    view_->setFocus();
}

// ---------------------------------------------------------------- actions

QCoro::Task<void> ChatListPage::openChat(QString chatId)
{
    QPointer<ChatListPage> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto opened = ChatNavigation::openChat(nav, chatId);
    co_await std::move(opened);
    if (!self) co_return;
    // Back from the conversation: it may have changed.
    self->refreshChatList();
    // The row of the chat just left is where the keyboard goes on from.
    const int row = self->model_->rowOfId(chatId);
    if (row >= 0 && self->view_->isVisible()) {
        self->view_->setCurrentIndex(self->model_->index(row));
        self->view_->setFocus(Qt::OtherFocusReason);
    }
}

QCoro::Task<void> ChatListPage::openSettings(QString chatId)
{
    QPointer<ChatListPage> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav || !storage_) co_return;
    Json record = ChatMetaManager::instance().getLatestChatRecord(chatId);
    if (ChatRecord(record).isGroupChat()) {
        auto t = ChatNavigation::openGroupChatSettings(nav, record);
        co_await std::move(t);
    } else {
        StorageService* storage = storage_.get();
        MemoryService* memory = memoryService_.get();
        auto onReset = [self, chatId] { if (self) AppErrorHandler::spawn(self->resetConversation(chatId)); };
        auto onSave = [](const Json& edited) {
            Json copy = edited;
            try {
                ChatMetaManager::instance().updateChatRecord(copy);
            } catch (const std::exception& e) {
                qWarning() << "Chat list - storing the chat settings failed:" << e.what();
                ToastUtils::showError(::errorText(e));
            }
        };
        auto t = nav->push([record, storage, memory, onReset, onSave] {
            return new ChatManagementPage(record, storage, memory, onReset, onSave);
        });
        co_await std::move(t);
    }
    if (self) self->refreshChatList();
}

void ChatListPage::togglePinChat(const QString& chatId)
{
    try {
        ChatListActions::togglePin(chatId);
    } catch (const std::exception& e) {
        qWarning() << "Chat list - pinning failed:" << e.what();
        ToastUtils::showError(tx("Pin failed: ", "置顶失败: ") + ::errorText(e));
    }
}

QCoro::Task<bool> ChatListPage::handleDeleteChat(QString chatId)
{
    if (!model_->containsId(chatId)) co_return false;
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return false;
    QPointer<ChatListPage> self(this);
    auto ask = Dialogs::confirmExactWord(this, tx("Confirm delete", "确认删除"), QString(),
                                         tx("Please enter \"delete\" to confirm deletion", "请输入\"delete\"以确认删除"),
                                         QStringLiteral("delete"),
                                         tx("The input confirmation word is incorrect", "输入的确认词不正确"),
                                         tx("Delete", "删除"), tx("Cancel", "取消"), QStringLiteral("deleteChatDialog"));
    const bool confirmed = co_await std::move(ask);
    if (!self || !confirmed) co_return false;
    try {
        // Into the recycle bin first: when that copy fails nothing is deleted.
        ChatMetaManager::instance().deleteChatRecord(chatId);
    } catch (const std::exception& e) {
        qWarning() << "Chat list - deleting failed:" << e.what();
        ToastUtils::showError(::errorText(e));
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> ChatListPage::handleAddChat()
{
    if (!initialised_) co_return;
    QPointer<ChatListPage> self(this);
    // The dialog stores the record itself; the list follows through the listener.
    auto open = ChatRecordDialog::open(this, [](const Json&) {});
    co_await std::move(open);
    if (self) self->refreshChatList();
}

QCoro::Task<void> ChatListPage::copyLastMessagesToClipboard(QString chatId, QString title)
{
    QPointer<ChatListPage> self(this);
    QPointer<PopupDialog> progress = showProgress(this);
    Json messages;
    try {
        auto draw = letItDraw();
        co_await std::move(draw);
        if (!self) co_return;
        StorageService local;
        messages = (storage_ ? *storage_ : local).getChatMessagesPaginated(chatId, 10);
    } catch (const std::exception& e) {
        closeProgress(progress);
        ToastUtils::showError(tx("Copying the chat messages failed: ", "复制聊天记录失败: ") + ::errorText(e));
        co_return;
    }
    closeProgress(progress);
    if (!messages.is_array() || messages.empty()) {
        ToastUtils::showWarning(tx("This conversation has no messages yet", "该对话暂无消息记录"));
        co_return;
    }
    QGuiApplication::clipboard()->setText(ChatListActions::copyText(title, messages, Clock::now()));
    ToastUtils::showInfo(tx("Copied the latest chat messages (%1) to the clipboard", "已复制最后%1条聊天记录到剪贴板").arg(messages.size()));
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto* d = new PopupDialog(tx("Delete the last message", "删除最后一条消息"));
    d->setObjectName(QStringLiteral("deleteLastDialog"));
    d->addText(tx("Copied! Delete the last message?\n\nThis can mend a conversation in special cases.",
                   "复制成功！是否删除最后一条消息？\n\n这个功能可以用于特殊情况下的修复。"));
    d->addButton(tx("Cancel", "取消"), false);
    d->addButton(tx("Delete", "删除"), true, PopupDialog::ButtonStyle::danger);
    auto ask = nav->showPopup(d);
    const QVariant v = co_await std::move(ask);
    if (!self || !v.isValid() || !v.toBool()) co_return;
    auto del = deleteLastMessage(chatId);
    co_await std::move(del);
}

QCoro::Task<void> ChatListPage::deleteLastMessage(QString chatId)
{
    QPointer<ChatListPage> self(this);
    QPointer<PopupDialog> progress = showProgress(this);
    ChatListActions::DeleteLastResult result;
    try {
        auto draw = letItDraw();
        co_await std::move(draw);
        if (!self) co_return;
        result = ChatListActions::deleteLastMessage(chatId);
    } catch (const std::exception& e) {
        closeProgress(progress);
        ToastUtils::showError(tx("Deleting the message failed: ", "删除消息失败: ") + ::errorText(e));
        co_return;
    }
    closeProgress(progress);
    switch (result) {
    case ChatListActions::DeleteLastResult::noMessage: ToastUtils::showWarning(tx("This conversation has no messages yet", "该对话暂无消息记录")); co_return;
    case ChatListActions::DeleteLastResult::noId: ToastUtils::showError(tx("The message has no ID", "无法获取消息ID")); co_return;
    case ChatListActions::DeleteLastResult::deleted: break;
    }
    ToastUtils::showInfo(tx("The last message was deleted", "已删除最后一条消息"));
    refreshChatList();
}

QCoro::Task<void> ChatListPage::resetConversation(QString chatId)
{
    QPointer<ChatListPage> self(this);
    try {
        // The engine of the chat's open screen when there is one; else one for the reset alone.
        std::unique_ptr<ChatEngine> own;
        QPointer<ChatEngine> engine = ChatEngine::find(chatId);
        if (!engine) {
            own = std::make_unique<ChatEngine>(ChatMetaManager::instance().getLatestChatRecord(chatId));
            engine = own.get();
        }
        auto reset = engine->resetChat();
        co_await std::move(reset);
    } catch (const std::exception& e) {
        qWarning() << "Chat list - resetting the conversation failed:" << e.what();
        ToastUtils::showError(::errorText(e));
    }
    if (self) self->refreshChatList();
}

// ---------------------------------------------------------------- old per-chat files

QCoro::Task<void> ChatListPage::onSearchLongPress()
{
    QPointer<ChatListPage> self(this);
    if (!ChatListActions::oldChatFilesExist()) {
        showSearch();
        co_return;
    }
    auto ask = Dialogs::confirm(this, tx("Recover old chats", "从旧版存储恢复聊天数据"),
                                tx("Old chat files detected. Do you want to recover now?", "检测到旧版聊天文件，是否立即恢复？"),
                                tx("Confirm", "确定"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(ask);
    if (!self || !yes) co_return;
    auto run = recoverOldChats();
    co_await std::move(run);
}

QCoro::Task<void> ChatListPage::recoverOldChats()
{
    QPointer<ChatListPage> self(this);
    QPointer<PopupDialog> progress = showProgress(this);
    int count = 0;
    QStringList notes;
    try {
        auto draw = letItDraw();
        co_await std::move(draw);
        if (!self) co_return;
        StorageService local;
        count = (storage_ ? *storage_ : local).loadChatMetaAndMessagesFromFiles(&notes);
    } catch (const std::exception& e) {
        closeProgress(progress);
        ToastUtils::showError(tx("Recover chat data failed: ", "恢复聊天数据失败: ") + ::errorText(e));
        co_return;
    }
    closeProgress(progress);
    if (count < 1) {
        ToastUtils::showWarning(tx("No recoverable chat records found", "未找到可恢复的聊天记录"));
        co_return;
    }
    const QString done = tx("Successfully recovered %1 chat records", "已成功恢复 %1 个聊天记录").arg(count);
    if (notes.isEmpty()) ToastUtils::showInfo(done);
    else ToastUtils::showWarning(done + QLatin1Char('\n') + notes.join(QLatin1Char('\n')));
    refreshChatList();
}
