/*
 * Checks the texts shown for failed requests, then the state a chat engine keeps around its
 * replies: limits, drafts, pins, pictures, paging and agent tools. The engine tests share the
 * fixture's storage, server and engine pointer: a test shapes a record, opens it, acts on the
 * engine and reads the outcome from the engine or back from storage. Where a chat is opened twice,
 * the first engine is closed and reset before the next is built. Work that finishes later is
 * driven to its end with runTask or waitUntil, so the checks after it see settled state.
 */
#include "ChatEngineFixture.h"
#include "core/chat/ChatErrorHints.h"
#include "core/agent/McpServerService.h"
#include "core/common/AppPaths.h"
#include "core/agent/NodeMcpServer.h"

using namespace chattest;

TEST(ChatErrorHints, KindsInOrderAndNoKeyCharacters)
{
    const Json api{{"apiKey", "sk-abcdefghijklmnop1234"}};
    struct Case {
        const char* failure;
        const char* start;
    };
    // The order of the kinds matters: the second failure speaks of both authorisation and a rate
    // limit and must get the key hint. The first row runs on past the hint to show that the
    // original words follow it. The last row matches no kind, so it falls back to the caller's
    // prefix and the bare failure.
    const std::vector<Case> cases = {
        {"status code 401", "Possible reason: API key (...) is invalid, please check if the key is correct or has expired status code 401"},
        {"Unauthorized: rate limit", "Possible reason: API key (...) is invalid"},
        {"You exceeded your current quota", "Possible reason: account balance insufficient"},
        {"Connection timed out", "Possible reason: network connection problem"},
        {"The model is currently overloaded", "Possible reason: model call error"},
        {"Something odd", "Send (API Key: ...): Something odd"},
    };
    // Comparing only the start lets most rows leave out the tail that repeats the failure. The
    // full text is printed on a mismatch, as startsWith alone would not show what came instead.
    for (const auto& c : cases)
        EXPECT_TRUE(ChatErrorHints::message(c.failure, api, "Send").startsWith(c.start)) << ChatErrorHints::message(c.failure, api, "Send").toStdString();
    // A configuration without a key takes precedence over the kind of failure: "network down" gets
    // the request for a key, not the network hint.
    EXPECT_EQ(ChatErrorHints::message("network down", Json::object(), "Send"), "Please set API key before using");
    // This side's own failures: their words under the prefix, no hint, no key, whatever words they hold.
    EXPECT_EQ(ChatErrorHints::localMessage("disk I/O error (code 10) under sk-abcdefghijklmnop1234", api, "Send"),
              "Send: disk I/O error (code 10) under ***");
    EXPECT_EQ(ChatErrorHints::localMessage("connection to the database lost", Json::object(), "Send"), "Send: connection to the database lost");
    // Four forms are covered: the configured key in full, its shortened form of the first eight
    // and last four characters, a key= value in a URL and a Bearer token. The last two are not in
    // the configuration, so they have to be recognised by their surroundings.
    const QString scrubbed = ChatErrorHints::scrub(
        "key sk-abcdefghijklmnop1234 shown as sk-abcde...1234, url ?key=AIzaSECRET&x=1, header Bearer tok.en-123", api);
    EXPECT_FALSE(scrubbed.contains("abcdefgh"));
    EXPECT_FALSE(scrubbed.contains("1234"));
    EXPECT_FALSE(scrubbed.contains("AIzaSECRET"));
    EXPECT_FALSE(scrubbed.contains("tok.en-123"));
    // Scrubbing the URL value must stop at the ampersand, so that the other parameters stay
    // readable.
    EXPECT_TRUE(scrubbed.contains("&x=1"));
}

class StateTest : public EngineTest {};

