/*
 * Builds the single web engine profile the browser runs on and answers blocked requests with empty
 * text. Whichever accessor runs first creates the profile together with its interceptor and cookie
 * mirror; later calls find them through guarded static pointers. A request matched by the ad
 * blocker is redirected to a private scheme, whose handler on the same profile supplies the empty
 * body. That scheme must be registered before the first profile is created.
 */
#include "web/discovery/BrowserWebProfile.h"

#include "core/discovery/AdBlockerService.h"
#include "core/discovery/BrowserNavigation.h"

#include <QApplication>
#include <QBuffer>
#include <QDebug>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

void BrowserRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    // The page's own document is never refused: only what it asks for.
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) return;
    const QUrl url = info.requestUrl();
    // A request already on the empty scheme passes, so it is neither counted nor redirected a
    // second time.
    if (url.scheme() == QLatin1String(BrowserWebProfile::kBlockedScheme)) return;
    if (!AdBlockerService::instance().shouldBlockUrl(url.toString())) return;
    ++blocked_;
    // Answered, not refused: a page waiting for the request goes on as after an empty file.
    info.redirect(QUrl(QString::fromLatin1(BrowserWebProfile::kBlockedScheme) + QStringLiteral(":empty")));
}

namespace {
// Every request sent here gets an empty text answer.
class EmptyAnswer : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        // The job owns the buffer, which therefore outlives this call and stays readable until the
        // job is destroyed.
        auto* body = new QBuffer(job);
        body->open(QIODevice::ReadOnly);
        job->reply("text/plain;charset=utf-8", body);
    }
};

QPointer<QWebEngineProfile>& profileRef()
{
    static QPointer<QWebEngineProfile> p;
    return p;
}
QPointer<BrowserCookieMirror>& mirrorRef()
{
    static QPointer<BrowserCookieMirror> m;
    return m;
}
QPointer<BrowserRequestInterceptor>& interceptorRef()
{
    static QPointer<BrowserRequestInterceptor> i;
    return i;
}
}

QWebEngineProfile* BrowserWebProfile::profile()
{
    // A reference to the static itself: assigning to it below is what makes later calls return
    // early with the same profile.
    QPointer<QWebEngineProfile>& p = profileRef();
    if (p) return p;
    p = new QWebEngineProfile(qApp); // no storage name: off the record
    p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    p->setHttpUserAgent(BrowserNavigation::mobileUserAgent());
    QWebEngineSettings* s = p->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, true);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);

    // Parented to the profile and deleted with it, after which the guarded pointer reads null
    // instead of dangling.
    auto* interceptor = new BrowserRequestInterceptor(p);
    interceptorRef() = interceptor;
    p->setUrlRequestInterceptor(interceptor);
    p->installUrlSchemeHandler(kBlockedScheme, new EmptyAnswer(p));

    auto* mirror = new BrowserCookieMirror(p);
    mirrorRef() = mirror;
    QWebEngineCookieStore* store = p->cookieStore();
    QObject::connect(store, &QWebEngineCookieStore::cookieAdded, mirror, [mirror](const QNetworkCookie& c) { mirror->insertCookie(c); });
    QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, mirror, [mirror](const QNetworkCookie& c) { mirror->deleteCookie(c); });
    // Comes after the connections because the store announces each loaded cookie through
    // cookieAdded; asked earlier, the mirror could miss some.
    store->loadAllCookies();
    return p;
}

BrowserCookieMirror* BrowserWebProfile::cookies()
{
    // Called for its side effect: until the profile is built, mirrorRef() holds null.
    profile();
    return mirrorRef();
}

BrowserRequestInterceptor* BrowserWebProfile::interceptor()
{
    profile();
    return interceptorRef();
}

void BrowserWebProfile::registerScheme()
{
    QWebEngineUrlScheme scheme(kBlockedScheme);
    // Path syntax means an address is just scheme and path with no host, which fits the ":empty"
    // redirect target.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Secure, so that a secure page takes the empty answer as no mixed content; readable from
    // any page's requests (CORS), and never a place of local files.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// Replaces the mobile agent set at creation, for every page on the shared profile, and builds that
// profile first if there is none.
void BrowserWebProfile::setUserAgent(const QString& agent) { profile()->setHttpUserAgent(agent); }
