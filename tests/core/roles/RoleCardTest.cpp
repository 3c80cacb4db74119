/*
 * Checks how a role moves between three shapes: the editor's form, the stored role record and
 * character card JSON. fromForm and toJsonBytes take a form out to a card, toRoleConfig brings a
 * card in as a record, and parsePasted and fromAiResult give an update that changes a form once
 * applyTo is called. Much of it starts from one sample form whose values are repeated by hand in
 * two JSON texts, one with the role's key names and one with the card's, so a changed sample value
 * must be changed in both texts too.
 */
#include "core/common/KivelError.h"
#include "core/roles/RoleCard.h"

#include <gtest/gtest.h>

namespace {
RoleForm sampleForm()
{
    RoleForm f;
    // The blanks around the name are on purpose: both JSON texts below keep them, so trimming the
    // name anywhere on the way would fail the comparisons.
    f.name = " Alice Smith ";
    f.desp = "A detective. 侦探";
    f.personality = "curious";
    f.scenario = "London, 1890";
    f.firstMessage = "Hello, {{user}}!";
    f.mesExample = "<START>\n{{char}}: Hm.";
    f.creatorNotes = "notes";
    f.systemPrompt = "Stay in character.";
    f.postHistoryInstructions = "Be brief.";
    // Untidy on purpose. The card and the role must both end up with two greetings, "Good day" and
    // "Welcome back": the outer blanks are trimmed and the blank entry is dropped.
    f.alternateGreetings = {" Good day ", "   ", "Welcome back"};
    f.avatar = "rel://a.jpg";
    f.languageParams = "quality=hd";
    return f;
}

// The nine text fields and greetings every card version maps the same way.
const char* kRoleFields = R"({"name":" Alice Smith ","desp":"A detective. 侦探","first_message":"Hello, {{user}}!",
    "personality":"curious","scenario":"London, 1890","mes_example":"<START>\n{{char}}: Hm.",
    "system_prompt":"Stay in character.","post_history_instructions":"Be brief.","creator_notes":"notes",
    "alternate_greetings":"Good day|||Welcome back"})";

// The sample form again under the card's key names: desp becomes description, first_message
// becomes first_mes, and the greetings are an array instead of one text joined with "|||". The
// order of the members counts, because the export test compares the dumped text byte for byte.
const char* kDataMembers = R"({"name":" Alice Smith ","description":"A detective. 侦探","personality":"curious",
    "scenario":"London, 1890","first_mes":"Hello, {{user}}!","mes_example":"<START>\n{{char}}: Hm.",
    "creator_notes":"notes","system_prompt":"Stay in character.","post_history_instructions":"Be brief.",
    "alternate_greetings":["Good day","Welcome back"]})";

// What an export writes: those members, then the empty ones strict version 2 readers require.
Json exportedData()
{
    // The four extra members are appended after the parsed ones and in this order, since the
    // export's bytes are compared with this dump.
    Json data = Json::parse(kDataMembers);
    data["tags"] = Json::array();
    data["creator"] = "";
    data["character_version"] = "";
    data["extensions"] = Json::object();
    return data;
}
}

TEST(RoleCard, ExportIsCompactVersionTwoInFixedOrder)
{
    const Json card = RoleCard::fromForm(sampleForm());
    // The outer object is spelled out as text rather than built as Json, so the order spec,
    // spec_version, data and the absence of white space are checked along with the values.
    const QByteArray expected = QByteArray(R"({"spec":"chara_card_v2","spec_version":"2.0","data":)")
                                + QByteArray::fromStdString(exportedData().dump()) + "}";
    EXPECT_EQ(RoleCard::toJsonBytes(card), expected);
    EXPECT_TRUE(RoleCard::toJsonBytes(card).contains("侦探")) << "non-ASCII is written as itself";
    RoleForm none = sampleForm();
    // With nothing but blank greetings the member is still written, as an empty array rather than
    // left out or holding an empty text.
    none.alternateGreetings = {" ", ""};
    EXPECT_EQ(RoleCard::fromForm(none)["data"]["alternate_greetings"], Json::array());
}

