/*
 * Builds the tool test screen around a ToolTestSession and keeps it in step through signals. The
 * buttons hand the current tab and the prompt text to the session, which reports back through its
 * tool, busy and finish signals and its log model. The page keeps little state of its own:
 * refreshTools() and refreshBusy() redraw from what the session gives them, and the constructor
 * calls both once for the first picture. The session is initialised on the first show, not in the
 * constructor.
 */
#include "ui/agent/ToolTestPage.h"

#include "core/l10n/Tx.h"
#include "ui/settings/SettingsPageFrame.h"
#include "ui/widgets/LineIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStringListModel>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

ToolTestPage::ToolTestPage(QString chatId, Json apiConfig, QWidget* parent)
    : QWidget(parent), session_(std::move(chatId), std::move(apiConfig))
{
    setObjectName(QStringLiteral("toolTestPage"));
    auto* frame = SettingsPageFrame::wrap(this, tx("Tool Test", "工具测试"));
    // The bar comes from wrap(), so the search has to follow it. Without a child of this name the
    // page has no clear button, and the rest still works.
    if (QWidget* bar = findChild<QWidget*>(QStringLiteral("pageBar"))) {
        auto* clear = new QToolButton(bar);
        clear->setObjectName(QStringLiteral("clearLogs"));
        clear->setIcon(LineIcons::icon(QStringLiteral("sweep"), Qt::white, 20));
        clear->setToolTip(tx("Clear logs", "清空日志"));
        clear->setAutoRaise(true);
        bar->layout()->addWidget(clear);
        connect(clear, &QToolButton::clicked, this, [this] { session_.clearLogs(); });
    }
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(12, 4, 12, 12);
    tabs_ = new QTabBar(frame);
    tabs_->addTab(tx("Tools", "内置工具"));
    tabs_->addTab(tx("MCPs", "MCP工具"));
    tabs_->setExpanding(true);
    col->addWidget(tabs_);

    toolsHeading_ = new QLabel(frame);
    toolsHeading_->setStyleSheet(QStringLiteral("font-weight:bold;"));
    col->addWidget(toolsHeading_);
    toolLines_ = new QStringListModel(this);
    toolsView_ = new QListView(frame);
    toolsView_->setObjectName(QStringLiteral("toolList"));
    toolsView_->setAccessibleName(tx("Tools", "工具"));
    toolsView_->setModel(toolLines_);
    // The cap leaves the remaining height to the log panel, which is added below with a stretch of
    // 1.
    toolsView_->setMaximumHeight(200);
    toolsView_->setWordWrap(true);
    toolsView_->setTextElideMode(Qt::ElideRight);
    toolsView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    col->addWidget(toolsView_);
    noTools_ = new QLabel(frame);
    noTools_->setWordWrap(true);
    noTools_->setStyleSheet(QStringLiteral("color:#b0b0b0;"));
    col->addWidget(noTools_);

    prompt_ = new QTextEdit(frame);
    prompt_->setObjectName(QStringLiteral("testPrompt"));
    prompt_->setAcceptRichText(false);
    prompt_->setPlaceholderText(tx("⚠️ Please input test prompt", "⚠️ 请输入测试提示"));
    // Room for three text lines plus 14 pixels for frame and margins: a line spacing of 16 gives
    // 62.
    prompt_->setFixedHeight(prompt_->fontMetrics().lineSpacing() * 3 + 14);
    col->addWidget(prompt_);
    auto* buttons = new QHBoxLayout;
    normal_ = new QPushButton(QString::fromUtf8("▶ ") + tx("Normal test", "普通测试"), frame);
    normal_->setObjectName(QStringLiteral("normalTest"));
    stream_ = new QPushButton(QString::fromUtf8("≋ ") + tx("Stream test", "流式测试"), frame);
    stream_->setObjectName(QStringLiteral("streamTest"));
    buttons->addWidget(normal_, 1);
    buttons->addWidget(stream_, 1);
    col->addLayout(buttons);

    auto* logPanel = new QWidget(frame);
    logPanel->setObjectName(QStringLiteral("logPanel"));
    logPanel->setAttribute(Qt::WA_StyledBackground);
    logPanel->setStyleSheet(QStringLiteral("QWidget#logPanel{background:black;border-radius:8px;}"));
    auto* lp = new QVBoxLayout(logPanel);
    auto* head = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral(">_ ") + tx("Test log", "测试日志"), logPanel);
    title->setStyleSheet(QStringLiteral("color:#69f0ae;font-weight:bold;"));
    head->addWidget(title, 1);
    busy_ = new QProgressBar(logPanel);
    // An empty range turns the bar into a moving busy sign without a percentage.
    busy_->setRange(0, 0);
    busy_->setFixedSize(60, 8);
    busy_->setTextVisible(false);
    head->addWidget(busy_);
    lp->addLayout(head);
    auto* line = new QFrame(logPanel);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color:#69f0ae;background:#69f0ae;"));
    line->setFixedHeight(1);
    lp->addWidget(line);
    logView_ = new QListView(logPanel);
    logView_->setObjectName(QStringLiteral("testLog"));
    logView_->setAccessibleName(tx("Test log", "测试日志"));
    // The view shows the session's own model, so new and cleared log lines appear without a copy
    // being kept here.
    logView_->setModel(session_.log());
    logView_->setWordWrap(true);
    // Wrapped entries differ in height; uniform sizes would give all of them the height of the
    // first.
    logView_->setUniformItemSizes(false);
    logView_->setStyleSheet(QStringLiteral("QListView{background:black;border:none;font-family:monospace;font-size:12px;}"));
    lp->addWidget(logView_);
    col->addWidget(logPanel, 1);

    // Both signals end in refreshTools(), which asks tab() for the current tab and so has no use
    // for the index sent along.
    connect(tabs_, &QTabBar::currentChanged, this, &ToolTestPage::refreshTools);
    connect(&session_, &ToolTestSession::toolsChanged, this, &ToolTestPage::refreshTools);
    connect(&session_, &ToolTestSession::busyChanged, this, &ToolTestPage::refreshBusy);
    connect(&session_, &ToolTestSession::testFinished, prompt_, &QTextEdit::clear);
    // After the new line is laid out, glide to the end (300 ms, easing out) when the log is shown.
    connect(session_.log(), &QAbstractItemModel::rowsInserted, this, [this] {
        // The zero timer waits for the event loop, because the scroll bar's maximum does not yet
        // count the new row here. With logView_ as context, the call is dropped if the view is
        // gone by then.
        QTimer::singleShot(0, logView_, [v = logView_] {
            if (!v->isVisible()) return;
            QScrollBar* bar = v->verticalScrollBar();
            auto* glide = new QPropertyAnimation(bar, "value", bar);
            glide->setDuration(300);
            glide->setEasingCurve(QEasingCurve::OutCubic);
            // With the bar at 120 and a maximum of 300, the glide runs from 120 to 300. Its parent
            // is the bar, so it cannot outlive it.
            glide->setStartValue(bar->value());
            glide->setEndValue(bar->maximum());
            // Wrapped lines may still be measured meanwhile: the end is taken again at the end.
            QObject::connect(glide, &QPropertyAnimation::finished, v, [v] { v->scrollToBottom(); });
            glide->start(QAbstractAnimation::DeleteWhenStopped);
        });
    });
    connect(normal_, &QPushButton::clicked, this, &ToolTestPage::testTool);
    connect(stream_, &QPushButton::clicked, this, &ToolTestPage::testStreamMode);
    // The first tab became current in addTab(), before the signal was connected, so the first fill
    // is done by hand.
    refreshTools();
    refreshBusy(false);
}

