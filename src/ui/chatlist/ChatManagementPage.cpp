#include "ui/chatlist/ChatManagementPage.h"
#include "ui/chatlist/ChatSyncTab.h"

#include "core/agent/ToolService.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/StorageService.h"
#include "ui/chatlist/ChatBasicTab.h"
#include "ui/chatlist/ChatInterfaceTab.h"
#include "ui/chatlist/ChatMemoryTab.h"
#include "ui/chatlist/ChatPromptTab.h"
#include "ui/chatlist/ChatSettingsHooks.h"
#include "ui/chatlist/ChatToolsTab.h"
#include "ui/framework/DiscardChanges.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/ViewBinding.h"
#include "ui/widgets/LineIcons.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QLabel* wrapped(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

// The Topic tab: the archived topics of the conversation.
class ChatTopicTab : public ChatSettingsTab {
public:
    explicit ChatTopicTab(ChatManagementPage* page) : ChatSettingsTab(page), owner_(page)
    {
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(16, 16, 16, 16);
        text_ = wrapped(QString(), this);
        button_ = new QPushButton(this);
        button_->setObjectName(QStringLiteral("viewTopicHistory"));
        connect(button_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(openHistory()); });
        v->addWidget(text_);
        v->addSpacing(12);
        v->addWidget(button_, 0, Qt::AlignLeft);
        v->addStretch(1);
        refresh();
    }
    void refresh() override
    {
        text_->setText(tx("Here you can view and manage the history of the current conversation.",
                          "在这里您可以查看和管理当前对话的历史话题。"));
        button_->setText(tx("View topic history", "查看历史话题"));
    }

private:
    QCoro::Task<void> openHistory()
    {
        QPointer<ChatManagementPage> page(owner_);
        auto open = ChatSettingsHooks::instance().openTopicHistory(owner_, page_->storage(), model().chatId());
        const bool loaded = co_await std::move(open);
        // A topic loaded into the chat: the opener reloads it, this page has nothing to save.
        if (page && loaded) page->closeWithResult(true);
    }
    ChatManagementPage* owner_;
    QLabel* text_;
    QPushButton* button_;
};

} // namespace

ChatManagementPage::ChatManagementPage(Json chatRecord, StorageService* storageService, MemoryService* memoryService,
                                       std::function<void()> onReset, std::function<void(const Json&)> onSave, QWidget* parent)
    : QWidget(parent), model_(std::move(chatRecord)), storage_(storageService), memory_(memoryService),
      onReset_(std::move(onReset)), onSave_(std::move(onSave))
{
    setObjectName(QStringLiteral("pageSurface"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 12, 4);
    back_ = new QToolButton(this);
    back_->setObjectName(QStringLiteral("chatSettingsBack"));
    back_->setIcon(LineIcons::icon(QStringLiteral("back"), Qt::white, 22));
    back_->setIconSize(QSize(22, 22));
    back_->setAutoRaise(true);
    connect(back_, &QToolButton::clicked, this, [this] { Navigator::leave(this); });
    Navigator::markBackControl(back_);
    auto* title = new QLabel(this);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    save_ = new QPushButton(this);
    save_->setObjectName(QStringLiteral("chatSettingsSave"));
    save_->setEnabled(false); // until loading ends
    connect(save_, &QPushButton::clicked, this, [this] { handleSubmit(); });
    bar->addWidget(back_);
    bar->addWidget(title, 1);
    bar->addWidget(save_);
    v->addLayout(bar);

    // The tab bar's own scroll arrows lay over the ends of the names ("asic settings"): the
    // whole bar scrolls sideways in a strip of its own instead, the chosen tab kept in view.
    auto* tabStrip = new QScrollArea(this);
    tabStrip->setObjectName(QStringLiteral("chatSettingsTabStrip"));
    tabStrip->setFrameShape(QFrame::NoFrame);
    tabStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tabStrip->setWidgetResizable(true);
    tabBar_ = new QTabBar(tabStrip);
    tabBar_->setObjectName(QStringLiteral("chatSettingsTabs"));
    tabBar_->setExpanding(false);
    tabBar_->setUsesScrollButtons(false);
    tabBar_->setElideMode(Qt::ElideNone);
    tabBar_->setDrawBase(false);
    for (int i = 0; i < TabCount; ++i) tabBar_->addTab(QString());
    tabStrip->setWidget(tabBar_);
    auto fitStrip = [tabStrip, bar = tabBar_] {
        const int scrollH = tabStrip->horizontalScrollBar()->isVisible() ? tabStrip->horizontalScrollBar()->sizeHint().height() : 0;
        tabStrip->setFixedHeight(bar->sizeHint().height() + scrollH);
        const int i = bar->currentIndex();
        if (i >= 0) tabStrip->ensureVisible(bar->tabRect(i).center().x(), bar->tabRect(i).center().y(), bar->tabRect(i).width() / 2 + 8, 0);
    };
    connect(tabBar_, &QTabBar::currentChanged, tabStrip, [fitStrip] { fitStrip(); });
    connect(tabStrip->horizontalScrollBar(), &QScrollBar::rangeChanged, tabStrip, [fitStrip] { fitStrip(); });
    fitTabStrip_ = fitStrip;
    v->addWidget(tabStrip);
    stack_ = new QStackedWidget(this);
    for (int i = 0; i < TabCount; ++i) {
        auto* scroll = new QScrollArea(stack_);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrolls_[size_t(i)] = scroll;
        stack_->addWidget(scroll);
    }
    v->addWidget(stack_, 1);
    connect(tabBar_, &QTabBar::currentChanged, this, [this](int i) { showTab(Tab(i)); });

    // Texts follow the UI language; a change of language or theme reloads the page from the
    // written copy (see initData).
    ViewBinding::bind(this, [this, title] {
        title->setText(tx("Chat management", "对话管理"));
        save_->setText(tx("Save", "保存"));
        back_->setToolTip(tx("Back", "返回"));
        const char* names[TabCount][2] = {{"Basic settings", "基本设置"}, {"Interface", "界面"}, {"Topic", "话题"},
                                          {"Memory", "记忆"},          {"Prompt", "提示词"},  {"Tools", "工具"},
                                          {"Sync", "同步"}};
        for (int i = 0; i < TabCount; ++i) tabBar_->setTabText(i, tx(names[i][0], names[i][1]));
        fitTabStrip_();
        if (bound_) initData();
    });
    bound_ = true;
    showTab(Basic);

    QPointer<ChatManagementPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->initializeTools();
        self->initData();
    });
}

