// The in-app browser against pages served on the loopback: navigation, history, bookmarks,
// the ad blocker's interception, card downloads and the scripts it puts into pages.
#include "core/discovery/AdBlockerService.h"
#include "core/discovery/BrowserDownload.h"
#include "core/roles/PngProcessor.h"
#include "core/store/Preferences.h"
#include "support/FakeHttpServer.h"
#include "support/NavigatorFixture.h"
#include "support/TaskRunner.h"
#include "support/ToastLog.h"
#include "web/discovery/BrowserPage.h"
#include "web/discovery/BrowserWebProfile.h"
#include "ui/framework/PopupDialog.h"
#include "ui/roles/ImageToCardPage.h"
#include "ui/roles/RoleConfigDialog.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QMenu>
#include <QMouseEvent>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace {
// Makes a plain PNG of the given size in memory. With a card, the card's encoded text is embedded
// as a "chara" text chunk, so the same bytes work both as a picture and as a role card.
QByteArray picture(int w, int h, const Json* card = nullptr)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    if (!card) return out;
    const QByteArray chunk = PngProcessor::_createTextChunk(QStringLiteral("chara"), QString::fromLatin1(PngProcessor::encodeCardText(*card)));
    // A PNG ends with the IEND chunk, 12 bytes long: 4 for the length, 4 for the type, 4 for the
    // checksum and no data. The text chunk has to go in front of it, since readers stop at IEND.
    return out.left(out.size() - 12) + chunk + out.right(12);
}

// A 200 reply with a page body; the charset is stated so that non-ASCII text is not left to the
// engine's guess. Extra headers carry things like Set-Cookie.
FakeResponse html(const std::string& body, std::multimap<std::string, std::string> headers = {})
{
    return FakeResponse{200, "text/html; charset=utf-8", body, std::move(headers)};
}

// Puts one BrowserPage on the navigator next to a loopback server and a toast recorder. A test
// registers its replies, calls open() once and then visit() for each address; the other helpers
// need the page that open() sets.
struct BrowserFixture : NavigatorFixture {
    FakeHttpServer server;
    ToastLog toasts;
    BrowserPage* page = nullptr;

    BrowserFixture() { windowSize = QSize(420, 800); }

