#include "core/common/KeyedRequest.h"

#include "core/l10n/Tx.h"

#include <QUrl>

bool KeyedRequest::sameOrigin(const QUrl& a, const QUrl& b)
{
    if (!a.isValid() || !b.isValid() || a.host().isEmpty()) return false;
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(defaultPort) == b.port(defaultPort);
}

QString KeyedRequest::refusalText(const QUrl& target)
{
    return tx("The server redirected the request to another address (%1); a request that carries a key is not sent there",
              "服务器将请求重定向到另一个地址（%1）；带有密钥的请求不会发往该处")
        .arg(target.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
}

QString KeyedRequest::keyFor(const QString& ownUrl, const QString& ownKey, const QString& mainUrl, const QString& mainKey)
{
    if (!ownKey.isEmpty()) return ownKey;
    if (ownUrl.trimmed().isEmpty() || sameOrigin(QUrl(ownUrl.trimmed()), QUrl(mainUrl.trimmed()))) return mainKey;
    return QString();
}
