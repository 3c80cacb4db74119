#include "core/common/KeyedRequest.h"

#include "core/l10n/Tx.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

void KeyedRequest::confine(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
}

QString KeyedRequest::refusal(const QNetworkReply& reply)
{
    if (reply.error() != QNetworkReply::InsecureRedirectError) return QString();
    const QUrl target = reply.url().resolved(QUrl::fromEncoded(reply.rawHeader("Location")));
    return tx("The server redirected the request to another address (%1); a request that carries a key is not sent there",
              "服务器将请求重定向到另一个地址（%1）；带有密钥的请求不会发往该处")
        .arg(target.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
}