TEST_F(StateTest, OneEngineAtATimeAndTheRequestingFlagIsVisible)
{
    ChatEngine& e = open(baseRecord());
    EXPECT_EQ(ChatEngine::find("chat-1"), &e);
    EXPECT_FALSE(ChatEngine::anyRequesting());
    server.reply("POST", "/v1/chat/completions", streamed({"a", "b"}, 100));
    e.setInputText("x");
    // The flag must already be up when sendMessage hands back its task, before runTask drives it;
    // a flag raised only later would leave a gap in which the chat looks idle.
    auto sending = e.sendMessage();
    EXPECT_TRUE(ChatEngine::anyRequesting());
    runTask(std::move(sending));
    EXPECT_FALSE(ChatEngine::anyRequesting());
    e.close(QString());
    // The lookup by id must forget the engine once it is destroyed, or it would return a dangling
    // pointer. The reference `e` is not used after this.
    engine.reset();
    EXPECT_EQ(ChatEngine::find("chat-1"), nullptr);
}

TEST_F(StateTest, LimitsFollowTheOverrideElseTheGlobalSettings)
{
    // The 33 and 4444 are the global history count and token limit that an engine without an
    // override has to report.
    storage.saveSystemPrompt("", 33, 4444, true, 0.7);
    Json record = baseRecord();
    ChatEngine& e = open(record);
    EXPECT_EQ(e.historyCount(), 33);
    EXPECT_EQ(e.maxTokens(), 4444);
    Json over = e.chatRecord();
    // Switching the override on drops the global numbers at once: before the test sets any limits
    // for the chat, they read 10 and 10000, not 33 and 4444.
    over["override_global_settings"] = true;
    e.updateChatRecord(over);
    EXPECT_EQ(e.historyCount(), 10);
    EXPECT_EQ(e.maxTokens(), 10000);
    // Once the chat has its own numbers they replace those fallbacks, and updateChatRecord makes
    // them count without reopening the chat.
    over["conversation_history_count"] = 4;
    over["conversation_max_tokens"] = 500;
    e.updateChatRecord(over);
    EXPECT_EQ(e.historyCount(), 4);
    EXPECT_EQ(e.maxTokens(), 500);
}

TEST_F(StateTest, StartUpWritesMergeIntoOneRecord)
{
    // Stored configuration, role and mask newer than the chat's copies; no pinned buttons yet.
    Json api = account(server);
    api["name"] = "renamed";
    storage.saveApiConfigs(Json::array({api}));
    storage.saveRoleConfigs(Json::array({Json{{"id", "r1"}, {"name", "New name"}}}));
    Json record = baseRecord();
    record["role"] = Json{{"id", "r1"}, {"name", "Old name"}};
    // A key the engine has no use for must survive the start-up writes, which would lose it if
    // they rebuilt the record from known fields.
    record["extra_key"] = "kept";
    ChatEngine& e = open(record);
    // Role, configuration and default buttons are all checked in one stored record. If one
    // start-up write began from a copy taken before another, it would put an old value back and
    // one of these checks would fail.
    const Json storedRecord = storage.getChatRecord("chat-1");
    EXPECT_EQ(jsonString(storedRecord["role"], "name"), "New name");
    EXPECT_EQ(jsonString(storedRecord["api"], "name"), "renamed");
    EXPECT_EQ(jsonStringList(storedRecord, "pinned_buttons"), ChatRecord::defaultPinnedButtons());
    EXPECT_EQ(jsonString(storedRecord, "extra_key"), "kept");
    // The engine's own copy must match what was stored, or its next save would bring the old name
    // back.
    EXPECT_EQ(jsonString(e.chatRecord()["role"], "name"), "New name");
    EXPECT_EQ(e.pinnedButtons(), ChatRecord::defaultPinnedButtons());
}