    void open()
    {
        // The pushed route's result is not awaited here, because the page stays open for the whole
        // test.
        auto shown = nav->push(new BrowserPage);
        Q_UNUSED(shown);
        page = qobject_cast<BrowserPage*>(nav->currentPage());
        ASSERT_TRUE(page);
    }
    // Loads `path` and waits until the after-load scripts have run.
    void visit(const QString& path)
    {
        QString settled;
        // Connected before the load starts, so a page that settles quickly cannot be missed.
        auto c = QObject::connect(page, &BrowserPage::pageSettled, page, [&](const QString& u) { settled = u; });
        page->loadUrl(server.url(path));
        EXPECT_TRUE(waitUntil([&] { return !settled.isEmpty(); }, 30000)) << "the page did not load";
        // The handler writes to a local variable, so it must be gone before this function returns;
        // later loads would otherwise write to a dead string.
        QObject::disconnect(c);
    }
    // Runs a script in the page and waits for its result, turning the engine's asynchronous
    // callback into a plain return value. The main world is where the site's own scripts live; the
    // application world shares the document but has separate globals. On a timeout the test fails
    // and the result is an invalid QVariant.
    QVariant eval(const QString& script, quint32 world = QWebEngineScript::MainWorld)
    {
        QVariant out;
        bool done = false;
        page->webView()->page()->runJavaScript(script, world, [&](const QVariant& v) {
            out = v;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }, 10000)) << script.toStdString();
        return out;
    }
    // Counts the requests that reached the server for exactly this path. Zero for a picture or
    // script that the page names means it was stopped before leaving the engine.
    size_t hits(const std::string& path) const
    {
        size_t n = 0;
        for (const auto& r : server.requests()) n += r.path == path;
        return n;
    }
    // A click of the user's own on the element `selector` (a right click is the desktop's
    // long press).
    void userClick(const QString& selector, Qt::MouseButton button = Qt::LeftButton)
    {
        // Takes the centre of the element in viewport coordinates: a 300 by 200 picture at the top
        // left corner gives (150, 100). The selector is placed between single quotes, so it must
        // not contain one itself.
        const QVariantList box = eval(QStringLiteral("(() => { const r = document.querySelector('%1').getBoundingClientRect();"
                                                     " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
                                          .arg(selector))
                                     .toList();
        ASSERT_EQ(box.size(), 2) << selector.toStdString();
        // The web view does not handle the mouse itself: its focus proxy is the inner widget that
        // feeds input to the engine, so the events have to be sent there.
        QWidget* inside = page->webView()->focusProxy();
        ASSERT_TRUE(inside);
        const QPointF at(box[0].toDouble(), box[1].toDouble());
        const QPointF global = inside->mapToGlobal(at);
        // The last button argument is the state after the event: the button is held during the
        // press and no longer held at the release.
        QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
        QApplication::sendEvent(inside, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(inside, &release);
    }
    // Finds a menu entry by its exact current text, or gives null. As the text can carry state, a
    // lookup also checks that state, as with the mark in front of "Desktop mode".
    QAction* menuEntry(const QString& text)
    {
        auto* menu = page->findChild<QToolButton*>(QStringLiteral("browserMenu"))->menu();
        Q_EMIT menu->aboutToShow(); // the entries take their texts as the menu opens
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    // Waits for a dialog on top of the navigator and gives null, with a failed expectation, if
    // none comes; callers assert on the pointer before using it.
    PopupDialog* waitDialog()
    {
        EXPECT_TRUE(waitUntil([&] { return nav->topDialog() != nullptr; }, 15000)) << "no dialog";
        return nav->topDialog();
    }
};
}

TEST_F(BrowserFixture, APageIsBrowsedRecordedAndBookmarkedWhileTheAdBlockerDropsItsAds)
{
    server.reply("GET", "/shelf.html",
                 html("<html><head><title>Card shelf</title><script src='/ads/track.js' onload=\"window.adScript='answered'\""
                      " onerror=\"window.adScript='refused'\"></script></head>"
                      "<body><img src='/ads/banner.png'><img src='/ok.png'><a id='next' href='/second.html'>next</a></body></html>"));
    server.reply("GET", "/second.html", html("<html><head><title>Second</title></head><body>2</body></html>"));
    server.reply("GET", "/ok.png", FakeResponse{200, "image/png", picture(4, 4).toStdString()});
    // Should this script ever run, it would rename the page to "tracked", which the title check
    // below would notice.
    server.reply("GET", "/ads/track.js", FakeResponse{200, "text/javascript", "document.title='tracked'"});
    server.reply("GET", "/ads/banner.png", FakeResponse{200, "image/png", picture(4, 4).toStdString()});
    open();
    // The rules are in place before the first visit, so they apply from the first request of the
    // page.
    AdBlockerService::instance().setRequestRulesForTests({QStringLiteral("/ads/")}, {});
    EXPECT_FALSE(page->backButton()->isEnabled());

    visit(QStringLiteral("/shelf.html"));
    EXPECT_TRUE(page->isBrowsing());
    EXPECT_EQ(page->pageTitle(), QStringLiteral("Card shelf")); // the blocked script never ran
    // Neither advert got as far as the server, while the ordinary picture was fetched once: the
    // rule blocks by address and does not stop pictures in general.
    EXPECT_EQ(hits("/ads/track.js") + hits("/ads/banner.png"), 0u);
    EXPECT_EQ(hits("/ok.png"), 1u);
    // The blocked script was answered with an empty file, not refused.
    EXPECT_EQ(eval(QStringLiteral("window.adScript")).toString(), QStringLiteral("answered"));
    ASSERT_FALSE(page->history().items.empty());
    EXPECT_EQ(page->history().items.front()["url"], server.url("/shelf.html").toStdString());
    EXPECT_EQ(page->history().items.front()["title"], "Card shelf");
    // The history is also written to the preferences, not just held by the page.
    EXPECT_TRUE(Preferences::instance().getString(QStringLiteral("browser_history")).value_or(QString()).contains(QStringLiteral("Card shelf")));

    // The second call finds the address already listed and reports that instead of adding it
    // again.
    page->addBookmark();
    page->addBookmark();
    EXPECT_EQ(page->bookmarks().items.front()["url"], server.url("/shelf.html").toStdString());
    EXPECT_EQ(toasts.infos, (QStringList{QStringLiteral("Added to bookmarks"), QStringLiteral("Already in bookmarks")}));

    // Back in the browsing view: first the web view's own history, then the home view.
    visit(QStringLiteral("/second.html"));
    EXPECT_TRUE(waitUntil([&] { return page->backButton()->isEnabled(); }));
    // canLeave() doubles as the back action: false means that the page used the step itself. Here
    // the three calls go back to the shelf, then close the browsing view, then let the page be
    // left.
    EXPECT_FALSE(runTask(page->canLeave()));
    EXPECT_TRUE(waitUntil([&] { return page->currentUrl() == server.url("/shelf.html"); }, 15000));
    EXPECT_TRUE(page->isBrowsing());
    EXPECT_FALSE(runTask(page->canLeave()));
    EXPECT_FALSE(page->isBrowsing());
    EXPECT_TRUE(page->addressField()->text().isEmpty());
    EXPECT_GE(page->bookmarkTileCount(), 1);
    // The shelf and the second page make two entries; going back to the shelf did not add a third.
    EXPECT_EQ(page->recentVisitCount(), 2);
    EXPECT_TRUE(runTask(page->canLeave()));
}

TEST_F(BrowserFixture, ACardPictureLinkIsFetchedWithThePagesCookiesAndOpensTheRoleEditor)
{
    // This card is embedded in the small picture behind the link. Its name is what the editor must
    // show after the import.
    const Json card{{"spec", "chara_card_v2"}, {"data", {{"name", "Aria"}, {"description", "A keeper"}, {"first_mes", "Hello"}}}};
    server.reply("GET", "/gallery.html",
                 html("<html><head><title>Gallery</title></head><body><a id='card' href='/cards/aria.PNG'>Aria</a>"
                      "<div><img src='/big.png'></div></body></html>",
                      {{"Set-Cookie", "sid=abc; Path=/"}}));
    server.reply("GET", "/big.png", FakeResponse{200, "image/png", picture(640, 640).toStdString()});
    // The upper-case extension checks that a card link is recognised whatever the case of its
    // ending.
    server.reply("GET", "/cards/aria.PNG", FakeResponse{200, "image/png", picture(8, 8, &card).toStdString()});
    open();
    visit(QStringLiteral("/gallery.html"));
    // The cookie reaches the profile's store some time after the page has loaded. Clicking earlier
    // could send the file request without it.
    ASSERT_TRUE(waitUntil([] { return !BrowserWebProfile::cookies()->allCookies().isEmpty(); }, 10000));
    // The 640 by 640 picture gets one convert button. It is awaited here so that the count after
    // the import can show whether the button survived.
    ASSERT_TRUE(waitUntil([&] { return eval(QStringLiteral("document.querySelectorAll('.pixvane-convert-btn').length")).toInt() == 1; }, 5000));

    eval(QStringLiteral("document.getElementById('card').click()"));
    PopupDialog* ask = waitDialog();
    ASSERT_TRUE(ask);
    EXPECT_TRUE(ask->allText().contains(QStringLiteral("Import role card")));
    ASSERT_TRUE(ask->press(QStringLiteral("Import")));
    // The editor opens with the card, and (a PNG card brings its picture) first offers to crop it.
    RoleConfigDialog* editor = nullptr;
    // All routes are searched, not just the top one, because the crop offer can lie over the
    // editor.
    ASSERT_TRUE(waitUntil([&] {
        for (const RouteInfo& r : nav->routes())
            if (auto* e = qobject_cast<RoleConfigDialog*>(r.widget.data())) editor = e;
        return editor != nullptr;
    }, 15000)) << toasts.errors.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(editor->nameField()->text(), QStringLiteral("Aria"));
    // The refused navigation is no new page: the scripts did not run again and take the
    // picture's button away.
    EXPECT_EQ(eval(QStringLiteral("document.querySelectorAll('.pixvane-convert-btn').length")).toInt(), 1);

    // The page stayed where it was, and the file request carried the page's cookie and origin.
    EXPECT_EQ(page->currentUrl(), server.url("/gallery.html"));
    const RecordedRequest* got = nullptr;
    // The pointer above refers into this copy of the request list, so the copy has to live as long
    // as the pointer is read.
    const auto all = server.requests();
    for (const auto& r : all)
        if (r.path == "/cards/aria.PNG") got = &r;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->header("Cookie"), "sid=abc");
    // The referer is the site's origin with a slash, not the full address of the gallery page.
    EXPECT_EQ(got->header("Referer"), server.baseUrl().toStdString() + "/");
    // The file is asked for with the same kind of mobile user agent that the page itself was
    // loaded with.
    EXPECT_NE(got->header("User-Agent").find("iPhone"), std::string::npos);
}