// Index 1 is the second tab added in the constructor; any other index, -1 included, counts as
// built-in. A change in the tab order must be repeated here.
ToolTestSession::Tab ToolTestPage::tab() const { return tabs_->currentIndex() == 1 ? ToolTestSession::mcp : ToolTestSession::builtIn; }

void ToolTestPage::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (setUp_) return;
    // Set before initialize() is called, so that hiding and showing the page again does not start
    // a second setup.
    setUp_ = true;
    auto t = session_.initialize();
    Q_UNUSED(t);
}

void ToolTestPage::refreshTools()
{
    // Reads the current tab's list anew, so one call serves a tab change and a tool change alike.
    // A tool "a" described as "b" becomes "• a: b". An empty list is replaced by a hint chosen by
    // tab.
    const AgentToolList& tools = session_.tools(tab());
    toolsHeading_->setText(QString::fromUtf8("🔧 ") + tx("📋 Total tools: ", "📋 工具总数: ") + QString::number(tools.size()));
    QStringList lines;
    for (const AgentTool& t : tools) lines << QString::fromUtf8("• ") + t.name + QStringLiteral(": ") + t.description;
    toolLines_->setStringList(lines);
    toolsView_->setVisible(!tools.empty());
    noTools_->setVisible(tools.empty());
    noTools_->setText(tab() == ToolTestSession::builtIn ? tx("No built-in tools", "没有内置工具")
                                                        : tx("No MCP tools, please configure and activate MCP servers in settings",
                                                             "没有MCP工具，请在设置中配置并激活MCP服务器"));
}

void ToolTestPage::refreshBusy(bool busy)
{
    // Input and busy sign are opposites: the prompt and both buttons are locked exactly while the
    // bar shows.
    prompt_->setEnabled(!busy);
    normal_->setEnabled(!busy);
    stream_->setEnabled(!busy);
    busy_->setVisible(busy);
}

void ToolTestPage::testTool()
{
    // The disabled buttons stop clicks only; this method is public, so a direct call during a
    // running test is turned away here.
    if (session_.isBusy()) return;
    auto t = session_.testTool(tab(), prompt_->toPlainText());
    Q_UNUSED(t);
}

void ToolTestPage::testStreamMode()
{
    if (session_.isBusy()) return;
    auto t = session_.testStreamMode(tab(), prompt_->toPlainText());
    Q_UNUSED(t);
}
