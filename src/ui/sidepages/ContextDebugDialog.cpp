/*
 * Shows a list of role/content messages, and optionally the thinking log, as HTML cards in one
 * text browser. The constructor stores the messages, counts their tokens, builds the widgets and
 * calls rebuild(), which runs again on each tab selection and rewrites header and body from
 * selectedTab_. The messages stay as they were on opening, while the log is read from ThinkingLog
 * whenever it is needed. copyAll() follows the same selectedTab_ but takes its text from the data,
 * not from the HTML.
 */
#include "ui/sidepages/ContextDebugDialog.h"

#include "core/ai/TokenCounter.h"
#include "core/chat/ThinkingLog.h"
#include "core/l10n/Tx.h"
#include "core/sidepages/ChatContextDebug.h"
#include "ui/framework/Navigator.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/LineIcons.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Puts `inner` into the one-cell table as it is, without escaping; callers pass plain text through
// para() first.
QString card(const QString& inner)
{
    return QStringLiteral("<table width=\"100%\" cellpadding=\"10\" style=\"margin-bottom:8px; background-color:%1;\"><tr><td>%2</td></tr></table>")
        .arg(AppTheme::cssColor(AppTheme::color(AppTheme::scheme().surfaceContainerHigh)), inner);
}
// Escapes first and adds the line breaks after; in the other order the break tags would be escaped
// too and show up as text.
QString para(const QString& text) { return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br/>")); }
}

// Anything but an array is replaced by an empty one, so rebuild() can index by position and shows
// its "No context messages" text instead.
ContextDebugDialog::ContextDebugDialog(Json messages, bool withThinkingLog, QWidget* parent)
    : QWidget(parent), messages_(messages.is_array() ? std::move(messages) : Json::array()), withLog_(withThinkingLog)
{
    // A QWidget subclass needs this attribute to paint a style sheet background. The object name
    // ties the rule to the page, so child widgets don't take it over.
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(QStringLiteral("contextDebug"));
    setStyleSheet(QStringLiteral("#contextDebug { background: %1; }").arg(AppTheme::cssColor(AppTheme::color(AppTheme::scheme().surface))));
    // Must come before rebuild(), which prints these counts on the cards and their sum in the
    // header.
    tokens_ = ChatContextDebug::messageTokens(messages_);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(8, 4, 8, 0);
    auto* bar = new QHBoxLayout;
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("close"));
    close_->setIcon(LineIcons::icon(QStringLiteral("close"), AppTheme::color(AppTheme::scheme().onSurface), 22));
    close_->setToolTip(tx("Close", "关闭"));
    close_->setAutoRaise(true);
    Navigator::markBackControl(close_);
    connect(close_, &QToolButton::clicked, this, [this] { Navigator::leave(this); });
    bar->addWidget(close_);
    bar->addStretch(1);
    // Either both tab buttons exist or neither does; rebuild() tests contextTab_ alone and relies
    // on this.
    if (withLog_) {
        contextTab_ = new QPushButton(tx("Context messages", "上下文消息"), this);
        logTab_ = new QPushButton(tx("Thinking log", "思考日志"), this);
        for (auto* b : {contextTab_, logTab_}) {
            b->setCursor(Qt::PointingHandCursor);
            bar->addWidget(b);
        }
        connect(contextTab_, &QPushButton::clicked, this, [this] { selectTab(0); });
        connect(logTab_, &QPushButton::clicked, this, [this] { selectTab(1); });
    } else {
        auto* t = new QLabel(tx("Last context", "最后消息上下文"), this);
        t->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
        bar->addWidget(t);
    }
    bar->addStretch(1);
    auto* copy = new QToolButton(this);
    copy->setObjectName(QStringLiteral("copyAll"));
    copy->setIcon(LineIcons::icon(QStringLiteral("copy"), AppTheme::color(AppTheme::scheme().onSurface), 22));
    copy->setToolTip(tx("Copy all", "复制全部"));
    copy->setAutoRaise(true);
    connect(copy, &QToolButton::clicked, this, &ContextDebugDialog::copyAll);
    bar->addWidget(copy);
    v->addLayout(bar);

    auto* header = new QHBoxLayout;
    title_ = new QLabel(this);
    title_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px;"));
    trailing_ = new QLabel(this);
    trailing_->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::cssColor(AppTheme::color(AppTheme::scheme().onSurfaceVariant))));
    header->addWidget(title_);
    header->addStretch(1);
    header->addWidget(trailing_);
    v->addLayout(header);

    // One document for all cards: a context of hundreds of messages is laid out lazily by it.
    body_ = new QTextBrowser(this);
    body_->setObjectName(QStringLiteral("body"));
    body_->setFrameShape(QFrame::NoFrame);
    body_->setOpenLinks(false);
    body_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    body_->verticalScrollBar()->setStyleSheet(QStringLiteral("QScrollBar:vertical { width: 10px; }"));
    v->addWidget(body_, 1);
    rebuild();
}

