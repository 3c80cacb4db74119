// The browser's home view and its bookmark and history managers, without a web page.
#include "core/discovery/BrowserDownload.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "support/NavigatorFixture.h"
#include "support/TaskRunner.h"
#include "support/ToastLog.h"
#include "ui/discovery/BookmarkManager.h"
#include "web/discovery/BrowserPage.h"
#include "ui/discovery/DiscoveryPage.h"
#include "ui/discovery/HistoryManager.h"
#include "ui/framework/PopupDialog.h"
#include "ui/roles/RoleConfigDialog.h"

#include <QDateTime>
#include <QDir>
#include <QSet>
#include <QRegularExpression>
#include <QLineEdit>
#include <QToolButton>

namespace {
// Builds a list entry in the form both managers store, with the time in milliseconds since the
// epoch.
Json entry(const std::string& url, const std::string& title, const QDateTime& when)
{
    return Json{{"url", url}, {"title", title}, {"timestamp", when.toMSecsSinceEpoch()}};
}

std::vector<Json> many(const char* prefix, int n)
{
    std::vector<Json> out;
    for (int i = 0; i < n; ++i)
        out.push_back(entry(std::string("https://") + prefix + std::to_string(i) + ".test/", std::string(prefix) + std::to_string(i),
                            QDateTime::currentDateTime().addSecs(-i)));
    return out;
}

// Turns the vector into one JSON array, so that it can be dumped as the text the preferences hold.
Json array(const std::vector<Json>& v)
{
    Json a = Json::array();
    for (const Json& j : v) a.push_back(j);
    return a;
}

// dialog() asks for the top dialog on each call, because a rejected form is shown again and a kept
// pointer could belong to the closed one. It gives null when no dialog is open.
struct ManagerFixture : NavigatorFixture {
    ToastLog toasts;
    PopupDialog* dialog() { return nav->topDialog(); }
};
}

TEST_F(ManagerFixture, TheHomeViewShowsTwelveTilesFiveVisitsAndAVisitButtonOnlyWithText)
{
    // Stored before the page is made, and longer than the page shows: 20 bookmarks give 12 tiles
    // and 30 visits give 5 rows.
    Preferences::instance().setString(QStringLiteral("browser_bookmarks"), QString::fromStdString(array(many("b", 20)).dump()));
    Preferences::instance().setString(QStringLiteral("browser_history"), QString::fromStdString(array(many("h", 30)).dump()));
    auto* page = new BrowserPage;
    auto shown = nav->push(page);
    Q_UNUSED(shown);
    EXPECT_EQ(page->bookmarkTileCount(), 12);
    EXPECT_EQ(page->recentVisitCount(), 5);
    // isVisibleTo() asks whether the button would show if the page did, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(page->visitButton()->isVisibleTo(page));
    page->addressField()->setText(QStringLiteral("x"));
    EXPECT_TRUE(page->visitButton()->isVisibleTo(page));
    page->loadUrl(QString());
    EXPECT_FALSE(page->isBrowsing());
}

TEST_F(ManagerFixture, EmptyListsShowNeitherHeadingAndTheDiscoveryTabOpensTheBrowser)
{
    Preferences::instance().setString(QStringLiteral("browser_bookmarks"), QStringLiteral("[]"));
    auto* discovery = new DiscoveryPage;
    auto shown = nav->push(discovery);
    Q_UNUSED(shown);
    ASSERT_TRUE(discovery->browserButton());
    // Goes through the tab's own button, so the browser page has to arrive on the same navigator
    // to be found as the current page.
    discovery->browserButton()->click();
    auto* page = qobject_cast<BrowserPage*>(nav->currentPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->bookmarkTileCount(), 0);
    EXPECT_EQ(page->recentVisitCount(), 0);
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("browserCommonHeading"))->isVisibleTo(page));
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("browserRecentHeading"))->isVisibleTo(page));
}