ChatManagementPage::~ChatManagementPage() = default;

ChatSettingsTab* ChatManagementPage::buildTab(Tab t)
{
    switch (t) {
    case Basic: return new ChatBasicTab(this);
    case Interface: return new ChatInterfaceTab(this);
    case Topic: return new ChatTopicTab(this);
    case Memory: return new ChatMemoryTab(this);
    case Prompt: return new ChatPromptTab(this);
    case Tools: return new ChatToolsTab(this);
    case Sync:
    case TabCount: break;
    }
    return new ChatSyncTab(this);
}

void ChatManagementPage::showTab(Tab t)
{
    if (!tabs_[t]) {
        tabs_[t] = buildTab(t);
        scrolls_[t]->setWidget(tabs_[t]);
    }
    if (tabBar_->currentIndex() != t) {
        const QSignalBlocker block(tabBar_);
        tabBar_->setCurrentIndex(t);
    }
    stack_->setCurrentIndex(t);
}

ChatManagementPage::Tab ChatManagementPage::currentTab() const { return Tab(stack_->currentIndex()); }

void ChatManagementPage::refreshTabs()
{
    for (ChatSettingsTab* t : tabs_)
        if (t) t->refresh();
}

void ChatManagementPage::initData()
{
    if (!storage_) return;
    model_.load(*storage_);
    save_->setEnabled(true);
    refreshTabs();
    if (model_.persistentMemory)
        if (auto* memory = static_cast<ChatMemoryTab*>(tabs_[Memory])) memory->loadIndexCount(true);
}

void ChatManagementPage::initializeTools()
{
    std::vector<ChatManagementModel::Tool> tools;
    Json rows = Json::array();
    try {
        for (const AgentTool& t : ToolService::instance().getChatBasicTools(model_.chatId()))
            tools.push_back({t.name, t.description});
    } catch (const std::exception& e) {
        // Without the tool list the servers are not read either.
        qWarning() << "Chat settings - loading the tools failed:" << e.what();
        return;
    }
    try {
        if (storage_) rows = storage_->getAllMcpServers();
    } catch (const std::exception& e) {
        qWarning() << "Chat settings - reading the MCP servers failed:" << e.what();
        rows = Json::array();
    }
    model_.loadTools(tools, rows);
    if (tabs_[Tools]) tabs_[Tools]->refresh();
}

bool ChatManagementPage::hasUnsavedInput() const { return !closed_ && model_.hasUnsavedInput(); }

QCoro::Task<bool> ChatManagementPage::canLeave()
{
    if (!hasUnsavedInput()) co_return true;
    auto ask = DiscardChanges::ask(this);
    co_return co_await std::move(ask);
}

bool ChatManagementPage::handleSubmit()
{
    if (closed_ || !model_.loaded()) return false;
    if (ChatSettingsTab* t = tabs_[currentTab()]; t && !t->validate()) return false;
    const Json record = model_.buildSaveRecord();
    if (onSave_) onSave_(record);
    closeWithResult(QVariant());
    return true;
}

void ChatManagementPage::saveAtOnce(const Json& record)
{
    if (onSave_) onSave_(record);
}

void ChatManagementPage::resetAndClose()
{
    // The reset runs once the page is gone; it is not waited for.
    auto reset = onReset_;
    closeWithResult(QVariant());
    if (reset) QTimer::singleShot(0, [reset] { reset(); });
}

void ChatManagementPage::closeWithResult(const QVariant& result)
{
    if (closed_) return;
    closed_ = true;
    if (Navigator* nav = Navigator::of(this)) nav->popRoute(this, result);
}
