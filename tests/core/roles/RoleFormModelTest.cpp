/*
 * Checks the model behind the role editor: whether the form holds input not yet handed over, which
 * knowledge books are on offer, and the checks on name, recall count and automatic saving. The
 * model remembers a clean state when it is built, and markSaved moves that state to the form it is
 * given; hasUnsavedInput compares a form with it. A null record means a new role, whereas an
 * object without a filled id is treated as an import, which counts as unsaved from the start.
 */
#include "core/roles/RoleFormModel.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {
// An empty group stands for a book that belongs to no group.
Json book(const char* file, const char* group) { return Json{{"fileName", file}, {"group", group}}; }
QStringList files(const Json& books)
{
    QStringList out;
    for (const Json& b : books) out << jsonString(b, "fileName");
    return out;
}
}

// Only what a hand-over would write counts: the opening state (older keys read in included)
// is clean, a typed name or a switched book is not, an empty greeting box is nothing, and a
// hand-over makes the form clean again.
TEST(RoleFormModel, UnsavedInputIsWhatAHandOverWouldWriteDifferently)
{
    // Json{} is null, not an empty object. That makes this a new role, which opens clean; the test
    // below shows that Json::object() does not.
    RoleFormModel fresh(Json{});
    EXPECT_FALSE(fresh.hasUnsavedInput(fresh.form));
    // Works on a copy: the form to judge is passed in, so the model's own form stays as it was
    // opened.
    RoleForm typed = fresh.form;
    typed.name = "Neo";
    EXPECT_TRUE(fresh.hasUnsavedInput(typed));
    // From here on the clean state is the typed form, and what follows is compared with "Neo"
    // rather than with the empty start.
    fresh.markSaved(typed);
    EXPECT_FALSE(fresh.hasUnsavedInput(typed));
    typed.alternateGreetings << QString() << QStringLiteral("  ");
    EXPECT_FALSE(fresh.hasUnsavedInput(typed)) << "blank greeting boxes write nothing";
    typed.alternateGreetings << QStringLiteral("Hi!");
    EXPECT_TRUE(fresh.hasUnsavedInput(typed));

    // Has an id, so it is a stored role. Its older keys and its malformed regex settings would
    // come out differently if written back, which must not pass for something the user did.
    RoleFormModel edited(Json{{"id", "r1"}, {"name", "Old"}, {"regexEnabled", "true"}, {"standing_video", "rel://v.mp4"},
                              {"regex_settings_json", "not json"}, {"tags", "kept"}});
    EXPECT_FALSE(edited.hasUnsavedInput(edited.form)) << "reading older keys in is no input";
    RoleForm withBook = edited.form;
    // The book is put on offer first and then switched on in the copy, so the switch is the one
    // difference from the opened form.
    edited.setAvailableBooks(Json::array({book("a.txt", "")}));
    withBook.enabledKnowledgeBooks << "a.txt";
    EXPECT_TRUE(edited.hasUnsavedInput(withBook));
}

// What an importer put into the form (a card, a picture) is stored nowhere until it is handed
// over: leaving asks, as it does for typed text.
TEST(RoleFormModel, AnImportedRecordIsInputUntilItIsHandedOver)
{
    // Three ways to have no usable id: no id key, an empty id, and an object with no keys at all.
    // Each counts as input even though the form is untouched.
    for (const Json& record : {Json{{"name", "Mia"}, {"desp", "from card"}}, Json{{"id", ""}, {"name", "Mia"}}, Json::object()}) {
        RoleFormModel imported(record);
        EXPECT_TRUE(imported.hasUnsavedInput(imported.form)) << record.dump();
        imported.markSaved(imported.form);
        EXPECT_FALSE(imported.hasUnsavedInput(imported.form)) << record.dump();
    }
    // The filled id is what makes this role stored, so the same name gives a clean form here.
    RoleFormModel stored(Json{{"id", "r1"}, {"name", "Mia"}});
    EXPECT_FALSE(stored.hasUnsavedInput(stored.form)) << "a stored role as it opened";
}

