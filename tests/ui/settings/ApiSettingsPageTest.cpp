/*
 * Exercises the API settings page together with the real store: configurations are saved, the page
 * is opened in a window, cards are tapped, swiped or edited, and the result is read back from
 * storage. The page shows the active configuration last when it loads, so an index on the page can
 * differ from the place in the stored list. Data is normally stored before the page is created, as
 * a later change is not seen until refreshTab(). Layout changes are animated, so clicks at
 * positions wait for settle() first.
 */
#include "core/common/AppPaths.h"
#include "core/shell/ThemeService.h"
#include "core/store/StorageService.h"
#include "support/ToastLog.h"
#include "support/TaskRunner.h"
#include "support/UiTestHelpers.h"
#include "ui/settings/ApiConfigDeck.h"
#include "ui/framework/ViewBinding.h"
#include "ui/settings/ApiSettingsPage.h"
#include "ui/shell/AppTheme.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// The active flag is stored as the string "true" or "false", the form storedActive() looks for.
Json cfg(const char* id, const char* name, bool active, const char* key = "", const char* model = "model")
{
    return Json{{"id", id}, {"name", name}, {"apiKey", key}, {"apiBaseUrl", "https://api.example.com/v1"},
                {"chatModel", model}, {"embeddingModel", ""}, {"isActive", active ? "true" : "false"}};
}
// Replaces the whole stored list, in the order given.
void store(std::initializer_list<Json> configs)
{
    Json arr = Json::array();
    for (const Json& c : configs) arr.push_back(c);
    StorageService().saveApiConfigs(arr);
}
// Read from storage rather than from the page, so a change that was merely displayed would not
// pass.
QStringList storedNames()
{
    QStringList out;
    for (const Json& c : StorageService().getApiConfigs()) out << jsonString(c, "name");
    return out;
}
// The first active configuration's name, or an empty string when none is active.
QString storedActive()
{
    for (const Json& c : StorageService().getApiConfigs())
        if (jsonString(c, "isActive") == "true") return jsonString(c, "name");
    return QString();
}
// Saves a picture of `w` in the application's theme when KIVEL_SHOTS_DIR names a folder.
void shot(QWidget* w, const QString& name)
{
    // Without the variable the function returns before it touches the theme, so an ordinary run is
    // not affected.
    const QString dir = qEnvironmentVariable("KIVEL_SHOTS_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    AppTheme::apply(ThemeService::defaultColor);
    // Widgets take the new theme by being rebuilt, and the event rounds let that drawing finish
    // before the picture is taken.
    ViewBinding::rebuildAll();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    w->grab().save(dir + "/" + name + ".png");
}
// The page in a shown window of 480 by 900. The events processed at the end let its first load and
// layout happen before a test looks at it.
struct Tab {
    QWidget window;
    ApiSettingsPage* page;
    Tab()
    {
        window.resize(480, 900);
        page = new ApiSettingsPage(&window);
        page->resize(480, 900);
        window.show();
        QCoreApplication::processEvents();
    }
    void settle()
    {
        waitUntil([] { return false; }, 400); // lets the 300 ms animations and deferred redraws finish
    }
};
}

TEST(ApiSettingsPage, FreshInstallShowsTheDefaultAndRefusesToDeleteIt)
{
    Tab t;
    ASSERT_TRUE(t.page->initialised());
    // Nothing was stored, so the page supplies one configuration of its own. As the last one it
    // cannot be deleted.
    ASSERT_EQ(t.page->configs().size(), 1u);
    EXPECT_EQ(jsonString(t.page->configs()[0], "name"), "Swipe left to edit name and key");
    EXPECT_FALSE(t.page->deleteCard(0));
    EXPECT_EQ(t.page->configs().size(), 1u);
    // One strip of 10 plus the face of 200.
    EXPECT_EQ(t.page->deck()->height(), 210);
}

