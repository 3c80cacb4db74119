#include "ui/chatlist/ChatMemoryTab.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "core/store/MessageManager.h"
#include "ui/chatlist/ChatSettingsHooks.h"
#include "ui/widgets/SettingsRows.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/BusySpinner.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/LineIcons.h"
#include "ui/widgets/SwitchTile.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {


// The chat's message manager for the length of one action.
struct Messages {
    explicit Messages(const QString& chatId) : id(chatId), manager(MessageManager::obtain(chatId)) {}
    ~Messages() { MessageManager::releaseInstance(id); }
    QString id;
    std::shared_ptr<MessageManager> manager;
};
} // namespace

ChatMemoryTab::ChatMemoryTab(ChatSettingsHost* page) : ChatSettingsTab(page)
{
    ChatManagementModel& m = model();
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 12, 16, 24);
    col->setSpacing(8);

    longTerm_ = new SwitchTile(QString(), QString(), this);
    longTerm_->setObjectName(QStringLiteral("longTermTile"));
    longTerm_->onToggled = [this](bool on) {
        model().longTermMemory = on;
        refresh();
    };
    col->addWidget(longTerm_);

    longTermSection_ = new QWidget(this);
    auto* lt = new QVBoxLayout(longTermSection_);
    lt->setContentsMargins(0, 0, 0, 0);
    autoExtract_ = new SwitchTile(QString(), QString(), longTermSection_);
    autoExtract_->onToggled = [this](bool on) { model().autoExtractMemory = on; };
    addTime_ = new SwitchTile(QString(), QString(), longTermSection_);
    addTime_->onToggled = [this](bool on) { model().addTimeToMemory = on; };
    lt->addWidget(autoExtract_);
    lt->addWidget(addTime_);
    auto labelled = [](QWidget* parent, QVBoxLayout* into, QLabel*& label, EnhancedSlider* s, QLabel** cap) {
        label = new QLabel(parent);
        label->setWordWrap(true);
        into->addWidget(label);
        into->addWidget(s);
        s->nameBy(label);
        if (cap) {
            *cap = SettingsRows::caption(parent);
            into->addWidget(*cap);
        }
    };
    trigger_ = SettingsRows::slider(m.memoryExtractionTrigger, 1, 30, 29, 1, 0, [this](double v) {
        model().memoryExtractionTrigger = int(v);
        refresh();
    }, longTermSection_);
    labelled(longTermSection_, lt, triggerLabel_, trigger_, &triggerCaption_);
    minimum_ = SettingsRows::slider(m.memoryExtractionMinMessages, 1, 30, 29, 1, 0, [this](double v) {
        model().memoryExtractionMinMessages = int(v);
        refresh();
    }, longTermSection_);
    labelled(longTermSection_, lt, minimumLabel_, minimum_, &minimumCaption_);
    max_ = SettingsRows::slider(m.maxMemories, 100, 5000, 49, 1, 1, [this](double v) {
        model().maxMemories = int(v);
        refresh();
    }, longTermSection_);
    labelled(longTermSection_, lt, maxLabel_, max_, nullptr);
    manage_ = new QPushButton(longTermSection_);
    manage_->setObjectName(QStringLiteral("manageMemory"));
    connect(manage_, &QPushButton::clicked, this, [this] {
        ChatSettingsHooks::instance().openMemoryEditor(this, model().chatId(), page_->memoryService());
    });
    lt->addWidget(manage_, 0, Qt::AlignLeft);
    col->addWidget(longTermSection_);

    col->addWidget(SettingsRows::divider(this));

    persistent_ = new SwitchTile(QString(), QString(), this);
    persistent_->setObjectName(QStringLiteral("persistentTile"));
    persistent_->onToggled = [this](bool on) {
        model().persistentMemory = on;
        refresh();
        if (on) loadIndexCount(true);
    };
    col->addWidget(persistent_);
    persistentSection_ = new QWidget(this);
    auto* pm = new QVBoxLayout(persistentSection_);
    pm->setContentsMargins(0, 0, 0, 0);
    fullText_ = new SwitchTile(QString(), QString(), persistentSection_);
    fullText_->setObjectName(QStringLiteral("fullTextTile"));
    fullText_->onToggled = [this](bool on) { model().fullTextSearchTool = on; };
    pm->addWidget(fullText_);
    context_ = SettingsRows::slider(m.persistentMemoryContextCount, 5, 100, 19, 1, 1, [this](double v) {
        model().persistentMemoryContextCount = int(v);
        refresh();
    }, persistentSection_);
    labelled(persistentSection_, pm, contextLabel_, context_, &contextCaption_);
    auto* buttons = new QHBoxLayout;
    clear_ = new QPushButton(persistentSection_);
    clear_->setObjectName(QStringLiteral("clearIndex"));
    clear_->setIcon(LineIcons::icon(QStringLiteral("clear_all"), QColor(0xF2, 0xB8, 0xB5), 18));
    clear_->setStyleSheet(QStringLiteral("QPushButton { color: #F2B8B5; }"));
    connect(clear_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(clearIndex()); });
    rebuild_ = new QPushButton(persistentSection_);
    rebuild_->setObjectName(QStringLiteral("rebuildIndex"));
    ViewBinding::bind(rebuild_, [b = rebuild_] {
        const QColor accent = AppTheme::color(AppTheme::scheme().primary);
        b->setIcon(LineIcons::icon(QStringLiteral("refresh"), accent, 18));
        b->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(accent.name()));
    });
    connect(rebuild_, &QPushButton::clicked, this, [this] { AppErrorHandler::spawn(rebuildIndex()); });
    buttons->addWidget(clear_, 1);
    buttons->addWidget(rebuild_, 1);
    pm->addLayout(buttons);
    col->addWidget(persistentSection_);
    col->addStretch(1);
    refresh();
}

