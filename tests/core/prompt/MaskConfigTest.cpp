/*
 * Checks the mask list helpers, which work on plain JSON lists and hold no state of their own.
 * load turns the stored text into a list with a readable flag and an error, the with... functions
 * return an edited copy, and save writes that copy only if the list it was loaded from was
 * readable. A mask's activity is the text "true" or "false" under isActive, and the edit functions
 * keep at most one mask active.
 */
#include "core/prompt/MaskConfig.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"

#include <gtest/gtest.h>

namespace {
// Without the second argument the isActive key is left out altogether, which the edits treat
// differently from an explicit "false".
Json mask(const char* id, const char* active = nullptr)
{
    Json m{{"id", id}, {"name", id}, {"avatar", ""}, {"desp", ""}};
    if (active) m["isActive"] = active;
    return m;
}

// Shows a missing isActive as "-", so "b=-" and "b=false" stay distinguishable in the
// expectations.
QString activeIds(const Json& masks)
{
    QStringList out;
    for (const Json& m : masks) out << jsonString(m, "id") + "=" + jsonString(m, "isActive", "-");
    return out.join(',');
}
}

TEST(MaskConfig, ReadingTable)
{
    struct Case {
        const char* name;
        // No value means the preference does not exist, which reads as an empty list and not as an
        // error.
        std::optional<QString> stored;
        bool readable;
        Json masks;
    };
    // Numbers, booleans and null become text: 7 gives "7", null gives "". An object or array as a
    // value, or one element that is no object, makes the whole list unreadable instead of dropping
    // that element.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, true, Json::array()},
        {"texts", R"([{"id":"1","name":"A","isActive":"true"}])", true, Json::array({{{"id", "1"}, {"name", "A"}, {"isActive", "true"}}})},
        // Scalars another writer stored read as their text, so the list survives.
        {"scalars", R"([{"id":7,"name":"B","isActive":true,"desp":null}])", true,
         Json::array({{{"id", "7"}, {"name", "B"}, {"isActive", "true"}, {"desp", ""}}})},
        {"not json", "[{", false, Json::array()},
        {"object", R"({"id":"1"})", false, Json::array()},
        {"element not object", R"([{"id":"1"},"x"])", false, Json::array()},
        {"nested value", R"([{"id":"1","name":{"en":"A"}}])", false, Json::array()},
    };
    for (const auto& c : cases) {
        // Removed first, so that the absent row really finds nothing and no row sees the value of
        // the one before.
        Preferences::instance().remove("mask_configs");
        if (c.stored) Preferences::instance().setString("mask_configs", *c.stored);
        const auto list = MaskConfig::load(StorageService());
        EXPECT_EQ(list.readable(), c.readable) << c.name;
        // An unreadable list also has empty masks, so callers must ask readable() and not judge by
        // emptiness.
        EXPECT_EQ(list.masks, c.masks) << c.name;
        if (!c.readable) {
            EXPECT_TRUE(list.error.startsWith("The stored masks cannot be read")) << c.name;
        }
    }
}

TEST(MaskConfig, UnreadableListBlocksEveryWrite)
{
    // Valid JSON whose second name is a list. The first mask alone would read, but the two are
    // refused together.
    const QString broken = R"([{"id":"1","name":"A"},{"id":"2","name":["x"]}])";
    Preferences::instance().setString("mask_configs", broken);
    StorageService s;
    const auto list = MaskConfig::load(s);
    ASSERT_FALSE(list.readable());
    // The add a page would make from what it shows (nothing) must not replace both masks.
    EXPECT_THROW(MaskConfig::save(s, list, MaskConfig::withAdded(list.masks, mask("3"))), KivelError);
    EXPECT_EQ(*Preferences::instance().getString("mask_configs"), broken);

    Preferences::instance().setString("mask_configs", R"([{"id":"1","name":"A"}])");
    const auto good = MaskConfig::load(s);
    // The same add goes through once the loaded list is readable, and it extends the stored mask
    // instead of replacing it.
    MaskConfig::save(s, good, MaskConfig::withAdded(good.masks, mask("3")));
    EXPECT_EQ(s.getMaskConfigs().size(), 2u);
}

