/*
 * Drives the discovery page and the character detail page through a fake HTTP hub and checks what
 * a user would see: tabs, search, the error page, imports and the tiles' fade. The hub's address
 * goes into the preferences before the page is pushed, because the load starts from there once the
 * page is open. Loading and importing run on the event loop, so the tests wait for a state instead
 * of reading it straight after a click. Tests of the detail page alone skip the grid and hand it a
 * record written out by hand.
 */
#include "core/common/Clock.h"
#include "core/discovery/DiscoveryCardModel.h"
#include "core/discovery/DiscoveryLoader.h"
#include "core/discovery/HubPictureCache.h"
#include "core/shell/DiscoveryUrlList.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "support/FakeHttpServer.h"
#include "support/NavigatorFixture.h"
#include "support/TaskRunner.h"
#include "support/ToastLog.h"
#include "ui/discovery/CharacterDetailPage.h"
#include "ui/discovery/DiscoveryPage.h"
#include "ui/widgets/SearchBar.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>

namespace {
// The id also makes the file path: card("1", ...) has "1.png", which the import test later meets
// again as the hub's /1.png.
Json card(const std::string& id, const std::string& name, const std::string& gender, Json extra = Json::object())
{
    Json c{{"id", id},        {"name", name},      {"fileName", "f"},  {"filePath", id + ".png"},
           {"coverPath", ""},  {"fileType", "png"}, {"uploadTime", "2024-01-02"}, {"gender", gender},
           {"intro", "intro of " + name}, {"description", ""}, {"personality", ""}};
    // Assigning by key lets an extra replace a default as well as add to the card.
    for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
    return c;
}

// The hub is a member, so it is destroyed after TearDown() has run, when the pages and the picture
// cache have let go of it.
struct DiscoveryFixture : NavigatorFixture {
    FakeHttpServer hub;
    void TearDown() override
    {
        NavigatorFixture::TearDown();
        HubPictureCache::instance().clearForTests(); // its connections would hold the server open
    }
    // Makes this hub the only one listed and sets its answer. It may be called again in one test:
    // the later reply takes the place of the earlier one, which is how the failing hub recovers
    // below.
    void serve(std::vector<Json> cards, int delayMs = 0)
    {
        Json doc{{"cards", Json::array()}};
        for (auto& c : cards) doc["cards"].push_back(c);
        FakeResponse r{200, "application/json", doc.dump()};
        // Holding the answer back gives a test time to see the page while it is still loading.
        r.delayMs = delayMs;
        hub.reply("GET", "/cards.json", r);
        Json hubs = Json::array({Json{{"id", "1"}, {"url", ss(hub.baseUrl())}, {"order", 0}}});
        Preferences::instance().setString(QString::fromLatin1(DiscoveryUrlList::kKey), qs(hubs.dump()));
    }
    // The page comes back while its load may still be pending, so callers wait before they look at
    // the model. The result of the push is dropped, as no test waits for this page to close.
    DiscoveryPage* open()
    {
        auto* page = new DiscoveryPage;
        auto shown = nav->push(page);
        Q_UNUSED(shown);
        return page;
    }
};
}

TEST_F(DiscoveryFixture, TheGridShowsTheHubsCardsAndTabsAndSearchFilterThem)
{
    // The genders differ in case on purpose, and "robot" belongs to neither gender's tab. The 200
    // ms delay keeps the loading page up long enough for the checks on it.
    serve({card("1", "Anna", "female"), card("2", "JOANNE", "Female"), card("3", "Bob", "Male"), card("4", "Zed", "robot")}, 200);
    DiscoveryPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->loader()->loading(); }, 3000));
    EXPECT_EQ(page->body()->currentIndex(), DiscoveryPage::loadingPage);
    EXPECT_EQ(page->progressLabel()->text(), "Loading data (1/1)");
    ASSERT_TRUE(waitUntil([&] { return !page->loader()->loading(); }, 5000));
    EXPECT_EQ(page->body()->currentIndex(), DiscoveryPage::gridPage);
    EXPECT_EQ(page->model()->rowCount(), 4);
    EXPECT_EQ(page->tabs()->tabText(1), "Male");

    page->tabs()->setCurrentIndex(2);
    EXPECT_EQ(page->model()->rowCount(), 2) << "Female in any case";
    // Back to the first tab, so that it is the search that narrows four cards to two; the Female
    // tab already held just those two.
    page->tabs()->setCurrentIndex(0);
    page->showSearch();
    // "ann" is found in Anna and, whatever the case, in JOANNE.
    page->searchBar()->field()->setText("ann");
    EXPECT_EQ(page->model()->rowCount(), 2);
    page->hideSearch();
    EXPECT_EQ(page->model()->rowCount(), 4) << "closing the search shows every card again";
    EXPECT_TRUE(page->searchBar()->field()->text().isEmpty());
}