TEST_F(StateTest, OpeningAChatWhoseCopiesAreCurrentStoresNothing)
{
    const Json api = account(server);
    const Json role{{"id", "r1"}, {"name", "Alice"}};
    storage.saveApiConfigs(Json::array({api}));
    storage.saveRoleConfigs(Json::array({role}));
    Json record = baseRecord();
    record["role"] = role;
    // With pins already present, start-up has no default buttons to fill in and so no reason of
    // that kind to write.
    record["pinned_buttons"] = Json::array({"search"});
    // The first visit may still store something; the stamp is read only after it has closed, so
    // the comparison covers the second visit alone.
    open(record).close(QString());
    engine.reset();
    const std::string storedAt = storage.getChatRecord("chat-1")["updated_at"].get<std::string>();
    // Long enough for a new stamp to differ from the stored one.
    waitUntil([] { return false; }, 20);
    // Opened again as the chat list opens it: from the stored record, which is not stored again.
    ChatEngineServices s;
    s.toasts = toasts;
    s.dialogs = dialogs;
    s.memory = memory;
    s.afterStepPauseMs = 0;
    engine = std::make_unique<ChatEngine>(storage.getChatRecord("chat-1"), s);
    engine->start();
    // Waiting for start-up to finish is what gives the comparison its meaning: checked earlier,
    // the stamp could be unchanged merely because a write had not happened yet.
    ASSERT_TRUE(waitUntil([&] { return engine->servicesReady(); }));
    EXPECT_EQ(storage.getChatRecord("chat-1")["updated_at"].get<std::string>(), storedAt)
        << "a chat only looked at keeps its place in the list";
}

TEST_F(StateTest, DraftIsSavedRestoredAndDeleted)
{
    ChatEngine& e = open(baseRecord());
    e.close("half typed");
    engine.reset();
    EXPECT_EQ(storage.getDraftMessage("chat-1"), "half typed");
    QString restored;
    store(baseRecord());
    ChatEngineServices s;
    s.toasts = toasts;
    engine = std::make_unique<ChatEngine>(storage.getChatRecord("chat-1"), s);
    // The restored text arrives as a signal while the engine starts, so the connection has to be
    // made before start().
    QObject::connect(engine.get(), &ChatEngine::inputTextRequested, engine.get(), [&](const QString& t) { restored = t; });
    engine->start();
    ASSERT_TRUE(waitUntil([&] { return engine->servicesReady(); }));
    EXPECT_EQ(restored, "half typed");
    // Leaving with nothing typed must leave no draft behind, or the old text would come back at
    // the next opening.
    engine->close(QString());
    engine.reset();
    EXPECT_EQ(storage.getDraftMessage("chat-1"), "");
}

TEST_F(StateTest, KnowledgeSettingsComeFromTheRoleAndTheSelectedBooks)
{
    storage.saveSelectedKnowledgeBooks({"a.txt", "b.txt"});
    Json record = baseRecord();
    // Split at the commas this gives "a.txt", "", " b.txt" and "c.txt". The empty piece and the
    // unselected "c.txt" drop out, so a book counts only when both the role and the selection name
    // it.
    record["role"] = Json{{"name", "Ann"}, {"enabled_knowledge_books", "a.txt,, b.txt,c.txt"}};
    ChatEngine& e = open(record);
    // Pieces are not trimmed: " b.txt" is not the selected "b.txt".
    EXPECT_EQ(ChatEngineTestAccess::knowledgeBooks(e), QStringList{"a.txt"});
}

TEST_F(StateTest, ChatEnvironmentTurnsStoredPicturesIntoFileAddresses)
{
    Json record = baseRecord();
    record["role"] = Json{{"name", "Ann"}, {"avatar", "rel://avatars/a.png"}, {"background", "/abs/bg.jpg"}, {"desp", "x"}};
    record["mask"] = Json{{"name", "Bob"}, {"avatar", "https://example.com/b.png"}};
    ChatEngine& e = open(record);
    const Json env = e.buildChatEnvironment();
    EXPECT_EQ(jsonString(env["role"], "avatar"), "file://" + AppPaths::documentsDir() + "/avatars/a.png");
    EXPECT_EQ(jsonString(env["role"], "background"), "file:///abs/bg.jpg");
    EXPECT_EQ(jsonString(env["role"], "desp"), "x");
    EXPECT_EQ(jsonString(env["mask"], "avatar"), "https://example.com/b.png");
    // The conversion works on a copy. The record keeps the relative form, which does not depend on
    // where the documents folder lies.
    EXPECT_EQ(jsonString(e.chatRecord()["role"], "avatar"), "rel://avatars/a.png");
    Json noMask = e.chatRecord();
    noMask.erase("mask");
    e.updateChatRecord(noMask);
    EXPECT_TRUE(e.buildChatEnvironment()["mask"].is_null());
}

