/*
 * Exercises the notebook page against a real DbService, comparing what the page shows with the
 * key-value entries left in the database. Most of it works on a seeded chat with two entries in
 * two categories, opened in a panel by a shared struct; one test goes through the creator route
 * instead. Edits pass from the page to an edit screen and back, and questions about overwriting,
 * clearing or deleting are answered by a reply armed just before the action.
 */
#include "CreatorPanelFixture.h"
#include "core/store/DbService.h"
#include "core/store/Preferences.h"
#include "support/ToastLog.h"
#include "support/UiTestHelpers.h"
#include "ui/widgets/ChoiceDialog.h"
#include "ui/widgets/GroupSelector.h"
#include "ui/widgets/SwipeListView.h"
#include "ui/widgets/TextareaWithFullScreen.h"
#include "ui/world/NotebookManagementPage.h"
#include "ui/world/WorldUi.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Chat "c1" holds a name under "character" and a place under "scene".
struct SeededDb : DbService {
    SeededDb()
    {
        setKvData("c1", "character", "name", "Mira");
        setKvData("c1", "scene", "place", "Harbour");
    }
};

// The notebook page of chat "c1" open in the panel.
struct Notebook {
    // Members are built in this order: the entries are in the database and the panel exists before
    // the page is created and opened.
    ToastLog toasts;
    SeededDb db;
    CreatorPanel p;
    NotebookManagementPage* page = p.open(new NotebookManagementPage("c1"));
};

// Gives an empty list when the page has no category row, so a comparison fails instead of
// crashing.
QStringList chipTexts(NotebookManagementPage* page)
{
    QStringList out;
    auto* row = page->findChild<GroupSelector*>("categoryRow");
    if (row)
        for (QPushButton* c : row->chips()) out << c->text();
    return out;
}
}

TEST(NotebookPage, TheCreatorRouteShowsOnlyTheChatlessNotebook)
{
    DbService db;
    db.setKvData("0", "livepage", "score", "12");
    db.setKvData("chat-1", "character", "name", "Mira");
    CreatorPanel p;
    p.nav()->open("/creator/notebook");
    auto* page = p.top<NotebookManagementPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->model().chatId(), "0");
    EXPECT_EQ(page->shownKeys(), QStringList{"score"});
}

TEST(NotebookPage, AddEditAskBeforeOverwritingThenClear)
{
    Notebook n;
    // Binds by position to the members of Notebook, so the names here must follow its declaration
    // order and count.
    auto& [toasts, db, p, page] = n;
    EXPECT_EQ(chipTexts(page), (QStringList{"All Categories", "character", "scene"}));

    page->addData();
    auto* screen = p.top<NotebookDataEditScreen>();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->categoryField()->text(), "character");
    EXPECT_FALSE(screen->save()) << "an empty key";
    EXPECT_EQ(toasts.errors.value(0), "Key cannot be empty");
    // Surrounding spaces are cut before the lookup: "  name " meets the existing key "name", and
    // the value is stored without its trailing space.
    screen->keyField()->setText("  name ");
    screen->valueField()->setText("Mira the bold ");
    clickInNextModal("Cancel");
    EXPECT_FALSE(screen->save()) << "writing over \"name\" asks, and Cancel keeps the old value";
    EXPECT_EQ(jsonString(db.getKvDataByKey("c1", "character", "name"), "value"), "Mira");
    clickInNextModal("Overwrite");
    EXPECT_TRUE(screen->save());
    EXPECT_EQ(jsonString(db.getKvDataByKey("c1", "character", "name"), "value"), "Mira the bold");
    EXPECT_EQ(p.top<NotebookManagementPage>(), page);
    EXPECT_EQ(toasts.infos.value(0), "Data saved successfully");

    // Editing "place" into the category of "name" with the same key replaces "name".
    page->editData(db.getKvDataByKey("c1", "scene", "place"));
    screen = p.top<NotebookDataEditScreen>();
    screen->keyField()->setText("name");
    screen->categoryField()->setText("character");
    clickInNextModal("Overwrite");
    EXPECT_TRUE(screen->save());
    // Two entries become one: the old scene/place entry is removed and character/name now holds
    // "Harbour".
    EXPECT_EQ(db.getAllKvData("c1").size(), 1u);
    EXPECT_EQ(jsonString(db.getKvDataByKey("c1", "character", "name"), "value"), "Harbour");

    clickInNextModal("Clear");
    page->clearCategoryData();
    EXPECT_TRUE(db.getAllKvData("c1").empty());
    EXPECT_EQ(toasts.infos.last(), "All data cleared");
    EXPECT_TRUE(page->shownKeys().isEmpty());
}

TEST(NotebookPage, CategoryAutoLoadMenuAndSwipeDelete)
{
    Notebook n;
    auto& [toasts, db, p, page] = n;
    EXPECT_EQ(page->autoLoadButton(), nullptr) << "no auto-load while all categories are shown";
    auto* row = page->findChild<GroupSelector*>("categoryRow");
    for (QPushButton* c : row->chips())
        if (c->text() == "scene") c->click();
    p.top<NotebookManagementPage>();
    EXPECT_EQ(page->shownKeys(), QStringList{"place"});
    ASSERT_NE(page->autoLoadButton(), nullptr);
    page->autoLoadButton()->menu()->actions()[0]->trigger();
    p.top<NotebookManagementPage>();
    // The choice is kept per chat: the key ends in the chat id and the value is a JSON list of
    // category names.
    EXPECT_EQ(Preferences::instance().string("notebook_auto_load_categories_c1"), R"(["scene"])");
    EXPECT_EQ(toasts.infos.last(), "Auto-load enabled");
    EXPECT_TRUE(page->autoLoadButton()->menu()->actions()[0]->isChecked());

    // The first swipe is refused and both entries survive; the second is confirmed and leaves just
    // character/name.
    clickInNextModal("Cancel");
    page->list()->swipeToDelete(0);
    EXPECT_EQ(db.getAllKvData("c1").size(), 2u);
    clickInNextModal("Delete");
    page->list()->swipeToDelete(0);
    p.top<NotebookManagementPage>();
    EXPECT_EQ(db.getAllKvData("c1").size(), 1u);
    EXPECT_EQ(page->model().selectedCategory(), "All Categories") << "its last entry gone, the category falls back";
}