TEST_F(ManagerFixture, BookmarksAreAddedCheckedReorderedDeletedAndImported)
{
    std::vector<std::vector<Json>> reported;
    // The callback gets the whole list after a change, so reported.back() is the latest state and
    // an empty reported means that nothing was changed.
    auto* m = new BookmarkManager(many("b", 3), [&](const std::vector<Json>& l) { reported.push_back(l); });
    auto shown = nav->push(m);
    Q_UNUSED(shown);

    // Blank name: the error, the form again with what was typed, nothing stored.
    auto add = m->addBookmark();
    ASSERT_TRUE(dialog());
    dialog()->findChild<QLineEdit*>(QStringLiteral("bookmarkTitleField"))->setText(QStringLiteral("   "));
    dialog()->findChild<QLineEdit*>(QStringLiteral("bookmarkUrlField"))->setText(QStringLiteral("cards.test"));
    ASSERT_TRUE(dialog()->press(QStringLiteral("Add")));
    // Waits for both the error and an open form, since the rejected one may still be closing when
    // the message appears.
    ASSERT_TRUE(waitUntil([&] { return !toasts.errors.isEmpty() && dialog() && !dialog()->isClosed(); }));
    EXPECT_EQ(toasts.errors, QStringList{QStringLiteral("Please fill in all information")});
    EXPECT_EQ(dialog()->findChild<QLineEdit*>(QStringLiteral("bookmarkUrlField"))->text(), QStringLiteral("cards.test"));
    EXPECT_TRUE(reported.empty());
    dialog()->findChild<QLineEdit*>(QStringLiteral("bookmarkTitleField"))->setText(QStringLiteral("Cards"));
    ASSERT_TRUE(dialog()->press(QStringLiteral("Add")));
    runTask(std::move(add));
    ASSERT_EQ(m->items().size(), 4u);
    EXPECT_EQ(m->items()[0]["url"], "https://cards.test");
    EXPECT_TRUE(toasts.infos.contains(QStringLiteral("Add bookmark success")));

    // Dragging the first to the end: 2, 3, 4, 1.
    m->move(0, 4);
    EXPECT_EQ(m->items()[3]["title"], "Cards");
    EXPECT_EQ(reported.back().size(), 4u);
    EXPECT_EQ(reported.back()[3]["title"], "Cards");
    // Checks the stored text itself: the moved entry comes last, with its keys in the order title,
    // url, timestamp. The time is taken from the item because it was set when the bookmark was
    // added.
    EXPECT_TRUE(Preferences::instance().getString(QStringLiteral("browser_bookmarks")).value_or(QString()).endsWith(
        QStringLiteral("\"title\":\"Cards\",\"url\":\"https://cards.test\",\"timestamp\":") +
        QString::number(m->items()[3]["timestamp"].get<qint64>()) + QStringLiteral("}]")));

    // Index 0 is right in each round, as the remaining entries move up after a deletion.
    for (int left = 4; left > 0; --left) {
        auto del = m->deleteBookmark(0);
        ASSERT_TRUE(dialog());
        EXPECT_TRUE(dialog()->allText().contains(QStringLiteral("Confirm delete bookmark \"")));
        ASSERT_TRUE(dialog()->press(QStringLiteral("Delete")));
        runTask(std::move(del));
    }
    EXPECT_TRUE(m->items().empty());
    EXPECT_TRUE(m->showsEmptyPage());
    // Run on the emptied list, so the eight entries are the imported ones alone. The loop then
    // makes sure that two particular titles are not among them.
    m->importSet();
    ASSERT_EQ(m->items().size(), 8u);
    EXPECT_FALSE(m->showsEmptyPage());
    for (const Json& b : m->items()) {
        EXPECT_NE(b["title"], "JanitorAI");
        EXPECT_NE(b["title"], "Risuai");
    }
    EXPECT_EQ(m->items()[6]["title"], "Pygmalion");
    EXPECT_EQ(reported.back().size(), 8u);
}

TEST_F(ManagerFixture, OpeningABookmarkClosesTheManagerWithItsAddress)
{
    // Built with an empty callback, which the manager has to accept.
    auto* m = new BookmarkManager(many("b", 2), {});
    auto shown = nav->push(m);
    m->open(1);
    // Opening an entry finishes the task that push() returned, and its result is the address of
    // the entry at index 1.
    EXPECT_EQ(runTask(std::move(shown)).toString(), QStringLiteral("https://b1.test/"));
}