TEST_F(BrowserFixture, AFailedCardDownloadLetsTheNavigationThrough)
{
    server.reply("GET", "/list.html", html("<html><head><title>List</title></head><body><a id='j' href='/missing.json'>j</a></body></html>"));
    // The .json ending makes the link look like a card, so the app tries to fetch it first and
    // meets the 404.
    server.reply("GET", "/missing.json", FakeResponse{404, "text/plain", "none"});
    open();
    visit(QStringLiteral("/list.html"));
    bool handled = false;
    // Connected before the click, so the signal cannot arrive unheard.
    QObject::connect(page, &BrowserPage::downloadHandled, page, [&] { handled = true; });
    eval(QStringLiteral("document.getElementById('j').click()"));
    ASSERT_TRUE(waitUntil([&] { return handled; }, 15000));
    ASSERT_EQ(toasts.errors.size(), 1);
    EXPECT_TRUE(toasts.errors[0].startsWith(QStringLiteral("Download failed: Cannot get data from URL: 404"))) << toasts.errors[0].toStdString();
    // After the failed fetch the link behaves like any other: the browser goes to the address
    // itself, and nothing is left in the downloads folder.
    EXPECT_TRUE(waitUntil([&] { return page->currentUrl() == server.url("/missing.json"); }, 15000));
    EXPECT_TRUE(QDir(BrowserDownload::downloadsFolder()).isEmpty());
}

