/*
 * Builds a full-page error view and carries out its four actions. The constructor lays out a
 * scrolling column of header, error box, collapsible stack trace and button grid, then connects
 * each button to a method. Copying and mailing both take their text from reportText(), so the two
 * reports have the same content, and mailUrl() adds the encoding a mail link needs. Leaving the
 * view goes through the Navigator or the platform's quitter, and feedback to the user is given as
 * toasts.
 */
#include "ui/shell/ErrorViewWidget.h"

#include "core/common/KivelError.h"
#include "core//l10n/Tx.h"
#include "core/platform/Platform.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/ToastUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// A line of 37 dashes that marks the start and the end of the technical part of the report.
const QString kDash = QString(37, QLatin1Char('-'));

// Gives the four buttons their common look and size. The caller binds the label, adds the button
// to the grid and connects it.
QPushButton* actionButton(QWidget* parent, QStyle::StandardPixmap icon, const QString& css)
{
    auto* b = new QPushButton(parent);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setStyleSheet(css);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(44);
    return b;
}
}

QString ErrorViewWidget::supportAddress() { return QStringLiteral(KIVEL_SUPPORT_EMAIL); }

QString ErrorViewWidget::reportText(const QString& error, const QString& stack)
{
    // A missing stack is written as the word "null", so the section is visibly empty rather than
    // seemingly cut off. The constructor shows the same word on screen.
    const QString s = stack.isEmpty() ? QStringLiteral("null") : stack;
    return tx("Please describe the steps to reproduce the error and the application version information:\n\n",
              "请在此处描述错误发生时的操作步骤和应用版本信息:\n\n")
        + kDash + QLatin1Char('\n') + tx("Error information:\n", "错误信息:\n") + error
        + tx("\n\nStack trace:\n", "\n\n堆栈跟踪:\n") + s + QLatin1Char('\n') + kDash;
}

// Subject and body are percent-encoded separately, before they are joined. Otherwise an "&" or "#"
// in an error message would end the body early: "a&b" has to travel as "a%26b", and a line break
// as "%0A".
QString ErrorViewWidget::mailUrl(const QString& error, const QString& stack)
{
    const QString subject = tx("Kivel Application Error Report", "Kivel 应用错误报告");
    return QStringLiteral("mailto:") + supportAddress() + QStringLiteral("?subject=")
        + QString::fromLatin1(QUrl::toPercentEncoding(subject)) + QStringLiteral("&body=")
        + QString::fromLatin1(QUrl::toPercentEncoding(reportText(error, stack)));
}