TEST_F(ManagerFixture, HistoryIsGroupedByDayFilteredAndDeletedFromTheFullList)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate today = now.date();
    // Noon keeps the older entries well away from midnight, where a small shift could move them to
    // another day.
    const QTime noon(12, 0);
    const std::vector<Json> history{
        entry("https://a.test/", "Alpha Cards", now),
        entry("https://b.test/", "Beta", QDateTime(today.addDays(-1), noon)),
        entry("https://c.test/alpha", "Gamma", QDateTime(QDate(2024, 9, 5), noon)),
        entry("https://d.test/", "Delta", QDateTime(QDate(2024, 12, 1), noon)),
    };
    std::vector<Json> last;
    auto* m = new HistoryManager(history, [&](const std::vector<Json>& l) { last = l; });
    auto shown = nav->push(m);
    Q_UNUSED(shown);
    // Older days newest first by date, though "2024/9/5" sorts above "2024/12/1" as text.
    EXPECT_EQ(m->shownRows(), (QStringList{QStringLiteral("# Today"), QStringLiteral("Alpha Cards"), QStringLiteral("# Yesterday"),
                                           QStringLiteral("Beta"), QStringLiteral("# 2024/12/1"), QStringLiteral("Delta"),
                                           QStringLiteral("# 2024/9/5"), QStringLiteral("Gamma")}));

    // The search ignores case and looks at addresses too: Alpha Cards matches by its title, Gamma
    // by the "alpha" in its address.
    m->searchField()->setText(QStringLiteral("ALPHA"));
    // The expression drops the heading rows, leaving the titles that passed the search.
    EXPECT_EQ(m->shownRows().filter(QRegularExpression(QStringLiteral("^[^#]"))), (QStringList{QStringLiteral("Alpha Cards"), QStringLiteral("Gamma")}));
    EXPECT_TRUE(m->clearSearchButton()->isVisibleTo(m));

    // The index counts in the full list, where Gamma is 2 after Alpha and Beta. In the filtered
    // list it is at 1, so an index taken from what is shown would delete Beta.
    auto del = m->deleteHistoryItem(2); // Gamma, while the search is on
    ASSERT_TRUE(dialog());
    ASSERT_TRUE(dialog()->press(QStringLiteral("Delete")));
    runTask(std::move(del));
    // The callback must get the three entries that remain of the full list, not just the one the
    // search still shows.
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[2]["title"], "Delta");
    EXPECT_EQ(m->shownRows().filter(QRegularExpression(QStringLiteral("^[^#]"))), QStringList{QStringLiteral("Alpha Cards")});
    EXPECT_TRUE(toasts.infos.contains(QStringLiteral("History record deleted")));

    // A search without a match has a page of its own, apart from the one for an empty history
    // checked further down.
    m->searchField()->setText(QStringLiteral("nothing like it"));
    EXPECT_EQ(m->bodyPage(), HistoryManager::noMatchPage);
    m->clearSearchButton()->click();
    EXPECT_TRUE(m->searchField()->text().isEmpty());
    // Three entries on three different days make three headings and three titles.
    EXPECT_EQ(m->shownRows().size(), 6);

    auto clear = m->clearAllHistory();
    ASSERT_TRUE(dialog());
    ASSERT_TRUE(dialog()->press(QStringLiteral("Clear all history")));
    runTask(std::move(clear));
    EXPECT_EQ(m->bodyPage(), HistoryManager::emptyPage);
    EXPECT_FALSE(m->clearAllButton()->isVisibleTo(m));
    EXPECT_TRUE(last.empty());
    // Clearing stores an empty list; the preference is not removed.
    EXPECT_EQ(Preferences::instance().getString(QStringLiteral("browser_history")).value_or(QString()), QStringLiteral("[]"));
}