TEST_F(BrowserFixture, OurScriptsReachTheHostAndTheSitesScriptsDoNot)
{
    // The two sizes sit on either side of the limit for the convert button: 600 by 600 gets one,
    // while 599 by 1200 does not, so a large height does not make up for a width one pixel short.
    server.reply("GET", "/big.png", FakeResponse{200, "image/png", picture(600, 600).toStdString()});
    server.reply("GET", "/tall.png", FakeResponse{200, "image/png", picture(599, 1200).toStdString()});
    server.reply("GET", "/pics.html",
                 html("<html><head><title>Pics</title></head><body>"
                      "<div id='a'><img id='big' src='/big.png'></div><div id='b'><img id='tall' src='/tall.png'></div>"
                      "<a id='blob' download='aria.json'>blob</a><script>"
                      "document.getElementById('blob').href = URL.createObjectURL(new Blob(['{\"name\":\"Aria\",\"description\":\"d\"}'],"
                      " {type: 'application/json'}));</script></body></html>"));
    open();
    visit(QStringLiteral("/pics.html"));
    // The site's own world sees neither the app's object nor the web channel transport, which
    // keeps its scripts from calling the host directly.
    EXPECT_EQ(eval(QStringLiteral("typeof window.__kivelBrowser + ',' + typeof (window.qt && window.qt.webChannelTransport)")).toString(),
              QStringLiteral("undefined,undefined"));
    // The same object does exist in the application world, so the check above is about separation
    // and not about a script that failed to load.
    EXPECT_EQ(eval(QStringLiteral("typeof window.__kivelBrowser"), QWebEngineScript::ApplicationWorld).toString(), QStringLiteral("object"));
    ASSERT_TRUE(waitUntil([&] { return eval(QStringLiteral("document.querySelectorAll('.pixvane-convert-btn').length")).toInt() == 1; }, 5000));
    EXPECT_EQ(eval(QStringLiteral("document.querySelector('#a .pixvane-convert-btn') !== null")).toBool(), true);
    // The page declares no viewport of its own, so this tag was added by the app's scripts.
    EXPECT_EQ(eval(QStringLiteral("document.querySelector('meta[name=viewport]').content")).toString(),
              QStringLiteral("width=device-width, initial-scale=1.0"));

    // The page's own requests are watched in its world; our world hears when one completes.
    server.reply("GET", "/feed.json", FakeResponse{200, "application/json", "[]"});
    // Events on the document cross between worlds, while window properties do not. The counter is
    // therefore set and read in the application world, although the fetch below runs in the
    // page's.
    eval(QStringLiteral("window.heard = 0; document.addEventListener('kivel-page-request-done', () => { window.heard += 1; }); 1"),
         QWebEngineScript::ApplicationWorld);
    eval(QStringLiteral("fetch('/feed.json').then(() => 1)"));
    EXPECT_TRUE(waitUntil([&] { return eval(QStringLiteral("window.heard"), QWebEngineScript::ApplicationWorld).toInt() == 1; }, 5000));

    // A blob link reaches the host as a file, recognised as a card by its name.
    eval(QStringLiteral("document.getElementById('blob').click()"));
    PopupDialog* ask = waitDialog();
    ASSERT_TRUE(ask);
    EXPECT_TRUE(ask->allText().contains(QStringLiteral("Import role card")));
    // Cancel declines the import but not the download: the file is still saved under the name
    // given by the link.
    ASSERT_TRUE(ask->press(QStringLiteral("Cancel")));
    EXPECT_TRUE(waitUntil([&] { return toasts.infos.contains(QStringLiteral("Save success")); }, 5000));
    EXPECT_TRUE(QFile::exists(BrowserDownload::downloadsFolder() + QStringLiteral("/aria.json")));

    // The picture's button opens the picture-to-role page without asking.
    eval(QStringLiteral("document.querySelector('.pixvane-convert-btn').click()"));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<ImageToCardPage*>(nav->currentPage()) != nullptr; }, 10000));
}