TEST(RoleCard, EveryVersionMapsToTheSameRoleFields)
{
    const Json data = Json::parse(kDataMembers);
    // Version 1 keeps its members at the top level, with no spec and no data object, so the data
    // members alone already make such a card.
    Json v1 = data;
    v1["tags"] = Json::array({"ignored"});
    Json v3 = Json{{"spec", "chara_card_v3"}, {"spec_version", "3.0"}, {"data", data}};
    v3["data"]["extensions"] = Json::object();
    struct Case {
        const char* name;
        Json card;
        RoleCardVersion version;
        // Expected text of card_extras. It is compared as text, so the order of the leftover
        // members and the compact form are checked as well.
        std::string extras;
    };
    const Case cases[] = {
        {"v1", v1, RoleCardVersion::V1, R"({"tags":["ignored"]})"},
        {"v2 from export", RoleCard::fromForm(sampleForm()), RoleCardVersion::V2,
         R"({"tags":[],"creator":"","character_version":"","extensions":{}})"},
        {"v3", v3, RoleCardVersion::V3, R"({"extensions":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RoleCard::version(c.card), c.version);
        // Not const, because card_extras is taken out again below.
        Json role = RoleCard::toRoleConfig(c.card);
        // The members the role has no field for are kept beside the fields, as they stood.
        EXPECT_EQ(jsonString(role, "card_extras").toStdString(), c.extras);
        // With the extras gone, the three versions must give one and the same record. It also
        // matters for the export further down: the version 1 card's tags, ["ignored"], are no
        // longer carried, so the export falls back to the empty tags that exportedData() holds.
        role.erase("card_extras");
        EXPECT_EQ(role, Json::parse(kRoleFields));
        // A card gives the role no identity of its own; an id is first made when the record is
        // built for saving.
        EXPECT_FALSE(role.contains("id"));
        // Opening the mapped role in the editor and exporting it gives the card's data back.
        RoleForm reopened = RoleForm::fromRole(role);
        EXPECT_EQ(RoleCard::fromForm(reopened)["data"], exportedData());
    }
}

TEST(RoleCard, RecognitionAndDefaults)
{
    struct Case {
        const char* card;
        RoleCardVersion version;
        const char* name;       // what the same-name question asks about
        const char* greetings;  // the mapped alternate_greetings
    };
    // The spec text is looked at first, and for versions 2 and 3 the name comes from data, so
    // "Mia" wins over the outer "Top". Without a known spec, name and description together make a
    // version 1 card, even when description is null or the spec says "chara_card_v4"; a name alone
    // is not enough. Greetings given as an array are turned into text entry by entry, so
    // [1,true,"x"] becomes "1|||true|||x", while plain text is taken as it stands.
    const Case cases[] = {
        {R"({"spec":"chara_card_v2","data":{"name":"Mia"}})", RoleCardVersion::V2, "Mia", ""},
        {R"({"spec":"chara_card_v3","name":"Top","data":{"name":"Mia","alternate_greetings":null}})", RoleCardVersion::V3, "Mia", ""},
        {R"({"spec":"chara_card_v3","data":{"name":"Mia"}})", RoleCardVersion::V3, "Mia", ""},
        {R"({"name":"Only name"})", RoleCardVersion::None, "Only name", ""},
        {R"({"name":"Bo","description":null,"alternate_greetings":"just text"})", RoleCardVersion::V1, "Bo", "just text"},
        {R"({"name":"Bo","description":"","alternate_greetings":[1,true,"x"]})", RoleCardVersion::V1, "Bo", "1|||true|||x"},
        {R"({"spec":"chara_card_v4","name":"N","description":"d"})", RoleCardVersion::V1, "N", ""},
        {R"([1])", RoleCardVersion::None, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        const Json card = Json::parse(c.card);
        EXPECT_EQ(RoleCard::version(card), c.version);
        EXPECT_EQ(RoleCard::cardName(card), QString::fromUtf8(c.name));
        // The array case ends here: its version and name can be asked for, but the mapping is
        // tried on objects only.
        if (!card.is_object()) continue;
        const Json role = RoleCard::toRoleConfig(card, "/docs/imported_1.png");
        EXPECT_EQ(role["alternate_greetings"], c.greetings);
        EXPECT_EQ(role["imported_image"], "/docs/imported_1.png");
        // cardName still answers "Only name" for the unrecognised object, yet the mapped role gets
        // an empty name. The two functions differ here, so one can't stand in for the other.
        if (c.version == RoleCardVersion::None) {
            EXPECT_EQ(role["name"], "");
        }
    }
}

TEST(RoleCard, ValuesOfTheWrongKindFailTheImport)
{
    // A number in a text field, a data member that is not an object, and a list as a name each
    // stop the import. Null is different: the table above has a null description that passes.
    // fromAiResult is looser and turns such values into text.
    for (const char* bad : {R"({"spec":"chara_card_v2","data":{"name":"x","personality":3}})",
                            R"({"spec":"chara_card_v2","data":"text"})",
                            R"({"name":["a"],"description":"d"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(RoleCard::toRoleConfig(Json::parse(bad)), KivelError);
    }
}

TEST(RoleCard, CharacterBookOnlyInVersionTwoAndThree)
{
    // A book without entries still counts as a book, while null counts as none. In a version 1
    // card the member is ignored even though it sits beside the other fields.
    EXPECT_TRUE(RoleCard::hasCharacterBook(Json::parse(R"({"spec":"chara_card_v3","data":{"character_book":{"entries":[]}}})")));
    EXPECT_FALSE(RoleCard::hasCharacterBook(Json::parse(R"({"spec":"chara_card_v2","data":{"character_book":null}})")));
    EXPECT_FALSE(RoleCard::hasCharacterBook(Json::parse(R"({"name":"a","description":"b","character_book":{}})")));
}

TEST(RoleCard, PastedCardFillsTheFormInOrder)
{
    struct Case {
        const char* name;
        QString text;
        QString error;                 // prefix of the error, empty when it goes through
        int fieldsSet;                 // how many text fields were set
        // No value means the form's greeting boxes are left as they are. That is not the same as a
        // list with one empty box, which replaces them.
        std::optional<QStringList> boxes;
    };
    const QString v2 = QString::fromUtf8(RoleCard::toJsonBytes(RoleCard::fromForm(sampleForm())));
    // Eight is the nine text fields without the creator notes, and members the card lacks are
    // counted too because they are set to empty. Fields are taken in order until one fails: a
    // numeric personality comes third, so name and description are already set and the update
    // holds two fields together with an error. Greetings given as text are split at line breaks,
    // so "a\n \nb" gives two boxes.
    const Case cases[] = {
        {"v2", "  " + v2 + "\n", "", 8, QStringList{"Good day", "Welcome back"}},
        {"v3 like v2", R"({"spec":"chara_card_v3","data":{"name":"N","alternate_greetings":"a\n \nb"}})", "", 8, QStringList{"a", "b"}},
        {"v1 refused", R"({"name":"N","description":"d"})", "Invalid role card format: missing data field", 0, std::nullopt},
        {"null data", R"({"data":null})", "Invalid role card format: missing data field", 0, std::nullopt},
        {"blank greetings", R"({"data":{"alternate_greetings":[" ",""]}})", "", 8, QStringList{""}},
        {"greetings of another type", R"({"data":{"alternate_greetings":5}})", "", 8, std::nullopt},
        {"number personality", R"({"data":{"name":"N","description":"D","personality":7}})", "Parse JSON failed: ", 2, std::nullopt},
        {"not json", "{oops", "Parse JSON failed: ", 0, std::nullopt},
        {"not an object", "[1]", "Parse JSON failed: ", 0, std::nullopt},
        {"data not an object", R"({"data":[1]})", "Parse JSON failed: ", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RoleFormUpdate u = RoleCard::parsePasted(c.text);
        if (c.error.isEmpty()) EXPECT_TRUE(u.ok()) << u.error.toStdString();
        else EXPECT_TRUE(u.error.startsWith(c.error)) << u.error.toStdString();
        EXPECT_EQ(u.fields.size(), c.fieldsSet);
        EXPECT_EQ(u.greetingBoxes, c.boxes);
    }

    // A missing member empties its field; the creator notes and other settings stay.
    RoleForm form = sampleForm();
    // The card has no greetings member, so the update carries no boxes and the form keeps its
    // three untidy entries exactly as they were.
    RoleCard::parsePasted(R"({"data":{"name":"New","creator_notes":"theirs"}})").applyTo(form);
    EXPECT_EQ(form.name, "New");
    EXPECT_EQ(form.scenario, "");
    EXPECT_EQ(form.creatorNotes, "notes");
    EXPECT_EQ(form.languageParams, "quality=hd");
    EXPECT_EQ(form.alternateGreetings, sampleForm().alternateGreetings);
}

TEST(RoleCard, HandOffMapUsesCardNames)
{
    // The map is the bare set of card members: no spec wrapper, and none of the four empty members
    // that an export adds.
    const Json m = RoleCard::handOffMap(sampleForm());
    EXPECT_EQ(m, Json::parse(kDataMembers));
}

TEST(RoleCard, AiResultIsAppliedWholeWithNonTextConverted)
{
    // Values that are not text are written out without quotes: 42 becomes "42", null becomes
    // empty, the list becomes "[a, 1]" and the object "{k: v, n: 2.5}". creator_notes is left out
    // of the reply on purpose; unlike a pasted card, a reply empties that field too.
    const Json reply = Json::parse(R"({"name":"Neo","description":42,"personality":true,"scenario":null,
        "first_mes":["a",1],"mes_example":{"k":"v","n":2.5},"alternate_greetings":"x\n\n y "})");
    const RoleFormUpdate u = RoleCard::fromAiResult(reply);
    ASSERT_TRUE(u.ok());
    RoleForm f = sampleForm();
    u.applyTo(f);
    EXPECT_EQ(f.name, "Neo");
    EXPECT_EQ(f.desp, "42");
    EXPECT_EQ(f.personality, "true");
    EXPECT_EQ(f.scenario, "");
    EXPECT_EQ(f.firstMessage, "[a, 1]");
    EXPECT_EQ(f.mesExample, "{k: v, n: 2.5}");
    EXPECT_EQ(f.creatorNotes, "") << "a key the reply dropped empties its field";
    EXPECT_EQ(f.alternateGreetings, (QStringList{"x", "y"}));

    // A number is neither text nor a list, so the greeting boxes are left alone while the name is
    // still taken.
    const RoleFormUpdate noGreetings = RoleCard::fromAiResult(Json{{"name", "x"}, {"alternate_greetings", 3}});
    EXPECT_FALSE(noGreetings.greetingBoxes.has_value());
    // A reply that is not an object is refused with an error and no fields, so there is nothing in
    // it to apply.
    const RoleFormUpdate refused = RoleCard::fromAiResult(Json::array());
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(refused.fields.isEmpty());
}

TEST(RoleCard, MembersTheRoleHasNoFieldForSurviveTheEditorAndExport)
{
    Json card = RoleCard::fromForm(sampleForm());
    // Three of these replace empty members the export has already written, and x_custom is a
    // member no export adds by itself. Both kinds must come through the record and back.
    card["data"]["tags"] = Json::array({"detective", "原创"});
    card["data"]["creator"] = "someone";
    card["data"]["extensions"] = Json{{"depth_prompt", {{"depth", 4}, {"prompt", "x"}}}};
    card["data"]["x_custom"] = Json{{"a", 1}};
    const Json role = RoleCard::toRoleConfig(card);
    // The editor's Save builds the record from the form; the card's members go along.
    const Json saved = RoleConfig::buildConfig(role, RoleForm::fromRole(role));
    const Json out = RoleCard::fromRoleConfig(saved)["data"];
    for (const char* k : {"tags", "creator", "extensions", "x_custom"}) EXPECT_EQ(out[k], card["data"][k]) << k;
    EXPECT_EQ(out["name"], card["data"]["name"]);
    // A role that never came from a card writes the members strict readers require, empty.
    const Json plain = RoleCard::fromForm(sampleForm())["data"];
    EXPECT_EQ(plain["tags"], Json::array());
    EXPECT_EQ(plain["creator"], "");
    EXPECT_FALSE(plain.contains("x_custom"));
    // The version 3 form keeps version 3 members only.
    const Json v3 = RoleCard::asVersion3(RoleCard::fromRoleConfig(saved));
    // tags is a version 3 member and stays. x_custom is dropped by this conversion alone; the
    // plain export above still carried it.
    EXPECT_EQ(v3["data"]["tags"], card["data"]["tags"]);
    EXPECT_FALSE(v3["data"].contains("x_custom"));
}
