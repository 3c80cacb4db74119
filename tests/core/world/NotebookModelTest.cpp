#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/DbService.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "core/world/NotebookModel.h"

#include <gtest/gtest.h>

namespace {
struct Fixture {
    DbService db;
    StorageService storage;
    NotebookModel m{db, storage, "c1"};

    Fixture()
    {
        db.setKvData("c1", "scene", "place", "Harbour at dawn");
        db.setKvData("c1", "character", "player_name", "Mira");
        db.setKvData("c1", "character", "mood", "calm, thinking of the SEA");
        db.setKvData("c1", "", "loose", "no category");
        db.setKvData("other", "character", "player_name", "Elsewhere");
        m.load();
        m.loadAutoLoadCategories();
    }
    std::string keys() const
    {
        std::string s;
        for (const Json& e : m.listed()) s += jsonString(e, "key").toStdString() + ",";
        return s;
    }
};
}

TEST(NotebookModel, CategoriesAndFilters)
{
    Fixture f;
    EXPECT_EQ(f.m.categories(), (QStringList{"All Categories", "character", "scene"})) << "empty categories add no chip";
    EXPECT_EQ(f.keys(), "loose,mood,player_name,place,") << "category, then key; only this chat's rows";
    struct Case {
        const char* category;
        const char* search;
        const char* keys;
    };
    const std::vector<Case> cases = {
        {"All Categories", "", "loose,mood,player_name,place,"},
        {"character", "", "mood,player_name,"},
        {"All Categories", "sea", "mood,"},        // the value, any case
        {"All Categories", "PLAYER", "player_name,"}, // the key, any case
        {"scene", "mira", ""},
        {"All Categories", "character", ""},       // the category is not searched
    };
    for (const Case& c : cases) {
        f.m.selectCategory(c.category);
        f.m.setSearchText(c.search);
        EXPECT_EQ(f.keys(), c.keys) << c.category << "/" << c.search;
    }
}

TEST(NotebookModel, SelectedCategoryFallsBackWhenItsLastEntryGoes)
{
    Fixture f;
    f.m.selectCategory("scene");
    f.m.deleteEntry(f.m.listed()[0]);
    EXPECT_TRUE(f.m.labelSelected());
    EXPECT_EQ(f.m.categories(), (QStringList{"All Categories", "character"}));
}

TEST(NotebookModel, ACategoryNamedLikeTheLabelIsTheLabel)
{
    Fixture f;
    f.db.setKvData("c1", "All Categories", "x", "y");
    f.m.load();
    EXPECT_EQ(f.m.categories().count("All Categories"), 1);
    f.m.selectCategory("All Categories");
    EXPECT_EQ(f.m.listed().size(), 5u);
}

TEST(NotebookModel, DraftChecks)
{
    struct Case {
        const char* key;
        const char* value;
        const char* error; // "" when accepted
    };
    const std::vector<Case> cases = {
        {" k ", " v ", ""},
        {"   ", "v", "Key cannot be empty"},
        {"k", "\n ", "Value cannot be empty"},
        {"", "", "Key cannot be empty"},
    };
    for (const Case& c : cases) {
        try {
            const NotebookDraft d = NotebookDraft::fromTyped(c.key, "  cat ", c.value);
            EXPECT_STREQ(c.error, "") << c.key;
            EXPECT_EQ(d.key, "k");
            EXPECT_EQ(d.value, "v");
            EXPECT_EQ(d.category, "cat");
        } catch (const KivelError& e) {
            EXPECT_EQ(e.message(), c.error) << c.key;
        }
    }
}