TEST_F(BrowserFixture, DesktopModeChangesTheUserAgentAndViewportAndTogglesBack)
{
    // The page brings a viewport tag with the content 'x', so the test shows that an existing tag
    // is rewritten.
    server.reply("GET", "/ua.html", html("<html><head><title>UA</title><meta name='viewport' content='x'></head><body>ua</body></html>"));
    open();
    visit(QStringLiteral("/ua.html"));
    EXPECT_NE(server.lastRequest().header("User-Agent").find("iPhone"), std::string::npos);

    // Still empty when the mode is switched, so the wait below ends with the reload and not with
    // the earlier visit.
    QString settled;
    QObject::connect(page, &BrowserPage::pageSettled, page, [&](const QString& u) { settled = u; });
    page->toggleDesktopMode();
    ASSERT_TRUE(waitUntil([&] { return !settled.isEmpty(); }, 30000));
    // The user agent is read from the request the server received, which proves that the page was
    // fetched again and not merely restyled.
    EXPECT_NE(server.lastRequest().header("User-Agent").find("Windows NT 10.0"), std::string::npos);
    EXPECT_EQ(eval(QStringLiteral("document.querySelector('meta[name=viewport]').content")).toString(), QStringLiteral("width=1024"));

    // The flag and the message change at once, so nothing is awaited after switching back.
    page->toggleDesktopMode();
    EXPECT_FALSE(page->isDesktopMode());
    EXPECT_EQ(toasts.infos, (QStringList{QStringLiteral("Switched to desktop mode"), QStringLiteral("Switched to mobile mode")}));
}

