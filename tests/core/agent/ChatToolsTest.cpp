#include "ToolTestSupport.h"
#include "core/agent/ToolService.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/store/DbService.h"
#include "core/store/StorageService.h"
#include "support/FakeHttpServer.h"

#include <gtest/gtest.h>

namespace {
const QString kChat = QStringLiteral("chat-a");

AgentTool tool(const char* name)
{
    return toolNamed(ToolService::instance().getChatBasicTools(kChat), name);
}

Json run(const char* name, const Json& args) { return callTool(tool(name), args); }

void addMessages(const std::vector<std::pair<const char*, const char*>>& msgs)
{
    StorageService storage;
    Json record{{"id", ss(kChat)}, {"title", "t"}};
    storage.saveChatMetaData(record);
    int minute = 0;
    for (const auto& [role, content] : msgs)
        storage.appendChatMessage(kChat, Json{{"role", role}, {"content", content},
                                              {"timestamp", QStringLiteral("2024-01-01T10:%1:00.000").arg(minute++, 2, 10, QLatin1Char('0')).toStdString()}});
}

QStringList contentsOf(const Json& rows)
{
    QStringList out;
    for (const Json& r : rows) out << jsonString(r, "content");
    return out;
}
}

TEST(ChatTools, ListHoldsTenToolsOrElevenWithAPhotoKey)
{
    const QStringList ten = {"calculator", "scrape_webpage", "read_calendar_events", "add_calendar_event", "list_calendars",
                             "query_chat_messages", "character_notebook", "scene_notebook", "item_notebook", "custom_notebook"};
    EXPECT_EQ(toolNames(ToolService::instance().getChatBasicTools(kChat)), ten);
    StorageService storage;
    storage.saveMomentsConfig(10, false, QStringLiteral("   "), std::nullopt, std::nullopt);
    QStringList eleven = ten;
    eleven << QStringLiteral("search_unsplash_images");
    EXPECT_EQ(toolNames(ToolService::instance().getChatBasicTools(kChat)), eleven);
}

TEST(ChatTools, KeywordQueryTakesTheNewestAndOrdersThem)
{
    addMessages({{"user", "apple 1"}, {"assistant", "apple 2"}, {"user", "pear"}, {"user", "apple 3"}, {"assistant", "apple 4"}, {"user", "apple 5"}});
    Json r = run("query_chat_messages", {{"keyword", "apple"}, {"limit", 2}});
    EXPECT_EQ(contentsOf(r["results"]), (QStringList{"apple 5", "apple 4"}));
    EXPECT_EQ(r["total_found"], 2);
    r = run("query_chat_messages", {{"keyword", "apple"}, {"limit", 2}, {"order", "oldest"}});
    EXPECT_EQ(contentsOf(r["results"]), (QStringList{"apple 4", "apple 5"}));
    EXPECT_EQ(run("query_chat_messages", {{"keyword", "apple"}, {"limit", 0}})["total_found"], 0);
    EXPECT_EQ(run("query_chat_messages", {{"keyword", "apple"}})["results"].size(), 5u);
    EXPECT_EQ(errorOf(run("query_chat_messages", {{"keyword", " "}})), QStringLiteral("Search keyword cannot be empty"));
    EXPECT_TRUE(errorOf(run("query_chat_messages", {{"keyword", "apple"}, {"limit", -1}})).startsWith(QStringLiteral("Query failed: ")));
    const Json row = run("query_chat_messages", {{"keyword", "pear"}})["results"][0];
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "role", "content", "timestamp"}));
    // "%" inside the keyword is a wildcard of the LIKE pattern.
    EXPECT_EQ(run("query_chat_messages", {{"keyword", "e 1%"}})["total_found"], 1);
}