void ChatMemoryTab::refresh()
{
    const ChatManagementModel& m = model();
    longTerm_->setTitle(tx("Enable long-term memory", "开启长期记忆"));
    longTerm_->setSubtitle(tx("After enabling, AI will remember the previous conversation content", "开启后AI将记住之前的对话内容"));
    longTerm_->setChecked(m.longTermMemory);
    longTermSection_->setVisible(m.longTermMemory);
    autoExtract_->setTitle(tx("Auto extract memory", "自动提取记忆"));
    autoExtract_->setSubtitle(tx("After enabling, AI will automatically extract memory after each conversation, and only load "
                                 "existing memory after disabling",
                                 "开启后每次对话后自动提取记忆，关闭后只加载已有记忆"));
    autoExtract_->setChecked(m.autoExtractMemory);
    addTime_->setTitle(tx("Add time to memory", "记忆追加时间"));
    addTime_->setSubtitle(tx("After enabling, AI will automatically add time tags to long-term memory, and only save pure text "
                             "memory after disabling",
                             "开启后自动为长期记忆添加时间标记，关闭后只保存纯文本记忆"));
    addTime_->setChecked(m.addTimeToMemory);
    triggerLabel_->setText(tx("Memory extraction count: ", "记忆提取触发轮次：") + QString::number(m.memoryExtractionTrigger));
    trigger_->setValue(m.memoryExtractionTrigger);
    triggerCaption_->setText(m.memoryExtractionTrigger == 1
                                 ? tx("Trigger memory extraction every time", "每次对话都会触发记忆提取")
                                 : tx("Trigger memory extraction every %1 conversations", "每 %1 条对话触发一次记忆提取")
                                       .arg(m.memoryExtractionTrigger));
    minimumLabel_->setText(tx("Minimum extraction count", "记忆提取对话最小条数：") + QStringLiteral(" ") +
                           QString::number(m.memoryExtractionMinMessages));
    minimum_->setValue(m.memoryExtractionMinMessages);
    minimumCaption_->setText(tx("When the trigger count is greater than %1, use the trigger count, otherwise use %1 conversation "
                                "messages for memory extraction",
                                "当触发轮次大于 %1 时使用触发轮次，否则使用 %1 条对话进行记忆提取")
                                 .arg(m.memoryExtractionMinMessages));
    maxLabel_->setText(tx("Maximum long-term memories:", "长期记忆最大数量：") + QStringLiteral(" ") + QString::number(m.maxMemories));
    max_->setValue(m.maxMemories);
    manage_->setText(tx("Manage long term memory", "管理长期记忆"));

    persistent_->setTitle(tx("Enable persistent memory", "启用永久记忆"));
    persistent_->setSubtitle(tx("Searches the conversation history for context by full-text search; by default only what is said after it is "
                                "on is indexed. Duplicates of the current context are left out",
                                "基于全文检索实现，可自动搜索历史对话作为上下文，默认只对开启后的对话建立索引。系统会自动去重，避免与当前上下文重复"));
    persistent_->setChecked(m.persistentMemory);
    persistentSection_->setVisible(m.persistentMemory);
    fullText_->setTitle(tx("Enable full text search tool", "启用全文检索工具"));
    fullText_->setSubtitle(tx("Allow AI to use full text search (requires index)", "允许AI使用整句进行全文检索·依赖索引"));
    fullText_->setChecked(m.fullTextSearchTool);
    contextLabel_->setText(tx("Persistent memories loaded into the context:", "载入记忆上下文条数：") + QStringLiteral(" ") +
                           QString::number(m.persistentMemoryContextCount));
    context_->setValue(m.persistentMemoryContextCount);
    contextCaption_->setText(tx("Load %1 related history conversations from persistent memory", "从永久记忆中检索并载入最多 %1 条相关历史对话")
                                 .arg(m.persistentMemoryContextCount));
    clear_->setText(countLoading_ ? tx("Loading...", "加载中...")
                                  : tx("Clear index (%1)", "清空索引 (%1条)").arg(indexed_));
    rebuild_->setText(tx("Rebuild index", "重建索引"));
    clear_->setEnabled(!countLoading_);
    rebuild_->setEnabled(!countLoading_);
}