TEST_F(BrowserFixture, ThePicturesContextIsItsTextsNeighboursAndPageTitleAndTheAddressStaysAValue)
{
    server.reply("GET", "/story.html",
                 html("<html><head><title>Lighthouse</title></head><body><article><h1>The keeper of the north</h1>"
                      "<div><img src='/k.png' alt='A keeper' title='At dusk'></div><p>She tends the lamp through every storm.</p>"
                      "</article><img src='/bare.png'></body></html>"));
    open();
    visit(QStringLiteral("/story.html"));
    // The result is one text: labelled lines for the page title, the picture's alt text and its
    // title attribute, in that order, followed by text found near the picture. It is empty of
    // labels for parts not tested here.
    const QString context = eval(BrowserPage::imageContextScript(QStringLiteral("/k.png")), QWebEngineScript::ApplicationWorld).toString();
    EXPECT_TRUE(context.startsWith(QStringLiteral("页面标题: Lighthouse\n图片描述: A keeper\n图片标题: At dusk\n"))) << context.toStdString();
    EXPECT_TRUE(context.contains(QStringLiteral("She tends the lamp through every storm."))) << context.toStdString();

    // A picture with nothing around it in a page without a title: no context.
    eval(QStringLiteral("document.querySelector('article').remove(); document.title = ''"));
    EXPECT_TRUE(eval(BrowserPage::imageContextScript(QStringLiteral("/bare.png")), QWebEngineScript::ApplicationWorld).isNull());
    // An address that would end the string if spliced in is only ever compared as text.
    const QString hostile = QStringLiteral("x'); window.spliced = 1; ('\"\\\n");
    EXPECT_TRUE(eval(BrowserPage::imageContextScript(hostile), QWebEngineScript::ApplicationWorld).isNull());
    // Looked up in the world where the script ran; the page's world has its own window properties
    // and would show nothing either way.
    EXPECT_EQ(eval(QStringLiteral("typeof window.spliced"), QWebEngineScript::ApplicationWorld).toString(), QStringLiteral("undefined"));
}

TEST_F(BrowserFixture, ARightClickOnAPictureAsksFirstAndOnlyConfirmOpensThePictureToRolePage)
{
    server.reply("GET", "/p.png", FakeResponse{200, "image/png", picture(300, 200).toStdString()});
    server.reply("GET", "/one.html", html("<html><head><title>One</title></head><body style='margin:0'><img id='p' src='/p.png'></body></html>"));
    open();
    visit(QStringLiteral("/one.html"));
    // Until the picture is loaded its box has no proper size, and a click on its centre could miss
    // it.
    ASSERT_TRUE(waitUntil([&] { return eval(QStringLiteral("document.getElementById('p').complete")).toBool(); }, 5000));
    // Tells whether the picture-to-role page is on top; used once to show that it stays away and
    // once to wait for it.
    auto toRolePage = [&] { return qobject_cast<ImageToCardPage*>(nav->currentPage()) != nullptr; };

    userClick(QStringLiteral("#p"), Qt::RightButton);
    PopupDialog* ask = waitDialog();
    ASSERT_TRUE(ask);
    EXPECT_TRUE(ask->allText().contains(QStringLiteral("Confirm image to card")));
    ASSERT_TRUE(ask->press(QStringLiteral("Cancel")));
    // Nothing signals that a page will not open, so the check watches for half a second and
    // expects the wait to run out.
    EXPECT_FALSE(waitUntil(toRolePage, 500));

    userClick(QStringLiteral("#p"), Qt::RightButton);
    ask = waitDialog();
    ASSERT_TRUE(ask);
    ASSERT_TRUE(ask->press(QStringLiteral("Confirm")));
    EXPECT_TRUE(waitUntil(toRolePage, 10000));
}

TEST_F(BrowserFixture, CopyLinkCopiesThePagesAddressAndDoesNothingWithoutOne)
{
    server.reply("GET", "/c.html", html("<html><head><title>C</title></head><body>c</body></html>"));
    open();
    // A known text on the clipboard makes it visible whether the call without an address leaves it
    // alone.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    page->copyLink(); // home view: no address
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_TRUE(toasts.infos.isEmpty());

    visit(QStringLiteral("/c.html"));
    QAction* copy = menuEntry(QStringLiteral("Copy link"));
    ASSERT_TRUE(copy);
    // The cross in front of the entry stands for desktop mode being off.
    EXPECT_TRUE(menuEntry(QStringLiteral("❌ Desktop mode")));
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), server.url("/c.html"));
    EXPECT_EQ(toasts.infos, QStringList{QStringLiteral("Link copied")});
}