TEST_F(StateTest, PendingPicturesAndPaging)
{
    ChatEngine& e = open(baseRecord());
    e.addPendingImages({"/a.png", "/b.png"});
    // An index past the end is ignored: two pictures are pending, so removing number 5 changes
    // nothing.
    e.removeImage(5);
    EXPECT_EQ(e.pendingImages().size(), 2);
    e.removeImage(0);
    EXPECT_EQ(e.pendingImages(), QStringList{"/b.png"});
    // Asking for older messages when there are none must still end with the loading flag down.
    runTask(e.loadMoreMessages());
    EXPECT_FALSE(e.hasMoreMessages());
    EXPECT_FALSE(e.isLoadingMore());
}

// The list's "load more" entry is the engine's paging state: it must be announced whenever it
// changes, not only when the chat opens or a page is loaded.
TEST_F(StateTest, PagingFollowsMessagesWrittenWhileOpenAndANewTopic)
{
    // The page size has to be set before the chat opens, as the first page is loaded then.
    storage.setChatMessagePageSize(3);
    Json record = baseRecord();
    record["messages"] = Json::array({message("user", "one"), message("assistant", "two"), message("user", "three"),
                                      message("assistant", "four")});
    ChatEngine& e = open(record);
    ASSERT_TRUE(e.hasMoreMessages()) << "four stored, a page of three loaded";
    // These two stand in for the list: shownMore changes only when the signal is heard, so a
    // silent change of the paging state would leave it out of date.
    int announced = 0;
    bool shownMore = true;
    QObject::connect(&e, &ChatEngine::pagingChanged, [&] {
        ++announced;
        shownMore = e.hasMoreMessages();
    });
    server.reply("POST", "/v1/chat/completions", streamed({"a", "b"}));
    // Sending stores the user's message and the reply, which makes six. The loaded three are then
    // "four", "five" and "ab", and three older ones can be fetched.
    send("five");
    // Messages written while the chat is open join the loaded page, which keeps its size: the
    // oldest leave it, and the list offers them.
    EXPECT_EQ(e.messages().size(), 3u);
    EXPECT_EQ(jsonString(e.messages().back(), "content"), "ab");
    EXPECT_TRUE(e.hasMoreMessages());
    // The second page brings in the remaining three, so loaded and stored are both six and nothing
    // older is left.
    runTask(e.loadMoreMessages());
    EXPECT_EQ(e.messages().size(), 6u);
    EXPECT_GT(announced, 0);
    EXPECT_FALSE(shownMore) << "everything is loaded: the load-more entry goes";

    // Eight messages are stored now while six stay loaded, so the two oldest are on offer again.
    send("seven");
    EXPECT_EQ(e.messages().size(), 6u) << "two pages loaded, two pages kept";
    EXPECT_TRUE(e.hasMoreMessages());
    announced = 0;
    runTask(e.startNewTopic(std::nullopt, QString("Topic")));
    EXPECT_TRUE(e.messages().empty());
    EXPECT_FALSE(e.hasMoreMessages()) << "an empty new topic has nothing older to load";
    EXPECT_FALSE(shownMore);
}

