#pragma once
#include <QNetworkCookieJar>
#include <QWebEngineUrlRequestInterceptor>

class QWebEngineProfile;

// Requests of the browser's pages that the ad blocker's rules name never leave: each is
// answered with an empty text instead, and the page goes on loading the rest.
class BrowserRequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    int blockedCount() const { return blocked_; }

private:
    int blocked_ = 0;
};

// The cookies the browser's pages hold, copied as the web engine reports them, so that a card
// download made outside the engine carries the same cookies for each address it visits.
class BrowserCookieMirror : public QNetworkCookieJar {
    Q_OBJECT
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    using QNetworkCookieJar::allCookies;
};

// The web engine profile of the in-app browser: kept in memory only (nothing on disk), with
// the browser's user agent, no access from pages to local files, no insecure content on
// secure pages, and the ad blocker's interceptor.
class BrowserWebProfile {
public:
    BrowserWebProfile() = delete;
    // The scheme of the empty answers; made known to the web engine before any profile exists.
    static constexpr const char* kBlockedScheme = "kivel-blocked";
    static void registerScheme();
    static QWebEngineProfile* profile();
    static BrowserCookieMirror* cookies();
    static BrowserRequestInterceptor* interceptor();
    static void setUserAgent(const QString& agent);
};