ErrorViewWidget::ErrorViewWidget(const QString& error, const QString& stack, QWidget* parent)
    : QWidget(parent), error_(error), stack_(stack)
{
    setObjectName(QStringLiteral("errorView"));
    // A plain QWidget subclass does not paint a style sheet background without this attribute, and
    // the red would be missing. The #errorView selector keeps that background off the child
    // widgets.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#errorView { background: #B71C1C; } #errorView QLabel { color: white; background: transparent; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The viewport and the content widget would paint their own background over the red; the
    // selector's two child steps reach exactly these two.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    outer->addWidget(scroll);
    // Created without a parent because setWidget() makes the scroll area its owner.
    auto* content = new QWidget;
    scroll->setWidget(content);
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(16);

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(content);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(40, 40));
    header->addWidget(icon);
    auto* title = new QLabel(content);
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold;"));
    // Fixed captions are bound as functions that call tx(), while the error and the stack below
    // are set once as plain text, since they do not depend on the language.
    ViewBinding::text(title, [] { return tx("Application error occurred", "应用发生错误"); });
    header->addWidget(title, 1);
    v->addLayout(header);

    auto* box = new QFrame(content);
    box->setObjectName(QStringLiteral("errorBox"));
    box->setStyleSheet(QStringLiteral("#errorBox { background: rgba(255,255,255,0.1); border-radius: 8px; }"));
    auto* bv = new QVBoxLayout(box);
    auto* errTitle = new QLabel(box);
    errTitle->setStyleSheet(QStringLiteral("font-weight: bold;"));
    ViewBinding::text(errTitle, [] { return tx("Error information:", "错误信息:"); });
    bv->addWidget(errTitle);
    auto* errText = new QLabel(error, box);
    errText->setWordWrap(true);
    // Lets the user mark and copy part of the message with the mouse; the copy button takes the
    // whole report.
    errText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errText->setObjectName(QStringLiteral("errorText"));
    bv->addWidget(errText);
    v->addWidget(box);

    auto* details = new QToolButton(content);
    details->setCheckable(true);
    details->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    details->setArrowType(Qt::RightArrow);
    details->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; background: transparent; font-weight: 600; }"));
    ViewBinding::text(details, [] { return tx("Technical details", "技术细节"); });
    v->addWidget(details);
    auto* stackLabel = new QLabel(stack.isEmpty() ? QStringLiteral("null") : stack, content);
    // Long lines wrap, since the content is resized to the width of the scroll area.
    stackLabel->setWordWrap(true);
    stackLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stackLabel->setStyleSheet(QStringLiteral("background: rgba(0,0,0,0.35); color: rgba(255,255,255,0.8); font-size: 11px; padding: 8px; border-radius: 6px;"));
    // Starts hidden, in step with the unchecked button and its right arrow. The toggled handler
    // below changes both together, so the arrow always tells the current state.
    stackLabel->setVisible(false);
    v->addWidget(stackLabel);
    connect(details, &QToolButton::toggled, this, [details, stackLabel](bool on) {
        stackLabel->setVisible(on);
        details->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    });

    auto* grid = new QGridLayout;
    grid->setSpacing(12);
    auto* retryB = actionButton(content, QStyle::SP_BrowserReload,
                                QStringLiteral("QPushButton { background: white; color: #B71C1C; border-radius: 8px; font-weight: 600; }"));
    auto* closeB = actionButton(content, QStyle::SP_DialogCloseButton,
                                QStringLiteral("QPushButton { background: rgba(255,255,255,0.2); color: white; border-radius: 8px; font-weight: 600; }"));
    const QString light = QStringLiteral("QPushButton { background: rgba(255,255,255,0.8); color: #222; border-radius: 8px; font-weight: 600; }");
    auto* copyB = actionButton(content, QStyle::SP_FileIcon, light);
    auto* mailB = actionButton(content, QStyle::SP_DialogYesButton, light);
    ViewBinding::text(retryB, [] { return tx("Retry", "重试"); });
    ViewBinding::text(closeB, [] { return tx("Close application", "关闭应用"); });
    ViewBinding::text(copyB, [] { return tx("Copy information", "复制信息"); });
    ViewBinding::text(mailB, [] { return tx("Send report", "发送报告"); });
    grid->addWidget(retryB, 0, 0);
    grid->addWidget(closeB, 0, 1);
    grid->addWidget(copyB, 1, 0);
    grid->addWidget(mailB, 1, 1);
    // Equal stretch shares the spare width evenly between the columns, even though the captions
    // differ in length.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    v->addLayout(grid);
    // Takes up the height left over, so a short error stays at the top instead of being spread
    // over the page.
    v->addStretch(1);

    connect(retryB, &QPushButton::clicked, this, [this] { retry(); });
    connect(closeB, &QPushButton::clicked, this, [this] { closeApplication(); });
    connect(copyB, &QPushButton::clicked, this, [this] { copyInformation(); });
    // The returned task is dropped on purpose: the coroutine handles its own standard exceptions
    // and nobody waits for a result.
    connect(mailB, &QPushButton::clicked, this, [this] { auto t = sendErrorReportByEmail(); Q_UNUSED(t); });
}

void ErrorViewWidget::retry()
{
    // Clears the whole route stack and starts again at "/", rather than rebuilding the page that
    // failed. Outside a Navigator there is nothing to go back to, and the click does nothing.
    if (Navigator* nav = Navigator::of(this)) nav->removeAllAndPushNamed(QStringLiteral("/"));
}

// Goes through the platform seam, so the way of quitting can be replaced without touching this
// view.
void ErrorViewWidget::closeApplication() { Platform::quitter().quit(); }

void ErrorViewWidget::copyInformation()
{
    // Uses the stored error and stack, so the report is complete even while the details are
    // collapsed.
    QApplication::clipboard()->setText(reportText(error_, stack_));
    ToastUtils::showInfo(tx("Error information copied to clipboard", "错误信息已复制到剪贴板"));
}

// There is no co_await in the body, so no other work of the event loop comes between its steps
// through a suspension. A caller learns nothing of a failure from the task: it is shown as a toast
// here.
QCoro::Task<void> ErrorViewWidget::sendErrorReportByEmail()
{
    // The view may be destroyed while the URL opener runs, so both error toasts ask first whether
    // it still exists.
    QPointer<ErrorViewWidget> self(this);
    try {
        const QUrl url(mailUrl(error_, stack_));
        if (Platform::urls().canOpen(url)) {
            Platform::urls().open(url);
        } else if (self) {
            ToastUtils::showError(tx("Failed to launch email application, please check device settings",
                                     "无法启动邮件应用，请检查设备设置"));
        }
    } catch (const std::exception& e) {
        qWarning() << "Sending the error report failed:" << e.what();
        if (self) ToastUtils::showError(tx("Failed to send email report: ", "发送邮件报告失败: ") + errorText(e));
    }
    co_return;
}