// Completes at once and opens nothing when `context` has no Navigator. Otherwise it waits for the
// pushed page, which the close button ends through Navigator::leave().
QCoro::Task<void> ContextDebugDialog::show(QWidget* context, Json messages, bool withThinkingLog)
{
    Navigator* nav = Navigator::of(context);
    if (!nav) co_return;
    auto shown = nav->push(new ContextDebugDialog(std::move(messages), withThinkingLog));
    co_await std::move(shown);
}

void ContextDebugDialog::selectTab(int tab)
{
    // Tab 1 needs the log; other requests, such as 2, -1, or 1 without the log, fall back to tab
    // 0.
    selectedTab_ = withLog_ && tab == 1 ? 1 : 0;
    rebuild();
}

QString ContextDebugDialog::headerTitle() const
{
    return selectedTab_ == 0 ? tx("Last context", "最后消息上下文") : tx("Thinking log proceed", "思考过程日志");
}

QString ContextDebugDialog::headerTrailing() const
{
    if (selectedTab_ == 0) return QStringLiteral("~ ") + ChatContextDebug::totalLine(ChatContextDebug::totalTokens(tokens_));
    return QString::number(ThinkingLog::logs().size()) + tx(" logs", " 条日志");
}

QString ContextDebugDialog::bodyText() const { return body_->toPlainText(); }

void ContextDebugDialog::rebuild()
{
    if (contextTab_) {
        const QString on = QStringLiteral("QPushButton { font-weight: bold; background: rgba(255,255,255,0.16); border-radius: 14px; padding: 4px 14px; border: none; }");
        const QString off = QStringLiteral("QPushButton { font-weight: normal; background: transparent; border-radius: 14px; padding: 4px 14px; border: none; }");
        contextTab_->setStyleSheet(selectedTab_ == 0 ? on : off);
        logTab_->setStyleSheet(selectedTab_ == 1 ? on : off);
    }
    title_->setText(headerTitle());
    trailing_->setText(headerTrailing());
    QString html;
    if (selectedTab_ == 0) {
        if (messages_.empty())
            html = QStringLiteral("<p align=\"center\"><br/><br/>%1</p>").arg(para(tx("No context messages, please send message first", "没有可用的上下文记录，\n请发送消息后再查看")));
        for (size_t i = 0; i < messages_.size(); ++i) {
            const QString role = jsonString(messages_[i], "role");
            const QString content = jsonString(messages_[i], "content");
            // The counts run parallel to the messages. Should the list be shorter, say 2 counts
            // for 3 messages, the third card counts its own text here instead of reading past the
            // end.
            const qsizetype n = qsizetype(i) < tokens_.size() ? tokens_[qsizetype(i)] : TokenCounter::instance().countMessageTokens(role, content);
            // One arg() call with five values fills the markers in a single pass. With chained
            // calls, a role holding "%5" would have the content inserted into it.
            html += card(QStringLiteral("<table width=\"100%\"><tr><td><b>%1 %2</b></td><td align=\"right\">tokens: %3</td></tr></table>%4 %5")
                             .arg(para(tx("Role:", "角色：")), para(role), QString::number(n), para(tx("Content:", "内容：")), para(content)));
        }
    } else {
        // Read afresh on each rebuild, so entries logged while this tab is open appear after the
        // next tab selection.
        const QStringList lines = ThinkingLog::logs();
        if (lines.isEmpty())
            html = QStringLiteral("<p align=\"center\"><br/><br/>%1</p>").arg(para(tx("No thinking log, please send message first", "暂无思考日志，请先发送消息")));
        for (const QString& l : lines) html += card(para(l));
    }
    // Room below the last card.
    html += QStringLiteral("<div style=\"height:100px;\">&nbsp;<br/><br/><br/><br/></div>");
    body_->setHtml(html);
}

// An empty text leaves the clipboard untouched and gives a warning. The log is fetched again here,
// so a copy can hold entries newer than those on screen.
void ContextDebugDialog::copyAll()
{
    if (selectedTab_ == 0) {
        const QString text = ChatContextDebug::copyText(messages_, tokens_);
        if (text.isEmpty()) {
            ToastUtils::showWarning(tx("No context messages to copy", "没有可复制的上下文消息"));
            return;
        }
        QApplication::clipboard()->setText(text);
        ToastUtils::showInfo(tx("All context messages copied", "已复制全部上下文消息"));
        return;
    }
    const QString text = ThinkingLog::getLogsAsString();
    if (text.isEmpty()) {
        ToastUtils::showWarning(tx("No thinking logs to copy", "没有可复制的思考日志"));
        return;
    }
    QApplication::clipboard()->setText(text);
    ToastUtils::showInfo(tx("All thinking logs copied", "已复制全部思考日志"));
}