TEST(NotebookModel, EditsAskBeforeOverwritingAndAreOneTransaction)
{
    Fixture f;
    const Json mood = f.db.getKvDataByKey("c1", "character", "mood");
    const Json name = f.db.getKvDataByKey("c1", "character", "player_name");
    struct Case {
        const char* name;
        const Json* edited;
        NotebookDraft draft;
        bool overwrites;
    };
    const std::vector<Case> cases = {
        {"edit keeps its own key", &mood, {"mood", "character", "x"}, false},
        {"edit onto another entry", &mood, {"player_name", "character", "x"}, true},
        {"edit to a new category", &mood, {"mood", "scene", "x"}, false},
        {"add onto an entry", nullptr, {"place", "scene", "x"}, true},
        {"add a new one", nullptr, {"new", "scene", "x"}, false},
        {"same key in another chat does not count", nullptr, {"player_name", "item", "x"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(f.m.overwrittenEntry(c.draft, c.edited).has_value(), c.overwrites) << c.name;

    f.m.edit(mood, {"player_name", "character", "Mira the bold"});
    EXPECT_TRUE(f.db.getKvDataByKey("c1", "character", "mood").is_null());
    EXPECT_EQ(jsonString(f.db.getKvDataByKey("c1", "character", "player_name"), "value"), "Mira the bold");
    EXPECT_EQ(f.m.entries().size(), 3u) << "one row remains with the edited value";

    // A write that fails inside the edit keeps the old row.
    f.db.database().exec("CREATE TRIGGER refuse BEFORE INSERT ON kvdata BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const Json renamed = f.db.getKvDataByKey("c1", "scene", "place");
    try {
        f.m.edit(renamed, {"harbour", "scene", "changed"});
        FAIL();
    } catch (const KivelError& e) {
        EXPECT_TRUE(e.message().startsWith("Operation failed: ")) << e.message().toStdString();
    }
    EXPECT_EQ(jsonString(f.db.getKvDataByKey("c1", "scene", "place"), "value"), "Harbour at dawn");
    EXPECT_TRUE(f.db.getKvDataByKey("c1", "scene", "harbour").is_null());
}

TEST(NotebookModel, ClearByLabelOrCategory)
{
    Fixture f;
    f.m.selectCategory("character");
    f.m.setSearchText("mira"); // a search does not narrow what a category clear removes
    EXPECT_EQ(f.m.clear(), "Category \"character\" data cleared");
    EXPECT_EQ(f.m.entries().size(), 2u);
    f.m.selectCategory(NotebookModel::allLabel());
    f.m.setSearchText("dawn");
    EXPECT_EQ(f.m.clear(), "All data cleared");
    EXPECT_TRUE(f.db.getAllKvData("c1").empty());
    EXPECT_EQ(f.db.getAllKvData("other").size(), 1u);
}

TEST(NotebookModel, AutoLoadSet)
{
    Fixture f;
    EXPECT_FALSE(f.m.toggleAutoLoad()) << "nothing while the label is selected";
    f.m.selectCategory("scene");
    EXPECT_EQ(f.m.toggleAutoLoad(), QString("Auto-load enabled"));
    f.m.selectCategory("character");
    f.m.toggleAutoLoad();
    EXPECT_EQ(Preferences::instance().string("notebook_auto_load_categories_c1"), R"(["scene","character"])");
    f.m.selectCategory("scene");
    f.m.clear();
    EXPECT_TRUE(f.m.autoLoads("scene")) << "clearing keeps the auto-load set";
    f.db.setKvData("c1", "scene", "back", "again");
    f.m.load();
    f.m.selectCategory("scene");
    EXPECT_EQ(f.m.toggleAutoLoad(), QString("Auto-load disabled"));
    EXPECT_EQ(f.m.autoLoadCategories(), QStringList{"character"});
}

TEST(NotebookModel, MenuCategories)
{
    Fixture f;
    f.db.setKvData("c1", "alpha", "k", "v");
    EXPECT_EQ(NotebookModel::menuCategories(f.db, "c1"), (QStringList{"alpha", "character", "item", "scene"}));
    EXPECT_EQ(NotebookModel::menuCategories(f.db, "empty"), (QStringList{"character", "item", "scene"}));
}
