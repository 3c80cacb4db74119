/*
 * Checks both directions between a stored role record and the editor's form. RoleForm::fromRole
 * applies the opening rules, and RoleConfig::buildConfig writes the form back over the record it
 * was opened from: the form decides the values it holds, while the old record supplies the id, the
 * pinned state and keys the editor doesn't know. Switches and numbers are stored as text, so the
 * reader functions are checked for missing and malformed text as well.
 */
#include "core/roles/RoleConfig.h"
#include "support/JsonKeys.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
// The order counts: the tests compare this list with the record's keys in sequence, and other keys
// must come after these.
const QStringList kFixedKeys{"id", "name", "avatar", "desp", "first_message", "language_params",
                             "personality", "scenario", "mes_example", "system_prompt",
                             "post_history_instructions", "alternate_greetings", "creator_notes",
                             "enabled_knowledge_books", "similarity_threshold", "max_recall_count",
                             "speech_content_filter", "regex_enabled", "regex_settings_json", "is_pinned"};
}

TEST(RoleConfig, NewRoleWithNameAndAvatarHasTheTwentyFixedKeys)
{
    RoleForm form = RoleForm::fromRole(Json());
    // A record without greetings opens with one empty box rather than none. That box is written
    // back as empty text, as the expected values below show.
    EXPECT_EQ(form.alternateGreetings, QStringList{QString()});
    form.name = "Mia";
    form.avatar = "rel://avatar_1.jpg";
    const Json r = RoleConfig::buildConfig(Json(), form);
    EXPECT_EQ(keysOf(r), kFixedKeys);
    // The new id must be a random (version 4) UUID in lower case without braces: the third group
    // starts with 4 and the fourth with 8, 9, a or b.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(qs(r["id"])).hasMatch()) << r["id"];
    const Json expectedTail = Json::parse(R"({"alternate_greetings":"","creator_notes":"","enabled_knowledge_books":"",
        "similarity_threshold":"0.5","max_recall_count":"5","speech_content_filter":"outside_brackets",
        "regex_enabled":"false","regex_settings_json":"[]","is_pinned":"false"})");
    // Goes through the expected keys only, so it checks values; the order of the keys was settled
    // by keysOf above.
    for (auto it = expectedTail.begin(); it != expectedTail.end(); ++it) EXPECT_EQ(r[it.key()], *it) << it.key();
    EXPECT_EQ(r["name"], "Mia");
    EXPECT_EQ(r["desp"], "");
}

TEST(RoleConfig, EditedRecordKeepsUnknownKeysAndDropsEmptyOnes)
{
    // Each key stands for one rule: custom is unknown and empty, headerImage and extra are unknown
    // but filled, background is a web address, and imported_image competes with the record's own
    // avatar.
    const Json initial = Json::parse(R"({"id":"r1","name":"Old","headerImage":"rel://h.jpg","custom":"",
        "extra":"kept","is_pinned":"true","background":"https://example.com/b.jpg","imported_image":"/tmp/x.png",
        "idle_video":"rel://v.mp4","talking_video":"https://cdn/t.mp4","avatar":"rel://a.jpg"})");
    RoleForm form = RoleForm::fromRole(initial);
    EXPECT_TRUE(form.avatar.isEmpty()) << "an imported picture replaces the record's own avatar";
    EXPECT_TRUE(form.background.isEmpty());
    EXPECT_EQ(form.importedImage, "/tmp/x.png");
    form.avatar = "rel://avatar_2.jpg";
    form.background = "rel://background_2.jpg";
    // Emptied in the form although the record has a value, to show that the key is then left out
    // and not copied over from the old record.
    form.talkingVideo.clear();
    const Json r = RoleConfig::buildConfig(initial, form);
    // The fixed keys come first, then the others in the order shown. Absent are custom, which was
    // empty, talking_video, which was cleared, and imported_image, which is read into the form but
    // not written back.
    const QStringList expectedKeys = kFixedKeys + QStringList{"headerImage", "extra", "background", "idle_video"};
    EXPECT_EQ(keysOf(r), expectedKeys);
    EXPECT_EQ(r["id"], "r1");
    // The pinned state comes from the old record; without that, saving an edit would set it to the
    // "false" a new role gets.
    EXPECT_EQ(r["is_pinned"], "true");
    EXPECT_EQ(r["headerImage"], "rel://h.jpg");
    EXPECT_EQ(r["background"], "rel://background_2.jpg");
    EXPECT_EQ(r["idle_video"], "rel://v.mp4");
}

