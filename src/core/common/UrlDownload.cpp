#include "core/common/UrlDownload.h"

#include "core/common/CappedBody.h"
#include "core/common/DeleteLater.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <memory>

bool UrlDownload::isFetchable(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QCoro::Task<UrlDownload::Reply> UrlDownload::get(QString address, QNetworkAccessManager* nam, qint64 maxBytes, int timeoutMs)
{
    if (!isFetchable(address))
        throw KivelError(tx("Only http and https addresses can be imported: ", "只能导入 http 或 https 地址: ") + address);
    // Both go with deleteLater: nothing Qt still has queued for them meets a deleted object.
    LaterPtr<QNetworkAccessManager> own;
    if (!nam) {
        own.reset(new QNetworkAccessManager);
        nam = own.get();
    }
    QNetworkRequest request(QUrl(address.trimmed(), QUrl::StrictMode));
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    LaterPtr<QNetworkReply> reply(nam->get(request));
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [r = reply.get(), tooLarge, maxBytes](qint64 received, qint64 total) {
                         if (received > maxBytes || total > maxBytes) {
                             *tooLarge = true;
                             r->abort();
                         }
                     });
    const QPointer<QNetworkReply> alive(reply.get());
    co_await CappedBody::finished(reply.get());
    if (!alive) {
        // Gone with the caller's manager: nothing is left to read or to delete.
        (void)reply.release();
        throw KivelError(tx("The download was cancelled", "下载已取消"));
    }
    const auto tooLargeError = [maxBytes] {
        return KivelError(tx("The download is larger than %1 KB", "下载内容超过 %1 KB").arg(maxBytes / 1024));
    };
    if (*tooLarge) throw tooLargeError();
    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.error = reply->error();
    out.errorString = reply->errorString();
    out.body = reply->readAll();
    if (out.body.size() > maxBytes) throw tooLargeError();
    out.contentType = QString::fromLatin1(reply->rawHeader("content-type"));
    co_return out;
}