TEST_F(DiscoveryFixture, AFailingOnlyHubShowsTheMessageAndReloadRecovers)
{
    // Set up by hand, since serve() always answers with status 200.
    hub.reply("GET", "/cards.json", FakeResponse{500, "text/plain", "down"});
    Json hubs = Json::array({Json{{"id", "1"}, {"url", ss(hub.baseUrl())}, {"order", 0}}});
    Preferences::instance().setString(QString::fromLatin1(DiscoveryUrlList::kKey), qs(hubs.dump()));
    DiscoveryPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->body()->currentIndex() == DiscoveryPage::errorPage; }, 5000));
    EXPECT_EQ(page->errorLabel()->text(), "Get all API get role data failed: The server answered with status 500");
    // The page stays open; only the hub's answer changes before the reload.
    serve({card("1", "Anna", "female")});
    page->findChild<QPushButton*>("discoveryReload")->click();
    ASSERT_TRUE(waitUntil([&] { return page->body()->currentIndex() == DiscoveryPage::gridPage; }, 5000));
    EXPECT_EQ(page->model()->rowCount(), 1);
}

TEST_F(DiscoveryFixture, ImportingTheRoleClosesTheDetailPageWithTheCardAddress)
{
    // The stories' paths are relative here, as is the card's own file path, while the request at
    // the end carries a full address.
    serve({card("1", "Anna", "female",
                Json{{"stories", Json::array({Json{{"name", "S1"}, {"path", "s/1.json"}}, Json{{"name", "S2"}, {"path", "s/2.json"}}})}})});
    DiscoveryPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 1; }, 5000));
    const Json record = page->model()->cardAt(0)->detailRecord();

    auto* detail = new CharacterDetailPage(record);
    // The result is kept because it delivers the value the page closes with.
    auto result = nav->push(detail);
    EXPECT_EQ(detail->names(CharacterDetailPage::stories), (QStringList{"S1", "S2"}));
    EXPECT_TRUE(detail->isSelected(CharacterDetailPage::stories, "S2")) << "every resource starts selected";
    EXPECT_EQ(detail->importButton(CharacterDetailPage::eventBooks), nullptr) << "no section for a kind the card lacks";
    // Made before the clicks, so that it catches the toasts they raise.
    ToastLog toasts;
    detail->roleImportButton()->click();
    detail->roleImportButton()->click(); // a second press while it runs does nothing
    const QVariant closed = runTask(std::move(result));
    const Json request = parseJsonOr(closed.toString());
    EXPECT_EQ(request["type"], "role");
    EXPECT_EQ(request["data"], ss(hub.url("/1.png")));
    // One toast for two presses shows that the second started nothing.
    EXPECT_EQ(toasts.infos.count("Importing role, please wait..."), 1);
}

TEST_F(DiscoveryFixture, StoriesLeaveInListOrderAndAnEmptySelectionWarns)
{
    const Json record{{"name", "Anna"}, {"imageUrl", "https://h/1.png"},
                      {"stories", Json::array({Json{{"name", "S1"}, {"path", "https://h/s1.json"}}, Json{{"name", "S2"}, {"path", "https://h/s2.json"}}})}};
    auto* detail = new CharacterDetailPage(record);
    auto result = nav->push(detail);
    ToastLog toasts;
    // Everything starts selected, so both must be taken off to get an empty selection.
    detail->setSelected(CharacterDetailPage::stories, "S1", false);
    detail->setSelected(CharacterDetailPage::stories, "S2", false);
    detail->importButton(CharacterDetailPage::stories)->click();
    EXPECT_EQ(toasts.warnings, QStringList{"Please select at least one Role story"});
    // Selected in the reverse order, S2 before S1, yet the request must list S1 first.
    detail->setSelected(CharacterDetailPage::stories, "S2", true);
    detail->setSelected(CharacterDetailPage::stories, "S1", true);
    detail->importButton(CharacterDetailPage::stories)->click();
    const Json request = parseJsonOr(runTask(std::move(result)).toString());
    EXPECT_EQ(request["type"], "stories");
    EXPECT_EQ(request["data"], Json::array({"https://h/s1.json", "https://h/s2.json"}));
}

