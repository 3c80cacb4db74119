#include "core/common/UrlDownload.h"

#include "core/ai/WholeReply.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QUrl>

bool UrlDownload::isFetchable(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QCoro::Task<UrlDownload::Reply> UrlDownload::get(QString address, qint64 maxBytes, int timeoutMs, QObject* owner)
{
    if (!isFetchable(address))
        throw KivelError(tx("Only http and https addresses can be imported: ", "只能导入 http 或 https 地址: ") + address);
    AIHttpRequest request;
    request.url = QUrl(address.trimmed(), QUrl::StrictMode);
    const WholeReply whole = co_await WholeReply::fetch(request, AIHttpTimeouts{timeoutMs, timeoutMs}, {maxBytes, maxBytes},
                                                        WholeReply::Redirects::NoLessSafe, owner);
    if (whole.tooLarge || whole.refusalCut)
        throw KivelError(tx("The download is larger than %1 KB", "下载内容超过 %1 KB").arg(maxBytes / 1024));
    // An answer that is not whole is none: its cause is the import's.
    if (!whole.failure.isEmpty() && whole.status != 0) throw KivelError(whole.failure);
    Reply out;
    out.status = whole.status;
    out.failure = whole.failure;
    out.timedOut = whole.timedOut();
    out.body = whole.body;
    out.contentType = QString::fromLatin1(whole.header("Content-Type"));
    co_return out;
}