TEST_F(ManagerFixture, AnEntryWithoutATitleShowsNoTitle)
{
    auto* m = new HistoryManager({Json{{"url", "https://x.test/"}, {"timestamp", QDateTime::currentMSecsSinceEpoch()}}}, {});
    auto shown = nav->push(m);
    Q_UNUSED(shown);
    // Row 0 is the day's heading, so the entry is at 1. value() gives an empty string for a
    // missing row, which fails the comparison without stopping the test run.
    EXPECT_EQ(m->shownRows().value(1), QStringLiteral("No title"));
}

TEST_F(ManagerFixture, EditingABookmarkKeepsItsPlaceAndAddedTimeAndChecksTheForm)
{
    std::vector<Json> start = many("b", 3);
    // Taken before the edit, to show later that saving does not set a new time.
    const qint64 added = start[1]["timestamp"].get<qint64>();
    std::vector<std::vector<Json>> reported;
    auto* m = new BookmarkManager(start, [&](const std::vector<Json>& l) { reported.push_back(l); });
    auto shown = nav->push(m);
    Q_UNUSED(shown);
    // Looks the field up in the dialog that is open at the time of the call, so it also works on
    // the form shown again after an error.
    auto field = [&](const char* name) { return dialog()->findChild<QLineEdit*>(QString::fromLatin1(name)); };

    // Cancel changes nothing.
    auto cancelled = m->editBookmark(1);
    ASSERT_TRUE(dialog());
    field("bookmarkTitleField")->setText(QStringLiteral("Changed"));
    ASSERT_TRUE(dialog()->press(QStringLiteral("Cancel")));
    runTask(std::move(cancelled));
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(m->items()[1]["title"], "b1");

    auto edit = m->editBookmark(1);
    ASSERT_TRUE(dialog());
    EXPECT_TRUE(dialog()->allText().contains(QStringLiteral("Edit bookmark")));
    // The form opens with the entry's texts.
    EXPECT_EQ(field("bookmarkTitleField")->text(), QStringLiteral("b1"));
    EXPECT_EQ(field("bookmarkUrlField")->text(), QStringLiteral("https://b1.test/"));
    // The title is still filled in, so this shows that a blank address alone is enough to reject
    // the form.
    field("bookmarkUrlField")->setText(QStringLiteral("  "));
    ASSERT_TRUE(dialog()->press(QStringLiteral("Save")));
    ASSERT_TRUE(waitUntil([&] { return !toasts.errors.isEmpty() && dialog() && !dialog()->isClosed(); }));
    EXPECT_EQ(toasts.errors, QStringList{QStringLiteral("Please fill in all information")});
    EXPECT_TRUE(reported.empty());
    // The title is stored without the blanks around it, and the address gets its scheme as it does
    // when a bookmark is added.
    field("bookmarkTitleField")->setText(QStringLiteral(" Card hub "));
    field("bookmarkUrlField")->setText(QStringLiteral("hub.test/search"));
    ASSERT_TRUE(dialog()->press(QStringLiteral("Save")));
    runTask(std::move(edit));

    ASSERT_EQ(m->items().size(), 3u);
    // Compares the whole object, so a changed time or an additional key would fail as well.
    EXPECT_EQ(m->items()[1], (Json{{"title", "Card hub"}, {"url", "https://hub.test/search"}, {"timestamp", added}}));
    EXPECT_EQ(m->items()[0]["title"], "b0");
    EXPECT_EQ(m->items()[2]["title"], "b2");
    // One report in all: neither the cancelled form nor the rejected one counted as a change.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0][1]["url"], "https://hub.test/search");
    EXPECT_TRUE(toasts.infos.contains(QStringLiteral("Bookmark update success")));
}