void ChatMemoryTab::loadIndexCountNow()
{
    try {
        Messages m(model().chatId());
        indexed_ = int(jsonInt(m.manager->getPersistentMemoryStats(), "indexed_messages", 0));
    } catch (const std::exception& e) {
        qWarning() << "Chat settings - reading the index count failed:" << e.what();
    }
}

void ChatMemoryTab::loadIndexCount(bool withFlag)
{
    if (!withFlag) {
        loadIndexCountNow();
        refresh();
        return;
    }
    countLoading_ = true;
    refresh();
    // The count is read once the buttons show that it is on its way.
    QPointer<ChatMemoryTab> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->loadIndexCountNow();
        self->countLoading_ = false;
        self->refresh();
    });
}

QCoro::Task<void> ChatMemoryTab::rebuildIndex()
{
    QPointer<ChatMemoryTab> self(this);
    Navigator* nav = Navigator::of(this);
    if (!nav) co_return;
    auto* d = new PopupDialog(tx("Rebuild index", "重建索引"), false);
    d->setObjectName(QStringLiteral("rebuildDialog"));
    d->body()->addWidget(new BusySpinner(28, AppTheme::color(AppTheme::scheme().primary), d), 0, Qt::AlignCenter);
    progressLabel_ = d->addText(progress_);
    QPointer<PopupDialog> dialog(d);
    auto shown = nav->showPopup(d);
    Q_UNUSED(shown);
    auto close = [&dialog] {
        if (dialog && !dialog->isClosed()) dialog->closeWith(QVariant());
    };
    auto show = [self](const QString& text) {
        if (!self) return;
        self->progress_ = text;
        if (self->progressLabel_) self->progressLabel_->setText(text);
    };
    auto draw = QCoro::sleepFor(std::chrono::milliseconds(30)); // the dialog draws once
    co_await std::move(draw);
    if (!self) co_return;
    try {
        Messages m(model().chatId());
        m.manager->setPersistentMemoryEnabled();
        const qint64 count = m.manager->getMessagesCount();
        show(tx("Preparing to rebuild index... %1 messages", "正在准备重建索引... %1 条消息").arg(count));
        m.manager->rebuildPersistentMemoryIndexWithProgress([show](int done, int total, const QString&) {
            show(tx("Preparing to rebuild index... %1/%2 messages", "正在准备重建索引... %1/%2 条消息").arg(done).arg(total));
        });
        const qint64 indexed = jsonInt(m.manager->getPersistentMemoryStats(), "indexed_messages", -1);
        if (!self) co_return;
        indexed_ = int(std::max<qint64>(0, indexed));
        refresh();
        // The index reports its own failures only as progress: what it holds tells.
        if (indexed != count)
            throw KivelError(tx("the index holds %1 of %2 messages", "索引中只有 %2 条消息中的 %1 条").arg(std::max<qint64>(0, indexed)).arg(count));
    } catch (const std::exception& e) {
        close();
        ToastUtils::showError(tx("Rebuild persistent memory index failed: ", "重建索引失败: ") + errorText(e));
        co_return;
    }
    close();
    ToastUtils::showInfo(tx("Rebuild persistent memory index success", "永久记忆索引重建完成"));
}

QCoro::Task<void> ChatMemoryTab::clearIndex()
{
    QPointer<ChatMemoryTab> self(this);
    const int count = indexed_;
    auto ask = Dialogs::confirm(
        this, tx("Confirm clear", "确认清空"),
        tx("Are you sure you want to clear the permanent memory index of the current conversation? This will delete %1 index "
           "records.\n\nAfter clearing, you can rebuild the index by \"rebuild index\".\n\nNote: This will only clear the index, "
           "not delete chat messages.",
           "确定要清空当前对话的永久记忆索引吗？这将删除 %1 条索引记录。\n\n清空后可以通过\"重建索引\"重新建立索引。\n\n注意：这只会清空索引，不会删除聊天消息。")
            .arg(count),
        tx("Confirm", "确定"), tx("Cancel", "取消"));
    const bool yes = co_await std::move(ask);
    if (!self || !yes) co_return;
    try {
        Messages m(model().chatId());
        m.manager->setPersistentMemoryEnabled();
        m.manager->clearPersistentMemoryIndex();
    } catch (const std::exception& e) {
        ToastUtils::showError(tx("Clear index failed: ", "清空索引失败: ") + errorText(e));
        co_return;
    }
    loadIndexCount(false);
    ToastUtils::showInfo(tx("Permanent memory index cleared", "永久记忆索引已清空"));
}