TEST(MaskConfig, ListEdits)
{
    // Covers the three states: active, no key, and explicitly inactive. The list is const, so each
    // expectation below starts from the same masks.
    const Json masks = Json::array({mask("a", "true"), mask("b"), mask("c", "false")});
    // A new mask goes first, inactive, also into an empty list.
    EXPECT_EQ(activeIds(MaskConfig::withAdded(masks, mask("n", "true"))), "n=false,a=true,b=-,c=false");
    EXPECT_EQ(activeIds(MaskConfig::withAdded(Json::array(), mask("n"))), "n=false");
    // Editing keeps the activity; a mask without the key is stored inactive.
    EXPECT_EQ(activeIds(MaskConfig::withEdited(masks, 0, mask("a2"))), "a2=true,b=-,c=false");
    // The activity comes from the old mask, not from the edited one: b had no key, so the "true"
    // passed in is ignored.
    EXPECT_EQ(activeIds(MaskConfig::withEdited(masks, 1, mask("b2", "true"))), "a=true,b2=false,c=false");
    EXPECT_EQ(activeIds(MaskConfig::withoutIndex(masks, 1)), "a=true,c=false");
    // The active mask's button leaves none active; another's makes it the only one.
    EXPECT_EQ(activeIds(MaskConfig::withActiveToggled(masks, 0)), "a=false,b=-,c=false");
    // Activating one mask writes the key on the others as well. Switching the active one off, as
    // above, leaves b without a key.
    EXPECT_EQ(activeIds(MaskConfig::withActiveToggled(masks, 1)), "a=false,b=true,c=false");
    EXPECT_EQ(jsonString(*MaskConfig::active(MaskConfig::withActiveToggled(masks, 2)), "id"), "c");
    EXPECT_FALSE(MaskConfig::active(MaskConfig::withActiveToggled(masks, 0)));
}

TEST(MaskConfig, ShownTexts)
{
    EXPECT_EQ(MaskConfig::displayName(Json{{"id", "1"}}), "Unnamed Mask");
    // The fallback is for a missing name only; a name of blanks is shown as it is.
    EXPECT_EQ(MaskConfig::displayName(Json{{"name", "  "}}), "  ");
    EXPECT_EQ(MaskConfig::shortDescription(Json{{"id", "1"}}), "No description");
    EXPECT_EQ(MaskConfig::shortDescription(Json{{"desp", "12345678901234567890"}}), "12345678901234567890");
    // The limit is 20 characters: 20 stay whole, 21 are cut to the first 20 plus three dots.
    EXPECT_EQ(MaskConfig::shortDescription(Json{{"desp", "123456789012345678901"}}), "12345678901234567890...");
    EXPECT_EQ(MaskConfig::shortDescription(Json{{"desp", ""}}), "");
    UiLanguage::setChinese(true);
    EXPECT_EQ(MaskConfig::displayName(Json::object()), QString::fromUtf8("未命名面具"));
    EXPECT_EQ(MaskConfig::shortDescription(Json::object()), QString::fromUtf8("暂无描述"));
}

TEST(MaskConfig, DialogResultAndAvatarPath)
{
    // Needed before the avatar checks below, which resolve paths against the documents directory.
    PathUtils::init();
    const Json edited{{"id", "keep"}, {"name", "old"}, {"extra", "x"}, {"isActive", "true"}};
    // Only the id is taken from the edited mask. "extra" and isActive are dropped, which is why
    // withEdited has to restore the activity from the stored mask. The name keeps its blanks.
    const Json m = MaskConfig::fromDialog(&edited, " Me ", "rel://avatar_1.jpg", "");
    EXPECT_EQ(m, (Json{{"id", "keep"}, {"name", " Me "}, {"avatar", "rel://avatar_1.jpg"}, {"desp", ""}}));
    // An edited mask without an id gets a new one, just like a mask that is created.
    const Json noId{{"name", "x"}};
    const QString fresh = jsonString(MaskConfig::fromDialog(&noId, "x", "", ""), "id");
    EXPECT_EQ(fresh.size(), 36);
    // In UUID text of 36 characters, index 14 is the version digit, and 4 marks a random one.
    EXPECT_EQ(fresh[14], QChar('4'));
    EXPECT_NE(jsonString(MaskConfig::fromDialog(nullptr, "x", "", ""), "id"), fresh);

    EXPECT_EQ(MaskConfig::localAvatarPath(Json{{"avatar", "rel://avatar_1.jpg"}}), PathUtils::documentsPath() + "/avatar_1.jpg");
    EXPECT_EQ(MaskConfig::localAvatarPath(Json{{"avatar", "file:///tmp/a.png"}}), "/tmp/a.png");
    EXPECT_FALSE(MaskConfig::localAvatarPath(Json{{"avatar", "https://x/a.png"}}));
    EXPECT_FALSE(MaskConfig::localAvatarPath(Json{{"avatar", "data:image/png;base64,AAA"}}));
    EXPECT_FALSE(MaskConfig::localAvatarPath(Json::object()));
}
