#include "core/livepage/LivePageNavigation.h"

LivePageNavigation::Decision LivePageNavigation::decide(const QUrl& url, bool linkClicked, const QUrl& pageUrl)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("about") || scheme == QLatin1String("data") || scheme == QLatin1String("blob")) return Decision::allow;
    if (pageUrl.isValid() && !pageUrl.isEmpty() && scheme == pageUrl.scheme().toLower()) {
        // The page itself (also reloaded, or with a fragment); never another page of ours.
        QUrl a = url, b = pageUrl;
        a.setFragment(QString());
        b.setFragment(QString());
        return a == b ? Decision::allow : Decision::block;
    }
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && linkClicked && !url.host().isEmpty())
        return Decision::askExternal;
    return Decision::block;
}