TEST_F(StateTest, AgentToolsAreTheChatsOwnChoice)
{
    NodeMcpServer mcp;
    ASSERT_GT(mcp.port(), 0);
    const QDateTime now = QDateTime::currentDateTime();
    // Stores a server entry directly; `active` is the entry's own switch, separate from the chat's
    // choice in enabled_mcp_servers.
    auto row = [&](const char* id, const QString& url, bool active) {
        McpServerConfig c{id, QString("server ") + id, url, std::nullopt, active, now, now};
        storage.insertMcpServer(c.toRow());
    };
    row("s1", mcp.url(), true);
    row("s2", mcp.url(), true);     // active but not switched on for the chat
    row("s3", mcp.url(), false);    // switched on but inactive
    row("s4", "ftp://127.0.0.1/x", true);
    row("s5", "http://127.0.0.1:1/mcp", true); // nobody answers
    Json record = baseRecord();
    // A tool needs a true value and a known name: the one set to false and the unknown "made_up"
    // both drop out, leaving the calculator.
    record["enabled_tools"] = Json{{"calculator", true}, {"scrape_webpage", false}, {"made_up", true}};
    // Only s1 passes every condition. The entries s4 and s5 have both switches on but bring no
    // tools, and their failure must not cost the chat those of s1.
    record["enabled_mcp_servers"] = Json{{"s1", true}, {"s2", false}, {"s3", true}, {"s4", true}, {"s5", true}};
    record["persistent_memory_enabled"] = true; // without the search switch: no search tool
    ChatEngine& e = open(record);
    QStringList names;
    // The expected order puts the built-in tool before the server's four. The longer limit leaves
    // room for the attempts to reach each server.
    for (const AgentTool& t : runTask(e.createChatTools(), 30000)) names << t.name;
    EXPECT_EQ(names, (QStringList{"calculator", "echo", "add", "slow", "failing"}));
    // createChatTools also accepts a record in place of the engine's own. With no server choice
    // and an empty tool map it yields no tools, even though active servers are stored.
    Json none = record;
    none.erase("enabled_mcp_servers");
    none["enabled_tools"] = Json::object();
    EXPECT_TRUE(runTask(e.createChatTools(none)).empty());
}

// A reply left empty by an interrupted stream goes when the chat is left; every other
// message, a user's included, stays as it was.
TEST_F(StateTest, ClosingRemovesAnEmptyReplyAndKeepsTheRest)
{
    Json record = baseRecord();
    // Two messages are empty, one from the user and one from the assistant, so a removal that
    // looked at the text alone would take both.
    record["messages"] = Json::array({message("user", "q1"), message("assistant", "a1"), message("user", ""), message("assistant", "")});
    ChatEngine& e = open(record);
    // Opening must not have removed anything yet; this pins the removal on close().
    ASSERT_EQ(storedTexts(), (QStringList{"user:q1", "assistant:a1", "user:", "assistant:"}));
    e.close(QString());
    EXPECT_EQ(storedTexts(), (QStringList{"user:q1", "assistant:a1", "user:"}));
}

// The picker's pins: blanks and repeats dropped in their first order, stored, read back by
// the next engine, and announced once so the pinned bar redraws.
TEST_F(StateTest, PinnedLivePagesAreDeduplicatedStoredAndAnnounced)
{
    ChatEngine& e = open(baseRecord());
    int announced = 0;
    QObject::connect(&e, &ChatEngine::livePagesChanged, &e, [&] { ++announced; });
    // The second "b" and "a" are repeats and " " and "" are blanks, which leaves "b", "a". The
    // order is that of first appearance, not of the alphabet.
    e.setPinnedLivePageSlugs({"b", "a", "b", " ", "", "a"});
    EXPECT_EQ(e.pinnedLivePageSlugs(), (QStringList{"b", "a"}));
    EXPECT_EQ(announced, 1);
    const Json saved = storage.getChatRecord("chat-1");
    EXPECT_EQ(saved[ChatRecord::kLivepagePinnedSlugs], Json::array({"b", "a"}));
    e.close(QString());
    engine.reset();
    // The pins are available from construction on: this engine is never started.
    engine = std::make_unique<ChatEngine>(storage.getChatRecord("chat-1"), ChatEngineServices{});
    EXPECT_EQ(engine->pinnedLivePageSlugs(), (QStringList{"b", "a"}));
}
