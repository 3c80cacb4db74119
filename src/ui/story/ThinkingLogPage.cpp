#include "ui/story/ThinkingLogPage.h"

#include "core/chat/ThinkingLog.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/framework/Dialogs.h"
#include "ui/framework/Navigator.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/LineIcons.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QStringListModel>
#include <QToolButton>
#include <QVBoxLayout>

ThinkingLogPage::ThinkingLogPage(QWidget* parent)
    : QWidget(parent)
    , model_(new QStringListModel(this))
{
    setObjectName(QStringLiteral("storyThinkingLog"));
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("QWidget#storyThinkingLog { background: #0D0D0D; }"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setStyleSheet(QStringLiteral("background: black;"));
    auto* row = new QHBoxLayout(bar);
    auto* close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("thinkingLogClose"));
    close->setIcon(LineIcons::icon(QStringLiteral("close"), Qt::white, 20));
    close->setToolTip(tx("Close", "关闭"));
    close->setAutoRaise(true);
    Navigator::markBackControl(close);
    connect(close, &QToolButton::clicked, this, [this] { Navigator::leave(this); });
    auto* title = new QLabel(tx("Story thinking log", "故事推理日志"), bar);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 14px; background: rgba(255,255,255,0.08);"
                                        " border: 1px solid rgba(255,255,255,0.25); border-radius: 14px; padding: 4px 12px;"));
    auto* copy = new QToolButton(bar);
    copy->setObjectName(QStringLiteral("thinkingLogCopy"));
    copy->setIcon(LineIcons::icon(QStringLiteral("copy"), Qt::white, 20));
    copy->setToolTip(tx("Copy", "复制"));
    copy->setAutoRaise(true);
    connect(copy, &QToolButton::clicked, this, &ThinkingLogPage::copyAll);
    auto* clear = new QToolButton(bar);
    clear->setObjectName(QStringLiteral("thinkingLogClear"));
    clear->setIcon(LineIcons::icon(QStringLiteral("delete"), Qt::white, 20));
    clear->setToolTip(tx("Clear thinking log", "清空推理日志"));
    clear->setAutoRaise(true);
    connect(clear, &QToolButton::clicked, this, &ThinkingLogPage::askClear);
    row->addWidget(close);
    row->addStretch(1);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(copy);
    row->addWidget(clear);
    col->addWidget(bar);

    auto* strip = new QWidget(this);
    strip->setStyleSheet(QStringLiteral("background: black;"));
    auto* srow = new QHBoxLayout(strip);
    auto* what = new QLabel(tx("Story generation and rewrite thinking process", "故事生成和重写推理过程"), strip);
    what->setWordWrap(true);
    what->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 14px;"));
    count_ = new QLabel(strip);
    count_->setObjectName(QStringLiteral("thinkingLogCount"));
    count_->setStyleSheet(QStringLiteral("color: #BDBDBD; font-size: 12px;"));
    srow->addWidget(what, 1);
    srow->addWidget(count_);
    col->addWidget(strip);

    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("thinkingLogList"));
    list_->setAccessibleName(tx("Thinking logs", "思考日志"));
    list_->setModel(model_);
    list_->setWordWrap(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setUniformItemSizes(false);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setTextElideMode(Qt::ElideNone);
    list_->setResizeMode(QListView::Adjust);
    list_->setSpacing(4);
    list_->setContentsMargins(0, 0, 0, 100);
    list_->setStyleSheet(QStringLiteral("QListView { background: #0D0D0D; border: none; color: white;"
                                        " font-family: monospace; font-size: 14px; }"
                                        " QListView::item { background: rgba(255,255,255,0.06); border: 1px solid rgba(255,255,255,0.1);"
                                        " border-radius: 12px; padding: 12px; margin: 0 8px; }"));
    col->addWidget(list_, 1);
    empty_ = new QLabel(UiLanguage::isChinese() ? QStringLiteral("没有推理日志记录，\n请生成故事内容或重写故事后再查看")
                                                : QStringLiteral("No thinking log record, please generate story content or rewrite story first"),
                        this);
    empty_->setObjectName(QStringLiteral("thinkingLogEmpty"));
    empty_->setWordWrap(true);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setStyleSheet(QStringLiteral("color: #BDBDBD; background: #0D0D0D;"));
    col->addWidget(empty_, 1);
    rebuild();
}

void ThinkingLogPage::rebuild()
{
    const QStringList lines = ThinkingLog::logs();
    model_->setStringList(lines);
    count_->setText(QString::number(lines.size()) + tx(" logs", " 条日志"));
    list_->setVisible(!lines.isEmpty());
    empty_->setVisible(lines.isEmpty());
}

void ThinkingLogPage::copyAll()
{
    const QString text = ThinkingLog::getLogsAsString();
    if (text.isEmpty()) {
        ToastUtils::showWarning(tx("No thinking logs to copy", "没有可复制的推理日志"));
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    ToastUtils::showInfo(tx("All thinking logs copied", "已复制全部推理日志"));
}

void ThinkingLogPage::askClear()
{
    QPointer<ThinkingLogPage> self(this);
    AppErrorHandler::spawn([](QPointer<ThinkingLogPage> self) -> QCoro::Task<void> {
        auto ask = Dialogs::confirm(self, tx("Clear thinking log", "清空推理日志"),
                                    tx("Are you sure you want to clear all thinking logs?", "确定要清空所有推理日志吗？"),
                                    tx("Clear thinking log", "清空推理日志"), tx("Cancel", "取消"));
        const bool yes = co_await std::move(ask);
        if (!self || !yes) co_return;
        ThinkingLog::clear();
        self->rebuild();
        ToastUtils::showInfo(tx("Thinking log cleared", "推理日志已清空"));
    }(self));
}