TEST(ChatTools, FullTextToolNeedsRowsAndFiltersByRole)
{
    EXPECT_FALSE(ToolService::instance().isFullTextSearchAvailable(kChat));
    PersistentMemoryService idx;
    idx.addMessageToIndex(kChat, QStringLiteral("1"), QStringLiteral("user"), QStringLiteral("the lighthouse keeper sleeps"), QStringLiteral("2024-01-01T10:00:00.000"));
    idx.addMessageToIndex(kChat, QStringLiteral("2"), QStringLiteral("assistant"), QStringLiteral("a lighthouse at night"), QStringLiteral("2024-01-01T11:00:00.000"));
    EXPECT_TRUE(ToolService::instance().isFullTextSearchAvailable(kChat));
    const AgentTool t = ToolService::instance().createFullTextSearchTool(kChat);
    Json r = callTool(t, {{"query", "lighthouse"}});
    ASSERT_EQ(r["results"].size(), 2u);
    // Ranked alike (same word, messages of the same length): the later one first.
    EXPECT_EQ(r["results"][0]["message_id"], "2");
    EXPECT_EQ(r["results"][0]["relevance_score"], 11.0);
    r = callTool(t, {{"query", "lighthouse"}, {"role_filter", "user"}});
    EXPECT_EQ(r["total_found"], 1);
    r = callTool(t, {{"query", "lighthouse"}, {"role_filter", "robot"}});
    EXPECT_EQ(r["total_found"], 0);
    EXPECT_TRUE(r["success"].get<bool>());
    EXPECT_EQ(errorOf(callTool(t, {{"query", "  "}})), QStringLiteral("Search query cannot be empty"));
}

TEST(NotebookTools, FixedCategories)
{
    Json r = run("character_notebook", {{"action", "set"}, {"key", "  Alice "}, {"value", "a knight"}});
    EXPECT_EQ(r, (Json{{"message", "Data set successfully"}, {"category", "character"}, {"key", "Alice"}, {"value", "a knight"}, {"success", true}}));
    r = run("character_notebook", {{"action", "get"}, {"key", "Alice"}});
    EXPECT_EQ(r["data"]["value"], "a knight");
    EXPECT_EQ(r["data"]["category"], "character");
    EXPECT_EQ(run("character_notebook", {{"action", "get"}, {"key", "Bob"}}), (Json{{"message", "Specified data not found"}, {"success", false}}));
    EXPECT_EQ(run("character_notebook", {{"action", "update"}, {"key", "Bob"}, {"value", "x"}}), (Json{{"error", "Specified data not found"}, {"success", false}}));
    EXPECT_EQ(run("character_notebook", {{"action", "set"}, {"key", "Bob"}, {"value", "  "}}), (Json{{"error", "Value parameter cannot be empty"}, {"success", false}}));
    r = run("character_notebook", {{"action", "update"}, {"key", "Alice"}, {"value", "a queen"}});
    EXPECT_EQ(r["old_value"], "a knight");
    EXPECT_EQ(r["new_value"], "a queen");
    run("character_notebook", {{"action", "set"}, {"key", "Aaron"}, {"value", "scribe"}});
    EXPECT_EQ(run("character_notebook", {{"action", "list"}}), (Json{{"keys", {"Aaron", "Alice"}}, {"category", "character"}, {"count", 2}, {"success", true}}));
    EXPECT_EQ(run("character_notebook", {{"action", "list_with_value"}})["count"], 2);
    EXPECT_EQ(run("scene_notebook", {{"action", "list"}}), (Json{{"keys", Json::array()}, {"category", "scene"}, {"count", 0}, {"success", true}}));
    EXPECT_EQ(run("character_notebook", {{"action", "delete"}, {"key", "Aaron"}})["message"], "Data deleted successfully");
    EXPECT_EQ(run("character_notebook", {{"action", "delete"}, {"key", "Aaron"}}), (Json{{"message", "Specified data not found"}, {"success", false}}));
    EXPECT_EQ(run("item_notebook", {{"action", "list_categories"}}), (Json{{"error", "Operation failed: list_categories"}, {"success", false}}));
    EXPECT_TRUE(errorOf(run("item_notebook", Json::object())).startsWith(QString::fromUtf8("Operation failed: ")));
    EXPECT_EQ(run("item_notebook", {{"action", "get"}}), (Json{{"error", "Key parameter cannot be empty"}, {"success", false}}));
}