TEST_F(ManagerFixture, ACardNamedLikeAStoredRoleIsImportedOnlyWhenTheUserAgreesToOverwrite)
{
    // The stored role has the card's name but another description, so the last comparison of the
    // declined import would notice an overwrite.
    StorageService().saveRoleConfigs(Json::array({Json{{"name", "Aria"}, {"desp", "the stored one"}}}));
    auto* page = new BrowserPage;
    auto shown = nav->push(page);
    Q_UNUSED(shown);
    // The form in which a download reaches the page: the content as base64, along with its file
    // name and type.
    const QVariantMap blob{{QStringLiteral("data"), QByteArray(R"({"name":"Aria","description":"from the web"})").toBase64()},
                           {QStringLiteral("filename"), QStringLiteral("aria.json")},
                           {QStringLiteral("mimeType"), QStringLiteral("application/json")}};
    // Looks through all routes, so the editor is found even when something lies on top of it. A
    // route whose widget is gone gives null and is passed over.
    auto editorOpen = [&] {
        for (const RouteInfo& r : nav->routes())
            if (qobject_cast<RoleConfigDialog*>(r.widget.data())) return true;
        return false;
    };

    bool handled = false;
    // Tells when handling is over. The checks after Cancel expect that nothing happened, and made
    // any earlier they could pass too soon.
    QObject::connect(page, &BrowserPage::downloadHandled, page, [&] { handled = true; });
    page->handleDownloadData(blob);
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    ASSERT_TRUE(dialog()->press(QStringLiteral("Import")));
    // The import question is a dialog too, so the wait looks for the text of the second question.
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->allText().contains(QStringLiteral("Role already exists")); }));
    EXPECT_TRUE(dialog()->allText().contains(QStringLiteral("Role Aria already exists, do you want to overwrite it?")));
    ASSERT_TRUE(dialog()->press(QStringLiteral("Cancel")));
    ASSERT_TRUE(waitUntil([&] { return handled; }));
    // Declined: nothing stored, nothing shown, no file saved.
    EXPECT_FALSE(editorOpen());
    EXPECT_TRUE(toasts.infos.isEmpty());
    EXPECT_TRUE(QDir(BrowserDownload::downloadsFolder()).isEmpty());
    EXPECT_EQ(StorageService().getRoleConfigs(), Json::array({Json{{"name", "Aria"}, {"desp", "the stored one"}}}));

    handled = false;
    page->handleDownloadData(blob);
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    ASSERT_TRUE(dialog()->press(QStringLiteral("Import")));
    ASSERT_TRUE(waitUntil([&] { return dialog() && dialog()->allText().contains(QStringLiteral("Role already exists")); }));
    ASSERT_TRUE(dialog()->press(QStringLiteral("Overwrite")));
    // Agreeing leads to the role editor. The collected errors are printed if it does not open.
    ASSERT_TRUE(waitUntil(editorOpen)) << toasts.errors.join(QLatin1Char('|')).toStdString();
}

TEST_F(ManagerFixture, TheAppBarGivesUpItsPlaceAtOnceAndSlidesAwayByItsOwnHeight)
{
    auto* page = new BrowserPage;
    auto shown = nav->push(page);
    Q_UNUSED(shown);
    QWidget* bar = page->appBar();
    // A set keeps each position once, so its size is the number of different places seen.
    QSet<int> tops; // where the bar was seen on its way
    const int height = bar->height();
    ASSERT_EQ(height, 56);

    page->setAppBarVisible(false);
    // The slot that holds the bar's place closes at once, while the bar itself is still sliding.
    EXPECT_EQ(page->appBarSlot()->maximumHeight(), 0) << "the page's content takes the place at once";
    // insert() returns an iterator to the value, so each poll both records the position and
    // compares it with the end at -56.
    ASSERT_TRUE(waitUntil([&] { return *tops.insert(bar->y()) == -height; }, 3000));
    EXPECT_EQ(bar->height(), height) << "an offset slide, not a shrinking bar";
    // It passed through places in between on its way.
    EXPECT_GE(tops.size(), 3);

    // Emptied so that positions from the way out do not count for the way back.
    tops.clear();
    page->setAppBarVisible(true);
    // The place is given back in full right away, before the bar has slid into it.
    EXPECT_EQ(page->appBarSlot()->maximumHeight(), height);
    ASSERT_TRUE(waitUntil([&] { return *tops.insert(bar->y()) == 0; }, 3000));
    EXPECT_GE(tops.size(), 3);
}