TEST_F(DiscoveryFixture, AKindImportsFromThePageAndStaysOpen)
{
    hub.reply("GET", "/p.json", FakeResponse{200, "application/json", R"({"content":"be kind"})"});
    const Json record{{"name", "Anna"}, {"imageUrl", "https://h/1.png"},
                      {"promptInjections", Json::array({Json{{"name", "Kind"}, {"path", ss(hub.url("/p.json"))}}})}};
    auto* detail = new CharacterDetailPage(record);
    auto result = nav->push(detail);
    Q_UNUSED(result);
    ToastLog toasts;
    // Turns null if the page is destroyed, so it can be tested safely after the import.
    QPointer<CharacterDetailPage> alive(detail);
    detail->importButton(CharacterDetailPage::promptInjections)->click();
    // No events run between the click and this check, so the page must be busy by the time click()
    // returns.
    EXPECT_TRUE(detail->busy(CharacterDetailPage::promptInjections));
    EXPECT_FALSE(detail->importButton(CharacterDetailPage::promptInjections)->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !detail->busy(CharacterDetailPage::promptInjections); }, 5000));
    EXPECT_TRUE(toasts.infos.contains("Successfully imported prompt injection: Kind"));
    EXPECT_TRUE(alive);
    StorageService storage;
    EXPECT_EQ(storage.getInjectedPrompts().back()["content"], "be kind");
}

TEST_F(DiscoveryFixture, ATileFadesInRisingIntoPlaceWhenFirstDrawnAndAgainForANewSearch)
{
    qint64 now = 1'700'000'000'000;
    // The clock reads the local variable by reference, so moving `now` moves the time. Restore is
    // declared after `now` and so is destroyed before it, also when an ASSERT leaves the test
    // early.
    Clock::setNow([&] { return QDateTime::fromMSecsSinceEpoch(now); });
    struct Restore {
        ~Restore() { Clock::setNow(nullptr); }
    } restore;
    serve({card("1", "Anna", "female"), card("2", "Bob", "male")});
    DiscoveryPage* page = open();
    ASSERT_TRUE(waitUntil([&] { return !page->loader()->loading() && page->model()->rowCount() == 2; }, 5000));
    QListView* grid = page->grid();
    const QRect cell = grid->visualRect(page->model()->index(0, 0));
    ASSERT_GT(cell.height(), 100);
    // The tile is drawn 8 px inside its cell. A point in the gap, one on the tile's top edge
    // (uncovered while it has yet to rise 20 px) and one further down the tile.
    const QPoint gap(cell.center().x(), cell.top() + 2);
    const QPoint edge(cell.center().x(), cell.top() + 8 + 1);
    // The tile's top lies between 8 and 28 px down the cell while it rises, so this point at 48 px
    // is on the tile throughout.
    const QPoint inside(cell.center().x(), cell.top() + 8 + 40);
    // Grabbing the viewport draws it, and the first such drawing is what starts the fade.
    auto colours = [&] {
        const QImage img = grid->viewport()->grab().toImage();
        return std::array<QString, 3>{img.pixelColor(gap).name(QColor::HexArgb), img.pixelColor(edge).name(QColor::HexArgb),
                                      img.pixelColor(inside).name(QColor::HexArgb)};
    };

    const qint64 first = now;
    auto [gap0, edge0, inside0] = colours();
    EXPECT_EQ(edge0, gap0) << "not there at first";
    EXPECT_EQ(inside0, gap0);
    // Half of the 300 ms: the tile shows at the lower point but has not reached the edge point.
    now = first + 150;
    auto [gap1, edge1, inside1] = colours();
    EXPECT_EQ(edge1, gap1) << "still below its place";
    EXPECT_NE(inside1, gap1) << "mostly shown half-way";
    now = first + 300;
    auto [gap2, edge2, inside2] = colours();
    EXPECT_NE(edge2, gap2) << "in its place";
    EXPECT_NE(inside2, inside1) << "wholly opaque only at the end";
    now = first + 60'000;
    auto [gap3, edge3, inside3] = colours();
    EXPECT_EQ(inside3, inside2) << "drawn again, it does not fade again";

    // Another search builds the grid anew: its tiles fade in again.
    page->showSearch();
    page->searchBar()->field()->setText("ann");
    ASSERT_EQ(page->model()->rowCount(), 1);
    // The clock has not moved since the last grab, so a new tile is at the very start of its fade
    // and still invisible.
    auto [gap4, edge4, inside4] = colours();
    EXPECT_EQ(inside4, gap4);
}