TEST_F(BrowserFixture, TheSocialSitesAppRedirectLoadsItsMobilePagesAndOtherFailuresAreOnlyLogged)
{
    server.reply("GET", "/s.html", html("<html><head><title>S</title></head><body><a id='app' href='twitter://timeline'>app</a></body></html>"));
    open();
    visit(QStringLiteral("/s.html"));
    QWebEnginePage* web = page->webView()->page();

    // A link into another program is refused and reported like the app redirect; this site is
    // not the social one, so nothing else is loaded.
    userClick(QStringLiteral("#app"));
    ASSERT_TRUE(waitUntil([&] { return page->lastLoadError().contains(QStringLiteral("twitter://timeline")); }, 10000)) << page->lastLoadError().toStdString();
    EXPECT_TRUE(page->lastLoadError().startsWith(QStringLiteral("Redirection to URL with a scheme that is not HTTP(S)")));
    // The requested address is still that of the page, so the refused link started no other load.
    EXPECT_EQ(web->requestedUrl(), QUrl(server.url("/s.html")));

    // A failure of the engine's own reaches the page's handling.
    QString gone;
    {
        // The server lives just long enough to supply an address. Once the block ends nothing
        // listens on that port, and the connection is refused.
        FakeHttpServer closed;
        gone = closed.url("/gone.html");
    }
    // The earlier error is still stored, so the wait is for a change and not for a non-empty text.
    const QString before = page->lastLoadError();
    page->loadUrl(gone);
    ASSERT_TRUE(waitUntil([&] { return page->lastLoadError() != before; }, 15000));
    EXPECT_TRUE(page->lastLoadError().contains(QStringLiteral("ERR_CONNECTION_REFUSED"))) << page->lastLoadError().toStdString();

    EXPECT_NE(web->requestedUrl().toString(), QStringLiteral("https://mobile.x.com/"));

    // Both conditions have to hold: the description begins with the redirect text, and the host is
    // one of the social site's. The third case has x.com just in its path, the fourth has the
    // redirect text in a later position, and the fifth is a different error, so none of them falls
    // back.
    const struct {
        const char* description;
        const char* url;
        bool fallsBack;
    } cases[] = {
        {"Redirection to URL with a scheme that is not HTTP(S)", "https://x.com/i/flow/login", true},
        {"Redirection to URL", "https://mobile.twitter.com/home", true},
        {"Redirection to URL with a scheme that is not HTTP(S)", "https://cards.test/x.com", false},
        {"ERR_CONNECTION_CLOSED Redirection to URL", "https://x.com/", false},
        {"net::ERR_NAME_NOT_RESOLVED", "https://x.com/", false},
    };
    for (const auto& c : cases) {
        // Each case starts from the test page again; otherwise the mobile address left by a case
        // that fell back would still be there for the next one.
        page->loadUrl(server.url("/s.html"));
        ASSERT_TRUE(waitUntil([&] { return web->requestedUrl() == QUrl(server.url("/s.html")); }, 5000));
        page->handleLoadError(QString::fromLatin1(c.description), QUrl(QString::fromLatin1(c.url)));
        // The fallback shows in the requested address right after the call, so nothing needs to be
        // loaded from the real site.
        EXPECT_EQ(web->requestedUrl() == QUrl(QStringLiteral("https://mobile.x.com/")), c.fallsBack) << c.description << " " << c.url;
    }
}

// A page without a title of its own is named by its host once it has loaded: the bar never
// stays on "Loading..." for it; a page with a title shows that title.
TEST_F(BrowserFixture, APageWithoutATitleIsNamedByItsHostOnceLoaded)
{
    server.reply("GET", "/untitled.html", html("<html><body>no title here</body></html>"));
    server.reply("GET", "/titled.html", html("<html><head><title>Card shelf</title></head><body>t</body></html>"));
    open();
    visit("/untitled.html");
    // Without a title of its own, a page on the loopback server is shown under that server's host,
    // without the port or the path.
    EXPECT_EQ(page->titleLabel()->text(), QUrl(server.url("/untitled.html")).host());
    visit("/titled.html");
    EXPECT_EQ(page->titleLabel()->text(), "Card shelf");
    // With no title yet, the last argument decides: true gives the loading text even though the
    // address has a host.
    EXPECT_EQ(BrowserPage::barTitle(QString(), "https://example.org/a/b", true), "Loading...");
    // An address like about:blank has no host to show, so the address itself is the name.
    EXPECT_EQ(BrowserPage::barTitle(QString(), "about:blank", false), "about:blank");
}