TEST(ApiSettingsPage, DeckHeightsStackedAndSpreadWithThreeConfigurations)
{
    // B is stored second but shown last, so the page's order is OpenAI, DeepSeek, B.
    store({cfg("a", "OpenAI", false, "sk-proj-0123456789abcd", "gpt-4o"), cfg("b", "B", true, "sk-silicon-0123456789wxyz"),
           cfg("c", "DeepSeek", false, "sk-deepseek-0123456789", "deepseek-chat")});
    Tab t;
    ASSERT_EQ(t.page->configs().size(), 3u);
    EXPECT_EQ(jsonString(t.page->configs()[2], "name"), "B") << "the active one last";
    // Three strips and a face: 3 * 10 + 200. Spread it becomes 3 * 216 = 648, with the third card
    // at 432.
    EXPECT_EQ(t.page->deck()->height(), 230);
    shot(&t.window, "api-config-deck-stacked");
    EXPECT_EQ(t.page->deck()->cardRect(1).y(), 10);
    t.page->tapCard(0); // the selected card: toggles to spread
    t.settle();
    EXPECT_TRUE(t.page->deckSpread());
    EXPECT_EQ(t.page->deck()->height(), 648);
    shot(&t.window, "api-config-deck-spread");
    EXPECT_EQ(t.page->deck()->cardRect(2).y(), 432);
    t.page->tapCard(0);
    t.settle();
    EXPECT_EQ(t.page->deck()->height(), 230);
    t.page->tapCard(2); // another card: selects it and spreads
    t.settle();
    EXPECT_EQ(t.page->selectedCardIndex(), 2);
    EXPECT_TRUE(t.page->deckSpread());
}

TEST(ApiSettingsPage, KeyShownOnlyAsItsEndsAndNotUnder13Characters)
{
    // Keys of 12 and 13 characters, on both sides of the limit. The shorter one is shown as
    // nothing at all; the longer as its first 8 and last 4 characters.
    store({cfg("a", "A", false, "123456789012"), cfg("b", "B", true, "ABCDEFGHIJKLM")});
    Tab t;
    EXPECT_EQ(t.page->deck()->partText(0, "key"), "");
    EXPECT_EQ(t.page->deck()->partText(1, "key"), "ABCDEFGH...JKLM");
    // The full key must not appear in a label outside the deck either.
    for (QLabel* l : t.page->findChildren<QLabel*>()) EXPECT_FALSE(l->text().contains("ABCDEFGHIJKLM"));
}

TEST(ApiSettingsPage, SearchTrimsLowersAndCloseEmptiesIt)
{
    store({cfg("a", "A", false, "", "gpt-4o"), cfg("b", "B", false, "", "deepseek-chat"), cfg("c", "C", true, "", "qwen")});
    Tab t;
    t.page->searchButton()->click();
    EXPECT_TRUE(t.page->searchVisible());
    // Trimmed and lowered this is "deepseek", which occurs in a model name and in none of the
    // names A, B and C.
    typeText(t.page->searchField(), "  DEEPSEEK ");
    EXPECT_EQ(t.page->deck()->count(), 1);
    t.page->searchField()->setText("nothing");
    EXPECT_EQ(t.page->deck()->height(), 200) << "the empty text stands in a stacked deck";
    // Spaces alone are an empty query, so all three cards return.
    t.page->searchField()->setText("   ");
    EXPECT_EQ(t.page->deck()->count(), 3);
    t.page->findChild<QToolButton*>("closeSearch")->click();
    EXPECT_TRUE(t.page->searchQuery().isEmpty());
    EXPECT_FALSE(t.page->searchVisible());
}

TEST(ApiSettingsPage, DeleteNeedsTheExactWordAndKeepsOneActive)
{
    store({cfg("a", "A", false), cfg("b", "B", false), cfg("c", "C", true)});
    Tab t;
    // Set up before the swipe, because the question is modal and swipeToDelete does not return
    // until it is answered.
    onNextModal([](QWidget* m) {
        auto* f = m->findChild<QLineEdit*>();
        f->setText(" delete");
        findButton(m, "Delete")->click();
        EXPECT_TRUE(m->isVisible()) << "no trimming";
        f->setText("Delete");
        findButton(m, "Delete")->click();
        EXPECT_TRUE(m->isVisible()) << "case-sensitive";
        findButton(m, "Cancel")->click();
    });
    t.page->deck()->swipeToDelete(2);
    // Cancelling leaves the store as it was.
    EXPECT_EQ(storedNames().size(), 3);

    onNextModal([](QWidget* m) {
        m->findChild<QLineEdit*>()->setText("delete");
        findButton(m, "Delete")->click();
    });
    // Index 2 is C, the active one. With it gone some other configuration has to take over, or
    // none would be active.
    t.page->deck()->swipeToDelete(2); // the active one
    t.settle();
    EXPECT_EQ(storedNames(), (QStringList{"A", "B"}));
    EXPECT_EQ(storedActive(), "A") << "the first remaining becomes active";

    onNextModal([](QWidget* m) {
        m->findChild<QLineEdit*>()->setText("delete");
        findButton(m, "Delete")->click();
    });
    // Index 1 is B. Removing an inactive configuration leaves A active.
    t.page->deck()->swipeToDelete(1); // an inactive one
    t.settle();
    EXPECT_EQ(storedNames(), QStringList{"A"});
    EXPECT_EQ(storedActive(), "A");
    EXPECT_FALSE(t.page->deleteCard(0)) << "the only configuration stays";
}

