#include "ui/moments/MomentsLogPages.h"

#include "core/chat/ThinkingLog.h"
#include "core/l10n/Tx.h"
#include "core/moments/MomentsAutoLog.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/chat/ChatEngineDialogs.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/world/WorldUi.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QStackedWidget>
#include <QStringListModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QString countText(int n) { return UiLanguage::isChinese() ? QString::number(n) + QStringLiteral("条日志") : QString::number(n) + QStringLiteral(" logs"); }

QListView* linesView(QWidget* parent, QStringListModel* model, bool mono)
{
    auto* v = new QListView(parent);
    v->setModel(model);
    v->setWordWrap(true);
    v->setUniformItemSizes(false);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    v->setTextElideMode(Qt::ElideNone);
    v->setResizeMode(QListView::Adjust);
    if (mono) v->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return v;
}
}

MomentsAutoLogPage::MomentsAutoLogPage(QWidget* parent) : QWidget(parent), model_(new QStringListModel(this))
{
    setObjectName(QStringLiteral("momentsAutoLogPage"));
    QHBoxLayout* actions = nullptr;
    QWidget* body = WorldPages::frame(this, tx("Background Moments logs", "后台生成朋友圈日志"), &actions);
    QToolButton* clearButton = WorldPages::barButton(this, QStringLiteral("close"), tx("Clear", "清空"), QStringLiteral("momentsAutoLogClear"));
    actions->addWidget(clearButton);
    connect(clearButton, &QToolButton::clicked, this, &MomentsAutoLogPage::clear);
    auto* col = new QVBoxLayout(body);
    count_ = new QLabel(body);
    count_->setAlignment(Qt::AlignRight);
    col->addWidget(count_);
    stack_ = new QStackedWidget(body);
    empty_ = new QLabel(tx("No background logs", "暂无后台日志"), stack_);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    list_ = linesView(stack_, model_, false);
    list_->setObjectName(QStringLiteral("momentsAutoLogList"));
    stack_->addWidget(empty_);
    stack_->addWidget(list_);
    col->addWidget(stack_, 1);
    reload();
}

void MomentsAutoLogPage::show(QWidget* context)
{
    if (Navigator* nav = Navigator::of(context)) {
        auto t = nav->push(new MomentsAutoLogPage);
        Q_UNUSED(t);
    }
}

QString MomentsAutoLogPage::emptyText() const { return stack_->currentWidget() == empty_ ? empty_->text() : QString(); }

void MomentsAutoLogPage::reload()
{
    const QStringList lines = MomentsAutoLog::latest();
    model_->setStringList(lines);
    count_->setText(countText(int(lines.size())));
    count_->setVisible(!lines.isEmpty());
    stack_->setCurrentWidget(lines.isEmpty() ? static_cast<QWidget*>(empty_) : list_);
}

void MomentsAutoLogPage::clear()
{
    MomentsAutoLog::clear();
    reload();
    ChatScreenToasts().showInfo(tx("Background log cleared", "后台日志已清空"));
}

MomentsThinkingLogPage::MomentsThinkingLogPage(QWidget* parent) : QWidget(parent), model_(new QStringListModel(this))
{
    setObjectName(QStringLiteral("momentsThinkingLogPage"));
    QHBoxLayout* actions = nullptr;
    QWidget* body = WorldPages::frame(this, tx("Moments logs", "朋友圈推理日志"), &actions);
    QToolButton* copy = WorldPages::barButton(this, QStringLiteral("copy"), tx("Copy", "复制"), QStringLiteral("thinkingLogCopy"));
    QToolButton* del = WorldPages::barButton(this, QStringLiteral("delete"), tx("Clear thinking log", "清空推理日志"), QStringLiteral("thinkingLogClear"));
    actions->addWidget(copy);
    actions->addWidget(del);
    connect(copy, &QToolButton::clicked, this, &MomentsThinkingLogPage::copyAll);
    connect(del, &QToolButton::clicked, this, &MomentsThinkingLogPage::clearAfterConfirm);
    auto* col = new QVBoxLayout(body);
    auto* head = new QHBoxLayout;
    auto* title = new QLabel(tx("How the moments and comment replies were reasoned", "朋友圈生成和评论推理过程"), body);
    title->setWordWrap(true);
    head->addWidget(title, 1);
    count_ = new QLabel(body);
    head->addWidget(count_);
    col->addLayout(head);
    stack_ = new QStackedWidget(body);
    empty_ = new QLabel(tx("No thinking log, please send message first", "没有推理日志记录，\n请发送消息后再查看"), stack_);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setWordWrap(true);
    list_ = linesView(stack_, model_, true);
    list_->setObjectName(QStringLiteral("thinkingLogList"));
    list_->setAccessibleName(tx("Thinking logs", "思考日志"));
    list_->setSpacing(4);
    stack_->addWidget(empty_);
    stack_->addWidget(list_);
    col->addWidget(stack_, 1);
    reload();
}

void MomentsThinkingLogPage::show(QWidget* context)
{
    if (Navigator* nav = Navigator::of(context)) {
        auto t = nav->push(new MomentsThinkingLogPage);
        Q_UNUSED(t);
    }
}

void MomentsThinkingLogPage::reload()
{
    const QStringList lines = ThinkingLog::logs();
    model_->setStringList(lines);
    count_->setText(countText(int(lines.size())));
    stack_->setCurrentWidget(lines.isEmpty() ? static_cast<QWidget*>(empty_) : list_);
}

void MomentsThinkingLogPage::copyAll()
{
    const QString text = ThinkingLog::getLogsAsString();
    if (text.isEmpty()) {
        ChatScreenToasts().showWarning(tx("No thinking logs to copy", "没有可复制的推理日志"));
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    ChatScreenToasts().showInfo(tx("All thinking logs copied", "已复制全部推理日志"));
}

void MomentsThinkingLogPage::clearAfterConfirm()
{
    QPointer<MomentsThinkingLogPage> self(this);
    auto run = [](QPointer<MomentsThinkingLogPage> self) -> QCoro::Task<void> {
        auto ask = Dialogs::confirm(self, tx("Clear thinking log", "清空推理日志"), tx("Confirm clear thinking log", "确定要清空所有推理日志吗？"),
                                    tx("Clear", "清空"), tx("Cancel", "取消"));
        const bool yes = co_await std::move(ask);
        if (!self || !yes) co_return;
        ThinkingLog::clear();
        self->reload();
        ChatScreenToasts().showInfo(tx("Thinking log cleared", "推理日志已清空"));
    };
    AppErrorHandler::spawn(run(self));
}