TEST(NotebookTools, CustomCategories)
{
    EXPECT_EQ(run("custom_notebook", {{"action", "set"}, {"category", "   "}, {"key", "k"}, {"value", "v"}}), (Json{{"error", "Category is required"}, {"success", false}}));
    run("custom_notebook", {{"action", "set"}, {"category", "spells"}, {"key", "fire"}, {"value", "hot"}});
    run("custom_notebook", {{"action", "set"}, {"category", "spells"}, {"key", "ice"}, {"value", "cold"}});
    run("custom_notebook", {{"action", "set"}, {"category", " spells "}, {"key", "mud"}, {"value", "wet"}});
    EXPECT_EQ(run("custom_notebook", {{"action", "list_categories"}}), (Json{{"categories", {" spells ", "spells"}}, {"count", 2}, {"success", true}}));
    EXPECT_EQ(run("custom_notebook", {{"action", "get"}, {"category", "spells"}, {"key", "ignored"}, {"query_type", "by_category"}})["count"], 2);
    EXPECT_EQ(run("custom_notebook", {{"action", "delete"}, {"category", "spells"}, {"key", "fire"}})["key"], "fire");
    const Json whole = run("custom_notebook", {{"action", "delete"}, {"category", "spells"}, {"delete_type", "anything"}});
    EXPECT_EQ(whole, (Json{{"message", "Data deleted successfully"}, {"category", "spells"}, {"deleted_count", 1}, {"success", true}}));
    EXPECT_EQ(run("custom_notebook", {{"action", "fly"}, {"category", "x"}}), (Json{{"error", "Operation failed: fly"}, {"success", false}}));
    EXPECT_TRUE(errorOf(run("custom_notebook", {{"action", "set"}, {"category", 5}})).startsWith(QStringLiteral("Operation failed: ")));
}

TEST(PhotoTool, SearchesAndNeverLogsTheKey)
{
    FakeHttpServer server;
    server.on("GET", "/search/photos", [](const RecordedRequest& r) {
        if (r.query.find("query=none") != std::string::npos) return FakeResponse{200, "application/json", R"({"total":0,"results":[]})"};
        return FakeResponse{200, "application/json",
                            R"({"total":42,"results":[{"id":"p1","description":null,"alt_description":"a cat","urls":{"regular":"https://i/r1","thumb":"https://i/t1"},)"
                            R"("user":{"name":"Ann","links":{"html":"https://u/ann"}},"links":{"download_location":"https://d/1"}},)"
                            R"({"id":"p2","description":"","urls":{"regular":"https://i/r2","thumb":"https://i/t2"},"user":{"name":"Bo","links":{"html":"https://u/bo"}},"links":{"download_location":"https://d/2"}}]})"};
    });
    ToolService::setUnsplashBaseUrl(server.baseUrl());
    const AgentTool t = ToolService::instance().createUnsplashSearchTool(QStringLiteral("unsplash-key-xyz"));
    const Json r = callTool(t, {{"query", "cute cat"}, {"count", 20}});
    ASSERT_TRUE(r["success"].get<bool>()) << r.dump();
    EXPECT_EQ(server.lastRequest().query, "page=1&per_page=20&lang=zh-Hans&query=cute%20cat&client_id=unsplash-key-xyz");
    EXPECT_EQ(r["images"].size(), 2u);
    EXPECT_EQ(r["images"][0], (Json{{"id", "p1"}, {"url", "https://i/r1"}, {"thumb_url", "https://i/t1"}, {"description", "a cat"}, {"author", "Ann"},
                                    {"author_url", "https://u/ann"}, {"download_url", "https://d/1"}}));
    EXPECT_EQ(r["message"], "Found 2 images (total 42) - Search: cute cat\n\n- a cat\n  Image URL: https://i/r1\n  Author: Ann\n\n- Untitled Image\n  Image URL: https://i/r2\n  Author: Bo");
    EXPECT_EQ(callTool(t, {{"query", "none"}}), (Json{{"message", "No images found for \"none\""}, {"images", Json::array()}, {"total", 0}, {"query", "none"}, {"success", true}}));
    EXPECT_EQ(errorOf(callTool(t, {{"query", " "}})), QStringLiteral("Search keywords cannot be empty"));
}

// A refusal says its status and the service's own words, and the key is never among them.
TEST(PhotoTool, ARefusalGivesItsStatusAndTheServicesMessage)
{
    FakeHttpServer server;
    server.reply("GET", "/search/photos",
                 FakeResponse{401, "application/json", R"({"errors":["OAuth error: The access token is invalid"],"results":[],"total":0})"});
    ToolService::setUnsplashBaseUrl(server.baseUrl());
    const AgentTool t = ToolService::instance().createUnsplashSearchTool(QStringLiteral("unsplash-key-xyz"));
    const Json r = callTool(t, {{"query", "cats"}});
    EXPECT_FALSE(r.value("success", true));
    const QString error = errorOf(r);
    EXPECT_TRUE(error.contains(QLatin1String("HTTP 401: OAuth error: The access token is invalid"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1String("unsplash-key-xyz")));
}