TEST(ApiSettingsPage, ActivationAddAndEdit)
{
    store({cfg("a", "A", false), cfg("b", "B", true)});
    Tab t;
    t.page->tapCard(0); // spreads the deck: the first card's button comes out from under the second
    t.settle();
    clickAt(t.page->deck(), t.page->deck()->itemRect(0, "activate").center());
    t.settle();
    EXPECT_EQ(storedActive(), "A");
    EXPECT_EQ(jsonString(t.page->configs()[0], "name"), "A") << "order unchanged until the next sort";

    // The dialog is a function shared by the whole class. The real one is kept and put back at the
    // end so that later tests get it.
    auto saved = ApiSettingsPage::configDialog();
    ApiSettingsPage::configDialog() = [](QWidget*, const std::optional<Json>& config, std::function<void(Json)> onSave) {
        // Answers at once in place of a dialog: an existing configuration comes back renamed, a
        // missing one becomes "New". The active flag is taken out, so the page itself has to
        // decide it.
        Json out = config.value_or(Json{{"id", "new-id"}});
        out.erase("isActive");
        out["name"] = config ? "Edited" : "New";
        onSave(out);
    };
    // A new configuration takes over as the active one, and A loses its flag.
    t.page->handleAddConfig();
    EXPECT_EQ(storedNames(), (QStringList{"A", "B", "New"}));
    EXPECT_EQ(storedActive(), "New");

    t.page->handleEditConfig(1); // B, inactive: stays inactive
    EXPECT_EQ(storedActive(), "New");
    EXPECT_TRUE(storedNames().contains("Edited"));
    // The configuration just added is last in the list and active; its edit comes back without the
    // flag, which the page must restore.
    const int newIndex = int(t.page->configs().size()) - 1;
    t.page->handleEditConfig(newIndex); // the active one keeps its state
    EXPECT_EQ(storedActive(), "Edited");
    ApiSettingsPage::configDialog() = saved;
}

TEST(ApiSettingsPage, RefreshTabReadsTheListAgain)
{
    // The page is created before anything is stored, so it holds its one default until
    // refreshTab() makes it read again.
    Tab t;
    store({cfg("x", "X", true), cfg("y", "Y", false)});
    EXPECT_EQ(t.page->configs().size(), 1u);
    ApiSettingsPage::refreshTab();
    EXPECT_EQ(t.page->configs().size(), 2u);
}

#include <QMouseEvent>

TEST(ApiSettingsPage, StackedCardsTakeTapsOnTheirVisibleStrips)
{
    store({cfg("a", "A", false), cfg("b", "B", false), cfg("c", "C", true)});
    Tab t;
    // Waits after the click because the cards move: the next y is meant for the finished layout,
    // not for a card on its way.
    auto clickDeckAt = [&](int y) {
        clickAt(t.page->deck(), QPoint(t.page->deck()->width() / 2, y));
        t.settle();
    };
    clickDeckAt(15); // the strip of the second card
    EXPECT_EQ(t.page->selectedCardIndex(), 1);
    EXPECT_TRUE(t.page->deckSpread());
    // y = 316 falls on the second card, which covers 216 to 416 when spread.
    clickDeckAt(216 + 100); // spread: the second card's face, the selected one: back to stacked
    EXPECT_FALSE(t.page->deckSpread());
    clickDeckAt(5); // the first card's strip
    EXPECT_EQ(t.page->selectedCardIndex(), 0);
}

TEST(ApiSettingsPage, AnActivationThatCannotBeSavedShowsAnError)
{
    // Created before the page so that the error is recorded when it is shown.
    ToastLog toasts;
    store({cfg("a", "A", false), cfg("b", "B", true)});
    Tab t;
    // The preferences file cannot be replaced: a folder stands in its place.
    const QString file = AppPaths::configDir() + "/preferences.json";
    // This comes after store(): the configurations have to be written while the file can still be
    // replaced.
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    t.page->tapCard(0); // spreads the deck: the first card's button comes out from under the second
    t.settle();
    clickAt(t.page->deck(), t.page->deck()->itemRect(0, "activate").center());
    t.settle();
    ASSERT_EQ(toasts.errors.size(), 1);
    EXPECT_TRUE(toasts.errors[0].startsWith("Saving the API configurations failed: ")) << toasts.errors[0].toStdString();
    // Takes the folder away again, or preferences could not be written afterwards.
    QDir(file).removeRecursively();
}
