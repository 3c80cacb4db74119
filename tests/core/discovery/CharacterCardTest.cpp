#include "core/common/KivelError.h"
#include "core/discovery/CharacterCard.h"

#include <gtest/gtest.h>

namespace {
Json card(const char* id = "c1")
{
    return Json{{"id", id},           {"name", "Anna"},          {"fileName", "anna.png"}, {"filePath", "cards/anna.png"},
                {"coverPath", ""},     {"fileType", "png"},        {"uploadTime", "2024-03-05"}, {"gender", "Female"},
                {"intro", "Hi"},       {"description", "d"},       {"personality", "p"}};
}
}

TEST(CharacterCard, ReadsTheCardAndDerivesAddresses)
{
    Json j = card();
    j["stories"] = Json::array({Json{{"name", "s"}, {"path", "stories/a.json"}, {"extra", 1}}});
    const CharacterCard c = CharacterCard::fromJson(j, "http://hub");
    EXPECT_EQ(c.imageUrl(), "http://hub/cards/anna.png");
    EXPECT_EQ(c.coverUrl(), "");
    EXPECT_EQ(c.pictureUrl(), "http://hub/cards/anna.png") << "no cover: the card picture";
    EXPECT_TRUE(c.hasStories());
    EXPECT_FALSE(c.eventBooks.has_value());

    j["coverPath"] = "https://cdn/x.jpg";
    j["filePath"] = "https://cdn/anna.png";
    const CharacterCard abs = CharacterCard::fromJson(j, "http://hub/");
    EXPECT_EQ(abs.coverUrl(), "https://cdn/x.jpg");
    EXPECT_EQ(abs.imageUrl(), "https://cdn/anna.png");
}

TEST(CharacterCard, RefusesMalformedCards)
{
    struct Case { const char* what; std::function<void(Json&)> spoil; };
    const std::vector<Case> cases = {
        {"missing personality", [](Json& j) { j.erase("personality"); }},
        {"number name", [](Json& j) { j["name"] = 3; }},
        {"upload time not a date", [](Json& j) { j["uploadTime"] = "yesterday"; }},
        {"stories not a list", [](Json& j) { j["stories"] = "x"; }},
        {"resource not an object", [](Json& j) { j["eventBooks"] = Json::array({"a"}); }},
    };
    for (const auto& c : cases) {
        Json j = card();
        c.spoil(j);
        EXPECT_THROW(CharacterCard::fromJson(j, "http://hub"), KivelError) << c.what;
    }
    for (const char* t : {"2024-03-05T10:20:30Z", "2024-03-05 10:20", "2024-03-05T10:20:30.123+08:00"}) {
        Json j = card();
        j["uploadTime"] = t;
        EXPECT_NO_THROW(CharacterCard::fromJson(j, "http://hub")) << t;
    }
    Json nulls = card();
    nulls["knowledgeBases"] = nullptr;
    EXPECT_FALSE(CharacterCard::fromJson(nulls, "h").knowledgeBases.has_value());
}

TEST(CharacterCard, ResourcePathsAvoidADoubledSlash)
{
    const Json list = Json::array({Json{{"name", "a"}, {"path", "s/a.json"}}, Json{{"name", "b"}, {"path", "https://x/b.json"}},
                                   Json{{"name", "c"}}});
    const auto slash = patchResourceList(list, "http://hub/");
    const auto bare = patchResourceList(list, "http://hub");
    ASSERT_TRUE(slash && bare);
    EXPECT_EQ((*slash)[0]["path"], "http://hub/s/a.json");
    EXPECT_EQ((*bare)[0]["path"], "http://hub/s/a.json");
    EXPECT_EQ((*bare)[1]["path"], "https://x/b.json");
    EXPECT_FALSE((*bare)[2].contains("path")) << "carried unchanged";
    EXPECT_FALSE(patchResourceList(std::nullopt, "h").has_value());

    Json j = card();
    j["promptInjections"] = list;
    const Json detail = CharacterCard::fromJson(j, "http://hub").detailRecord();
    EXPECT_EQ(detail["promptInjections"][0]["path"], "http://hub/s/a.json");
    EXPECT_TRUE(detail["stories"].is_null());
    EXPECT_EQ(detail["filePath"], "cards/anna.png");
    EXPECT_EQ(detail["imageUrl"], "http://hub/cards/anna.png");
}

TEST(CharacterCard, OneBadCardDropsTheWholeIndex)
{
    Json doc{{"cards", Json::array({card("a"), card("b")})}};
    EXPECT_EQ(parseHubCardsIndex(doc, "h").size(), 2u);
    doc["cards"][1].erase("intro");
    EXPECT_THROW(parseHubCardsIndex(doc, "h"), KivelError);
    EXPECT_THROW(parseHubCardsIndex(Json{{"version", "1"}}, "h"), KivelError);
    EXPECT_THROW(parseHubCardsIndex(Json::array(), "h"), KivelError);
}

TEST(CharacterCard, HubIndexBodyMustBeAJsonObject)
{
    EXPECT_EQ(readHubIndex(" {\"cards\":[]}\n")["cards"], Json::array());
    for (const char* body : {"", " \r\n\t", "[{\"cards\":[]}]", "\"cards\"", "null"})
        EXPECT_THROW(readHubIndex(body), KivelError) << body;
    for (const char* body : {"{\"cards\":[", "cards.json", "{\"a\":1}{", "{\"cards\":[],\"build\":1e999}"})
        EXPECT_THROW(readHubIndex(body), Json::exception) << body;
}
