/*
 * Sorts a link by MessageMedia::linkAction and opens it at once, opens it after a question asked
 * in a spawned coroutine, or only logs it.
 */
#include "ui/chat/LinkOpener.h"

#include "core/chatview/MessageMedia.h"
#include "core/l10n/Tx.h"
#include "core/platform/Platform.h"
#include "core/shell/AppErrorHandler.h"
#include "ui/framework/Dialogs.h"

#include <QDebug>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace {
void openNow(const QUrl& url)
{
    UrlOpener& opener = Platform::urls();
    if (!opener.canOpen(url) || !opener.open(url)) qInfo() << "[Markdown] cannot open link" << url.toString();
}

// Takes its parameters by value because they must outlive the caller, which does not wait for the
// answer; the QPointer turns null if the widget goes meanwhile.
QCoro::Task<void> askThenOpen(QPointer<QWidget> context, QUrl url)
{
    auto ask = Dialogs::confirm(context, tx("Open link?", "打开链接？"),
                                tx("This link opens another program:\n", "此链接会打开其他程序：\n") + url.toString(),
                                tx("Open", "打开"));
    const bool yes = co_await std::move(ask);
    if (yes) openNow(url);
}
}

void LinkOpener::open(const QString& href, QWidget* context)
{
    const QUrl url(href);
    switch (MessageMedia::linkAction(url)) {
    case MessageMedia::LinkAction::open: openNow(url); break;
    case MessageMedia::LinkAction::ask: AppErrorHandler::spawn(askThenOpen(context, url)); break;
    case MessageMedia::LinkAction::ignore: qInfo() << "[Markdown] link without a target:" << href; break;
    }
}