TEST(RoleConfig, OpeningRulesForPicturesThresholdAndGreetings)
{
    struct Case {
        const char* name;
        const char* record;
        QString avatar, background;
        double threshold;
        QStringList boxes;
    };
    // Pictures with an https: or data: address open as empty, while file: and rel: ones are kept.
    // Threshold text that is not a number falls back to 0.5. Greetings are split at "|||" when it
    // occurs, and then a line break stays inside its box ("b\nc"); without it the line breaks do
    // the splitting. Pieces are trimmed and blank ones dropped.
    const Case cases[] = {
        {"web pictures count as none", R"({"avatar":"https://x/a.png","background":"data:image/png;base64,AA"})", "", "", 0.5, {""}},
        {"stored pictures kept", R"({"avatar":"file:///p/a.jpg","background":"rel://b.jpg","similarity_threshold":"0.50"})",
         "file:///p/a.jpg", "rel://b.jpg", 0.5, {""}},
        {"bad threshold", R"({"similarity_threshold":"high","alternate_greetings":"hi\n  \nthere"})", "", "", 0.5, {"hi", "there"}},
        {"separator split", R"({"similarity_threshold":"0.55","alternate_greetings":" a |||  ||| b\nc"})", "", "", 0.55,
         {"a", "b\nc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RoleForm f = RoleForm::fromRole(Json::parse(c.record));
        EXPECT_EQ(f.avatar, c.avatar);
        EXPECT_EQ(f.background, c.background);
        EXPECT_DOUBLE_EQ(f.similarityThreshold, c.threshold);
        EXPECT_EQ(f.alternateGreetings, c.boxes);
    }
    // Greetings stored with line breaks are changed over on saving: "one\ntwo" opens as two boxes
    // and is written back with the "|||" separator.
    RoleForm f = RoleForm::fromRole(Json::parse(R"({"name":"x","alternate_greetings":"one\ntwo"})"));
    f.avatar = "rel://a.jpg";
    EXPECT_EQ(RoleConfig::buildConfig(Json::object(), f)["alternate_greetings"], "one|||two");
}

TEST(RoleConfig, ThresholdTextIsShortestWithAFractionDigit)
{
    // A whole number keeps one digit after the point, so 1 gives "1.0". A small value must not
    // turn into exponent form (0.00001, not 1e-05), and 0.55 must not show the extra digits of its
    // binary value.
    const std::pair<double, const char*> cases[] = {{0.5, "0.5"}, {1.0, "1.0"}, {0.0, "0.0"}, {0.55, "0.55"},
                                                     {0.123456789, "0.123456789"}, {0.00001, "0.00001"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(RoleConfig::formatThreshold(v), QString(text)) << v;
}

TEST(RoleConfig, ReadersUseDefaultsForMissingOrBadValues)
{
    const Json empty = Json::object();
    EXPECT_DOUBLE_EQ(RoleConfig::similarityThreshold(empty), 0.5);
    EXPECT_EQ(RoleConfig::maxRecallCount(Json{{"max_recall_count", "x"}}), 5);
    EXPECT_EQ(RoleConfig::maxRecallCount(Json{{"max_recall_count", "12"}}), 12);
    EXPECT_EQ(RoleConfig::speechContentFilter(empty), "outside_brackets");
    // This reader ignores case when it looks at regex_enabled. The form doesn't, as the next test
    // shows.
    EXPECT_TRUE(RoleConfig::regexEnabled(Json{{"regex_enabled", "TRUE"}}));
    // The empty name between the two commas is dropped instead of being taken for a book.
    EXPECT_EQ(RoleConfig::enabledKnowledgeBooks(Json{{"enabled_knowledge_books", "a.txt,,b.md"}}),
              (QStringList{"a.txt", "b.md"}));
    // Greetings may be stored as joined text or as an array. Both give the same kind of list,
    // without the blank entries.
    EXPECT_EQ(RoleConfig::alternateGreetings(Json{{"alternate_greetings", "a||| |||b"}}), (QStringList{"a", "b"}));
    EXPECT_EQ(RoleConfig::alternateGreetings(Json::parse(R"({"alternate_greetings":["x"," ","y"]})")),
              (QStringList{"x", "y"}));
}

TEST(RoleConfig, RegexSwitchNeedsExactTrue)
{
    // "True" with a capital opens as off in the form, so building the record writes "false" even
    // though the old record said "True".
    RoleForm f = RoleForm::fromRole(Json{{"name", "n"}, {"regex_enabled", "True"}});
    EXPECT_FALSE(f.regexEnabled);
    f.avatar = "rel://a.jpg";
    EXPECT_EQ(RoleConfig::buildConfig(Json{{"regex_enabled", "True"}}, f)["regex_enabled"], "false");
}

// Older records carry keys the chat reads before the editor's own; an edit must win over them.
TEST(RoleConfig, WritingRegexAndVideoDropsTheLegacyKeysTheyReplace)
{
    // The older regexEnabled says on while regex_enabled says off, so the test can tell which of
    // the two is followed.
    const Json initial = Json::parse(R"({"id":"r","name":"n","avatar":"rel://a.jpg","regexEnabled":"true",
        "regexSettings":"[{\"id\":\"1\"}]","standing_video":"rel://old.mp4","regex_enabled":"false"})");
    RoleForm f = RoleForm::fromRole(initial);
    // The editor opens with what the chat actually applies.
    EXPECT_TRUE(f.regexEnabled);
    // The older settings text is taken over as it stands, and so is the older video below, which
    // had no idle_video beside it.
    EXPECT_EQ(f.regexSettingsJson, R"([{"id":"1"}])");
    EXPECT_EQ(f.idleVideo, "rel://old.mp4");

    f.regexEnabled = false;
    f.regexSettingsJson = "[]";
    f.idleVideo = "https://cdn/new.mp4";
    const Json r = RoleConfig::buildConfig(initial, f);
    for (const char* legacy : {"regexEnabled", "regexSettings", "standing_video"}) EXPECT_FALSE(r.contains(legacy)) << legacy;
    // Asked through the reader functions, not by looking at the keys: a leftover older key would
    // show up here as the old value.
    EXPECT_FALSE(RoleConfig::regexEnabled(r));
    EXPECT_EQ(RoleConfig::regexSettingsJson(r), "[]");
    EXPECT_EQ(RoleConfig::idleVideo(r), "https://cdn/new.mp4");

    // Starts from the same old record, so standing_video is there again. This time no new value
    // takes its place, and the old key still has to go.
    f.idleVideo.clear();
    const Json cleared = RoleConfig::buildConfig(initial, f);
    EXPECT_TRUE(RoleConfig::idleVideo(cleared).isEmpty()) << "clearing the video must stop the old one";
}