TEST(RoleFormModel, KnowledgeGroupsFollowTheBooksOnOffer)
{
    RoleFormModel m(Json{});
    // "All" is there even when no books are on offer.
    EXPECT_EQ(m.bookGroups(), QStringList{"All"});
    m.setAvailableBooks(Json::array({book("a.txt", "lore"), book("b.txt", ""), book("c.txt", "rules"), book("d.txt", "lore")}));
    // lore is listed once although two books carry it, and b.txt, which has no group, adds no
    // entry; it is found under "All".
    EXPECT_EQ(m.bookGroups(), (QStringList{"All", "lore", "rules"}));
    EXPECT_EQ(files(m.filteredBooks()), (QStringList{"a.txt", "b.txt", "c.txt", "d.txt"}));
    m.selectGroup("lore");
    EXPECT_EQ(files(m.filteredBooks()), (QStringList{"a.txt", "d.txt"}));
    // The selected group left with its books: back to All.
    m.setAvailableBooks(Json::array({book("c.txt", "rules")}));
    EXPECT_EQ(m.selectedGroup(), "All");
    EXPECT_EQ(files(m.filteredBooks()), QStringList{"c.txt"});

    // Switching the same book on twice must leave one entry, or switching it off once might not be
    // enough. z.txt is not among the books on offer and is accepted all the same.
    m.setBookEnabled("c.txt", true);
    m.setBookEnabled("c.txt", true);
    m.setBookEnabled("z.txt", true);
    EXPECT_EQ(m.form.enabledKnowledgeBooks, (QStringList{"c.txt", "z.txt"}));
    m.setBookEnabled("c.txt", false);
    EXPECT_EQ(m.form.enabledKnowledgeBooks, QStringList{"z.txt"});
}

TEST(RoleFormModel, ANameClashesOnlyWithAnotherRole)
{
    // The last entry is not an object; the search has to get past it without failing.
    const Json stored = Json::array({Json{{"id", "r1"}, {"name", "Mira"}}, Json{{"id", "r2"}, {"name", "Tom"}}, Json("junk")});
    // Whether a stored role is "another" one is decided by id. A record without an id can't be
    // matched to its own stored entry, so keeping its name "Mira" counts as a clash.
    struct Case {
        const char* what;
        Json initial;
        const char* name;
        bool clash;
    } cases[] = {
        {"a new role named like a stored one", Json(), "Mira", true},
        {"a new role with a new name", Json(), "Ann", false},
        {"the edited role keeps its name", Json{{"id", "r1"}, {"name", "Mira"}}, "Mira", false},
        {"the edited role takes another's name", Json{{"id", "r1"}, {"name", "Mira"}}, "Tom", true},
        {"an edited role without an id", Json{{"name", "Mira"}}, "Mira", true},
        {"names compare exactly", Json(), "mira", false},
    };
    for (const Case& c : cases) EXPECT_EQ(RoleFormModel(c.initial).nameClashes(stored, c.name), c.clash) << c.what;
}

TEST(RoleFormModel, FieldChecks)
{
    EXPECT_EQ(RoleFormModel::nameError(""), "Please enter role name");
    // This check is weaker than the one for automatic saving further down, which refuses a blank
    // name.
    EXPECT_EQ(RoleFormModel::nameError("  "), "") << "a name of blanks passes";
    // Empty text has a message of its own; anything else that is not a whole number of at least 1
    // gets the second one. "3.0" is refused because it is not written as a whole number, while " 7
    // " passes because the blanks around it don't count.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "Please enter max recall count value cannot be empty"},
        {"0", "Please enter max recall count value cannot be less than one"},
        {"3.0", "Please enter max recall count value cannot be less than one"},
        {"x", "Please enter max recall count value cannot be less than one"},
        {" 7 ", ""},
        {"1", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RoleFormModel::maxRecallError(c.text), QString::fromUtf8(c.error)) << c.text;

    RoleFormModel m(Json{});
    m.form.name = " ";
    // The avatar is set before the first check, so the blank name is what stops the save. Later
    // the name is good and the avatar is removed, which tests the other condition by itself.
    m.form.avatar = "rel://a.png";
    EXPECT_FALSE(m.canAutoSave()) << "an automatic save needs a name that is not blank";
    m.form.name = "Neo";
    EXPECT_TRUE(m.canAutoSave());
    m.form.avatar.clear();
    EXPECT_FALSE(m.canAutoSave());
}
