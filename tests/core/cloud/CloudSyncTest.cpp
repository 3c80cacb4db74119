/*
 * Runs the sync classes against a fake HTTP server and checks what leaves the device, what comes
 * back and which rows the local database marks as synced. The fixture points the base address at
 * the fake and fills a secret store in memory, so a service built from that store becomes ready.
 * Some tests call CloudSyncService directly and decrypt the recorded requests with the shared key.
 * Others go through ChatCloudSync, which works on the same database the fixture writes its
 * messages to. Scripted replies and acceptLimit make the server fail or confirm only part of a
 * batch.
 */
#include "FakeCloud.h"
#include "support/TaskRunner.h"

#include "core/cloud/ChatCloudSync.h"
#include "core/cloud/CloudSyncService.h"
#include "core/cloud/E2eeCrypto.h"
#include "core/store/MessageManager.h"
#include "core/store/PreferenceKeys.h"
#include "core/store/StorageService.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

// Both ends use these bytes: SetUp stores them as base64 for the service, and plain() opens with
// them what the service sent. The store is given the finished key, so no test has to supply the
// password to the service.
const QByteArray kKey = E2eeCrypto::pbkdf2HmacSha256("pw", "salt-salt-salt-s", 1000);

// googletest builds a new fixture for each test, so the fake and the secrets start over.
// Preferences and the SecretStore instance are shared by the whole process, which is why SetUp
// writes both again each time.
class CloudTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The same object is installed globally and handed to the classes under test, so editing
        // store->values in a test changes what both see.
        store = std::make_shared<MemorySecretStore>();
        SecretStore::setInstance(store);
        // BaseAddressRules leaves a remote address in the shared preferences, so without this line
        // a later test would miss the fake.
        Preferences::instance().setString(PreferenceKeys::cloudApiBaseUrl, cloud.server.baseUrl());
        // These three entries together make a service ready. Taking out any one of them is enough
        // to leave isReady() false.
        store->values["cloud_key"] = "tok";
        store->values["e2ee_params"] = R"({"alg":"AES-256-GCM"})";
        store->values["e2ee_key"] = QString::fromLatin1(kKey.toBase64());
    }
    // Runs init() to its end before returning, because callers ask for the state or send requests
    // straight away. The service is returned even when it did not become ready, which the refusal
    // tests rely on.
    std::unique_ptr<CloudSyncService> ready()
    {
        auto s = std::make_unique<CloudSyncService>(store);
        runTask(s->init());
        return s;
    }
    // Opens one encrypted field of a recorded request. The cipher's name varies, data_cipher for a
    // chat and content_cipher for a message, while the nonce is always read from "nonce" in the
    // same object. decryptText throws when key, nonce and cipher do not belong together, so
    // getting text back already proves they match.
    static QString plain(const Json& obj, const char* cipherKey)
    {
        return E2eeCrypto::decryptText(kKey, qs(obj[cipherKey].get<std::string>()), qs(obj["nonce"].get<std::string>()));
    }
    // Appends n messages, user and assistant in turn, with i as the minute: message 7 is stamped
    // 10:07. The padding to two digits keeps the stamps in order when compared as text, and n must
    // not exceed 60 or the minute is no longer valid. A second call for the same chat starts again
    // at m0 and 10:00.
    void addMessages(const QString& chatId, int n, int deletedEvery = 0)
    {
        for (int i = 0; i < n; ++i) {
            const qint64 id = storage.appendChatMessage(chatId, {{"role", i % 2 ? "assistant" : "user"}, {"content", ss(QStringLiteral("m%1").arg(i))},
                                                                 {"timestamp", ss(QStringLiteral("2024-01-01T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0')))}});
            // i = 0 matches too: with 4 messages and deletedEvery 3, messages 0 and 3 are marked.
            // The first test keeps a deletedEvery of 0 from reaching the modulo, where it would
            // divide by zero.
            if (deletedEvery && i % deletedEvery == 0) storage.dbService().updateChatMessage(chatId, QString::number(id), {{"is_deleted", 1}});
        }
    }
    // Counts rows whatever their is_deleted flag. A chat without rows also gives 0, so a zero
    // means something only after messages were added.
    qint64 unsynced(const QString& chatId)
    {
        return storage.dbService().database().queryInt("SELECT COUNT(*) FROM messages WHERE chat_id = ? AND is_synced = 0", {chatId});
    }

    // Declared first and so destroyed last, after the storage and the fixture's hold on the secret
    // store.
    FakeCloud cloud;
    std::shared_ptr<MemorySecretStore> store;
    // Works on the same database as the ChatCloudSync objects, which are given only the secret
    // store: rows saved here are the ones they upload and mark.
    StorageService storage;
};

} // namespace

// A service that is not ready answers each call with its empty value (false, 0 or an empty list).
// The request count at the end spans all three rounds, so it covers init() as well.
TEST_F(CloudTest, NotReadyMakesNoRequest)
{
    struct Case { const char* remove; };
    for (const char* missing : {"cloud_key", "e2ee_key", "e2ee_params"}) {
        // take() removes the entry and returns it, so exactly one is missing in each round. It has
        // to be put back before the next name, or the later rounds would test two gaps at once.
        const QString saved = store->values.take(missing);
        auto s = ready();
        EXPECT_FALSE(s->isReady()) << missing;
        EXPECT_FALSE(runTask(s->checkChatExists("c")));
        EXPECT_EQ(runTask(s->syncMessages("c", Json::array({{{"id", "1"}}}))), 0);
        EXPECT_TRUE(runTask(s->listChats()).empty());
        store->values[missing] = saved;
    }
    EXPECT_EQ(cloud.server.requestCount(), 0u);
}

TEST_F(CloudTest, BaseAddressRules)
{
    struct Case { const char* url; bool ok; };
    const Case cases[] = {{"https://cloud.kivel.app", true}, {"http://cloud.kivel.app", false}, {"https://", false},
                          {"cloud.kivel.app", false}, {"http://127.0.0.1:8881", true}, {"http://localhost:1", true},
                          {"http://[::1]:2", true}, {"https://user:pw@cloud.kivel.app", false}, {"ftp://127.0.0.1", false}};
    for (const Case& c : cases) EXPECT_EQ(CloudSyncService::isAllowedBaseUrl(c.url), c.ok) << c.url;
    // Written straight to the preferences, past any check made where an address is entered, so the
    // service itself has to refuse it.
    Preferences::instance().setString(PreferenceKeys::cloudApiBaseUrl, "http://cloud.example.com");
    auto s = ready();
    EXPECT_FALSE(s->hasClient()) << "a key must not travel over plain http to a remote host";
}

// The uploaded chat stays in the fake and comes back through listChats(), so one record is checked
// in both directions.
TEST_F(CloudTest, ChatUploadCarriesNoKeysAndListDecrypts)
{
    // The slash, space and question mark in the id would each alter a URL if sent unescaped. The
    // record has no title, which is why "New Chat" is expected in the body.
    Json record = {{"id", "c/1 ?x"}, {"api", {{"id", "api1"}, {"apiKey", "sk-secret"}}}, {"messages", Json::array({1})},
                   {"roles", Json::array({{{"name", "r"}, {"apiKey", "sk-2"}}})}};
    auto s = ready();
    ASSERT_TRUE(runTask(s->syncChatMetadata(record)));
    const RecordedRequest up = cloud.server.lastRequest();
    EXPECT_EQ(up.header("Authorization"), "Bearer tok");
    // This finds only keys in the readable part of the body, since base64 has no "-". The
    // encrypted record has to be opened before it can be checked.
    EXPECT_EQ(up.body.find("sk-"), std::string::npos);
    const Json body = Json::parse(up.body);
    EXPECT_EQ(body["title"], "New Chat");
    const Json sent = Json::parse(plain(body, "data_cipher").toStdString());
    EXPECT_FALSE(sent.contains("messages"));
    EXPECT_FALSE(sent["api"].contains("apiKey"));
    EXPECT_TRUE(record.contains("messages")) << "the caller's record changed";

    // One entry tampered with, one without a record.
    cloud.chats["bad"] = {{"id", "bad"}, {"dataCipher", "AAAAAAAAAAAAAAAAAAAAAAAA"}, {"nonce", "AAAAAAAAAAAAAAAA"}, {"alg", "AES-256-GCM"}};
    cloud.chats["bare"] = {{"id", "bare"}};
    // Three chats are stored and two come back. An entry that does not decrypt is left out, while
    // one without any cipher text stays in the list with a null record. The indexes below rest on
    // "bare" coming before "c/1 ?x".
    const Json list = runTask(s->listChats());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], "bare");
    EXPECT_TRUE(list[0]["record"].is_null());
    EXPECT_EQ(list[1]["record"]["id"], "c/1 ?x");

    // The id travels as one path segment.
    EXPECT_TRUE(runTask(s->checkChatExists("c/1 ?x")));
    // The path is recorded decoded. Had the question mark gone out bare, "x" would be in the query
    // and the path would end after "c/1 ".
    EXPECT_EQ(cloud.server.lastRequest().path, "/api/chats/check/c/1 ?x");
    EXPECT_EQ(cloud.server.lastRequest().query, "");
}

TEST_F(CloudTest, MessageUploadFormAndRefusals)
{
    auto s = ready();
    // The first message has a null uuid and is sent under its id, 5; the second has both and is
    // sent as u6. The second also lacks content and is_deleted, which go out as an encrypted empty
    // text and 0.
    const Json msgs = Json::parse(R"([{"id":"5","uuid":null,"role":"user","content":"hi","timestamp":"t1","is_deleted":1,"sender":"me"},
                                      {"id":"6","uuid":"u6","role":"assistant","timestamp":"t2"}])");
    EXPECT_EQ(runTask(s->syncMessages("c1", msgs)), 2);
    const Json items = Json::parse(cloud.server.lastRequest().body)["messages"];
    EXPECT_EQ(items[0]["id"], "5");
    EXPECT_EQ(items[1]["id"], "u6");
    EXPECT_EQ(items[0]["is_deleted"], 1);
    EXPECT_EQ(items[1]["is_deleted"], 0);
    EXPECT_FALSE(items[0].contains("sender"));
    EXPECT_EQ(plain(items[0], "content_cipher"), "hi");
    EXPECT_EQ(plain(items[1], "content_cipher"), "");

    // Three answers that must confirm nothing: a count given as a string, a proper count under
    // status 201, and a 500. A caller would otherwise mark messages as synced on the strength of
    // them.
    cloud.server.reply("POST", "/api/messages/sync", {200, "application/json", R"({"syncedCount":"2"})"});
    EXPECT_EQ(runTask(s->syncMessages("c1", msgs)), 0);
    cloud.server.reply("POST", "/api/messages/sync", {201, "application/json", R"({"syncedCount":2})"});
    EXPECT_EQ(runTask(s->syncMessages("c1", msgs)), 0);
    cloud.server.reply("POST", "/api/messages/sync", {500, "application/json", "{}"});
    EXPECT_EQ(runTask(s->syncMessages("c1", msgs)), 0);
    // syncMessages() returns 0 both for a failure and for a server that took nothing, so
    // lastError() is what tells the two apart.
    EXPECT_EQ(s->lastError(), "HTTP 500 Internal Server Error");
}

// The second server would answer that the chat exists, so a false result shows its answer was not
// used. The loop over its requests also passes when there are none: it forbids sending the key
// there, not the visit.
TEST_F(CloudTest, AuthorizationDoesNotFollowARedirectElsewhere)
{
    FakeHttpServer other;
    other.reply("GET", "*", {200, "application/json", R"({"exists":true})"});
    cloud.server.reply("GET", "*", {302, "text/plain", "", {{"Location", other.url("/api/chats/check/x").toStdString()}}});
    auto s = ready();
    EXPECT_FALSE(runTask(s->checkChatExists("x")));
    for (const RecordedRequest& r : other.requests()) EXPECT_EQ(r.header("Authorization"), "") << "the key went to another host";
}

// One chat goes through a full upload, a partly confirmed incremental one and its repeat. Each
// step starts from the rows and cloud state left by the one before, so their order matters.
TEST_F(CloudTest, FullAndIncrementalSyncOf25Messages)
{
    Json chat = {{"id", "c25"}, {"title", "Twenty-five"}};
    storage.saveChatRecord(chat);
    // Messages 0, 7, 14 and 21 are marked deleted. They are uploaded like the others, so the
    // totals below are 25 and not 21.
    addMessages("c25", 25, 7);
    ChatCloudSync sync(store);
    std::vector<std::pair<int, int>> steps;
    // The callback runs once before the first batch and once after each, which gives 0, 10, 20 and
    // 25 for batches of 10, 10 and 5.
    const CloudSyncOutcome full = runTask(sync.fullUpload(chat, [&](int done, int total) { steps.push_back({done, total}); return true; }));
    EXPECT_TRUE(full.success) << full.message.toStdString();
    EXPECT_EQ(full.message, "Full sync complete! Synced 25 messages");
    EXPECT_EQ(cloud.batches, std::vector<int>({10, 10, 5}));
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{0, 25}, {10, 25}, {20, 25}, {25, 25}}));
    EXPECT_EQ(unsynced("c25"), 0);
    EXPECT_EQ(cloud.messages["c25"].size(), 25u);
    const QString log = sync.logText();
    EXPECT_EQ(log.count("\"messages_sync\""), 3);
    EXPECT_EQ(log.count("\"chat_sync\""), 1);
    EXPECT_EQ(log.count("\"ellipsis\""), 3); // every batch held more than three

    // New messages after a partial acceptance: nothing the server did not confirm is marked.
    addMessages("c25", 3);
    // The limit holds for one request: the server confirms 2 of the 3. The client reads only a
    // number from the answer and cannot tell which two were taken, so all three stay unsynced.
    cloud.acceptLimit = 2;
    const CloudSyncOutcome partial = runTask(sync.incrementalUpload("c25"));
    EXPECT_EQ(partial.kind, CloudSyncOutcome::Kind::Error);
    EXPECT_EQ(unsynced("c25"), 3);
    cloud.acceptLimit = -1;
    // The same three messages are sent again because they are still unmarked, while the 25
    // confirmed earlier are not repeated.
    const CloudSyncOutcome inc = runTask(sync.incrementalUpload("c25"));
    EXPECT_EQ(inc.message, "Incremental sync complete! Synced 3 messages");
    EXPECT_EQ(unsynced("c25"), 0);
    EXPECT_EQ(runTask(sync.incrementalUpload("c25")).message, "No messages to sync");
    // This chat has no local messages either, yet the answer is not "No messages to sync": the
    // missing cloud record takes precedence.
    EXPECT_EQ(runTask(sync.incrementalUpload("never-uploaded")).message, "Chat record not exists in cloud, please perform full sync first");
}

TEST_F(CloudTest, DownloadMergesThroughTheManagerAndCursorCarriesAZone)
{
    Json chat = {{"id", "d1"}, {"title", "D"}};
    storage.saveChatRecord(chat);
    addMessages("d1", 4, 3);
    ChatCloudSync sync(store);
    ASSERT_TRUE(runTask(sync.fullUpload(chat)).success);
    // Empties only the message table. The chat record and the copies in the fake remain, so the
    // download has something to restore.
    storage.dbService().database().execute("DELETE FROM messages WHERE chat_id = 'd1'");

    // Obtained before the download, while the chat has no messages, so the merge must reload this
    // open manager for the two visible ones to appear. The instance is shared by chat id and is
    // given back with releaseInstance().
    auto mm = MessageManager::obtain("d1");
    const CloudSyncOutcome down = runTask(sync.fullDownload("d1"));
    EXPECT_EQ(down.message, "Full download complete! Merged 4 messages");
    EXPECT_EQ(storage.dbService().database().queryInt("SELECT COUNT(*) FROM messages WHERE chat_id = 'd1'"), 4);
    // The deleted flag travels with a message: 0 and 3 come back deleted, leaving four rows in the
    // table and two in the open chat.
    EXPECT_EQ(storage.dbService().database().queryInt("SELECT COUNT(*) FROM messages WHERE chat_id = 'd1' AND is_deleted = 1"), 2);
    EXPECT_EQ(mm->messages().size(), 2u) << "the open chat's pages were not reloaded";
    // Twice adds nothing.
    runTask(sync.fullDownload("d1"));
    EXPECT_EQ(storage.dbService().database().queryInt("SELECT COUNT(*) FROM messages WHERE chat_id = 'd1'"), 4);
    MessageManager::releaseInstance("d1");

    const CloudSyncOutcome inc = runTask(sync.incrementalDownload("d1"));
    EXPECT_TRUE(inc.success);
    const RecordedRequest r = cloud.server.lastRequest();
    EXPECT_EQ(r.path, "/api/messages/d1/updated");
    // The newest updated_at the server gave, with its zone.
    const QString since = QUrlQuery(QString::fromStdString(r.query)).queryItemValue("since", QUrl::FullyDecoded);
    // The local messages are stamped 2024-01-01, so a date in June can come only from the server's
    // updated_at. The last digit of the seconds is left open.
    EXPECT_TRUE(since.startsWith("2024-06-01T10:00:0") && since.endsWith("Z")) << r.query;
    // A zone offset reaches the server as "+", not as a space.
    auto s = ready();
    runTask(s->downloadUpdatedMessages("d1", "2024-01-01T10:00:00+08:00"));
    // Looks at the raw query, because decoding would turn %2B back into a plus and hide whether it
    // had been escaped.
    EXPECT_NE(cloud.server.lastRequest().query.find("%2B08"), std::string::npos) << cloud.server.lastRequest().query;

    // A chat with nothing to take a cursor from starts at a fixed early date. withZone() leaves a
    // time with an offset as it is and gives a bare one a final Z; only that ending is checked,
    // not the hour.
    EXPECT_EQ(ChatCloudSync::sinceFor("empty-chat"), "2020-01-01T00:00:00Z");
    EXPECT_EQ(ChatCloudSync::withZone("2024-01-01T10:00:00+08:00"), "2024-01-01T10:00:00+08:00");
    EXPECT_TRUE(ChatCloudSync::withZone("2024-01-01T10:00:00.000").endsWith("Z"));
}

TEST_F(CloudTest, FailuresAreErrorsNotNothingToDo)
{
    ChatCloudSync sync(store);
    // The wildcard covers each GET path, so the download and the import listing both meet the same
    // 503.
    cloud.server.reply("GET", "*", {503, "application/json", "{}"});
    const CloudSyncOutcome down = runTask(sync.fullDownload("x"));
    EXPECT_EQ(down.kind, CloudSyncOutcome::Kind::Error);
    EXPECT_EQ(down.message, "Sync failed: HTTP 503 Service Unavailable");
    const auto [listed, items] = runTask(sync.listForImport({}));
    EXPECT_EQ(listed.kind, CloudSyncOutcome::Kind::Error);
    // The sync object already exists at this point, so the new message shows that the secrets are
    // looked up at the time of the call and not kept from construction.
    store->values.remove("e2ee_key");
    EXPECT_EQ(runTask(sync.incrementalDownload("x")).message, "Cloud sync not configured, please configure the key first");
}

TEST_F(CloudTest, CloudImportAndAutomaticDownload)
{
    // The import takes the provider key from this local configuration, matched by the id "api1",
    // since the uploaded record carries no key.
    storage.saveApiConfigs(Json::array({{{"id", "api1"}, {"name", "A"}, {"apiKey", "sk-local"}}}));
    Json chat = {{"id", "imp"}, {"title", "Imported"}, {"api", {{"id", "api1"}, {"apiKey", "sk-local"}}}, {"auto_sync_enabled", true}};
    storage.saveChatRecord(chat);
    addMessages("imp", 2);
    ChatCloudSync sync(store);
    ASSERT_TRUE(runTask(sync.fullUpload(chat)).success);
    // With the local copy gone, the listing has to report the chat as not existing here, and the
    // import has to create it.
    storage.deleteChatRecord("imp");

    const auto [listed, items] = runTask(sync.listForImport({}));
    ASSERT_TRUE(listed.success) << listed.message.toStdString();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["exists"], false);
    // The result counts chats, not messages. Only the record is brought in, so the message count
    // stays 0 until autoDownload() runs.
    EXPECT_EQ(ChatCloudSync::importChats(items, {"imp"}), 1);
    const auto meta = storage.getChatMetaData("imp");
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ((*meta)["api"]["apiKey"], "sk-local") << "the key is put back from the local configuration";
    EXPECT_EQ(storage.getChatMessagesCount("imp"), 0);

    // Opening the chat fetches its messages.
    runTask(ChatCloudSync::autoDownload(*meta, store));
    EXPECT_EQ(storage.getChatMessagesCount("imp"), 2);
    // Only this copy has the flag switched off; the stored chat still has it on. The decision is
    // therefore made from the record passed in.
    Json off = *meta;
    off["auto_sync_enabled"] = false;
    // Drops the requests of the earlier calls, so that the count of 0 belongs to the switched-off
    // run alone.
    cloud.server.clearRequests();
    runTask(ChatCloudSync::autoDownload(off, store));
    EXPECT_EQ(cloud.server.requestCount(), 0u);
}

// Plants a secret under each of the 24 spellings at four places, then searches the decrypted
// upload for the prefix they share, so one search covers all 96 values.
TEST_F(CloudTest, NoProviderKeyOfAnySpellingLeavesTheDevice)
{
    // Every spelling the application writes a key or credential under.
    const char* spellings[] = {"apiKey", "api_key", "apikey", "api-key", "ApiKey", "x-api-key", "x-goog-api-key", "OPENAI_API_KEY",
                               "GEMINI_API_KEY", "ANTHROPIC_API_KEY", "visionApiKey", "speechApiKey", "imageApiKey",
                               "embeddingApiKey", "summaryApiKey", "asrApiKey", "unsplashAccessKey",
                               "moments_unsplash_access_key", "momentsUnsplashKey", "cloud_key", "cloudKey", "X-Cloud-Key",
                               "Authorization", "proxy-authorization"};
    // The api and voice blocks are compared with these starting values at the end, which catches a
    // filter that removes too much as well as one that removes too little.
    Json record = {{"id", "keys"}, {"title", "T"}, {"api", {{"id", "api1"}}}, {"roles", Json::array({Json::object()})},
                   {"settings", {{"voice", {{"provider", "p"}}}}},
                   // Names near a key's that hold the chat's own data.
                   {"keywords", Json::array({"k"})}, {"key", "entry"}, {"keys", Json::array({"a"})}, {"keyApplyUrl", "https://k"},
                   {"max_tokens", 5}, {"secondary_keys", Json::array({"b"})}};
    int n = 0;
    for (const char* s : spellings) {
        // The number leads from a leaked value back to its spelling: SECRET-3-deep is "api-key"
        // inside settings.voice.
        const std::string secret = "SECRET-" + std::to_string(n++);
        record["api"][s] = secret + "-api";
        record["roles"][0][s] = secret + "-role";
        record["settings"]["voice"][s] = secret + "-deep";
        record[s] = secret + "-top";
    }
    auto svc = ready();
    ASSERT_TRUE(runTask(svc->syncChatMetadata(record)));
    const Json body = Json::parse(cloud.server.lastRequest().body);
    const std::string sent = plain(body, "data_cipher").toStdString();
    EXPECT_EQ(sent.find("SECRET-"), std::string::npos) << sent;
    const Json j = Json::parse(sent);
    // These names contain "key" or "token" as well, so a filter that looked for such a word
    // anywhere in a name would lose the chat's own data here.
    for (const char* kept : {"keywords", "key", "keys", "keyApplyUrl", "max_tokens", "secondary_keys"}) EXPECT_EQ(j[kept], record[kept]) << kept;
    EXPECT_EQ(j["api"], Json({{"id", "api1"}}));
    EXPECT_EQ(j["settings"]["voice"], Json({{"provider", "p"}}));
}

// Each payload is served with and without its padding and is otherwise the same, so an empty
// result can be due only to the missing signs.
TEST_F(CloudTest, AnswersWithUnpaddedBase64AreNotRead)
{
    auto s = ready();
    // Long enough that the cipher text ends in padding.
    const Json enc = E2eeCrypto::encryptText(kKey, QStringLiteral("a message!"));
    // The text has 10 bytes and the tag adds 16. 26 is two more than a multiple of 3, so the
    // base64 ends in one "=".
    std::string cipher = enc["cipher"].get<std::string>();
    ASSERT_EQ(cipher.back(), '=');
    const std::string unpadded = cipher.substr(0, cipher.find('='));
    // Builds a whole server answer around the given cipher text, keeping the nonce from enc so
    // that both variants would decrypt to the same message.
    auto messages = [&](const std::string& c) {
        return Json{{"messages", Json::array({{{"id", "m1"}, {"role", "user"}, {"content_cipher", c}, {"nonce", enc["nonce"]}, {"alg", "AES-256-GCM"}}})}};
    };
    cloud.server.reply("GET", "/api/messages/c1", {200, "application/json", messages(cipher).dump()});
    const Json good = runTask(s->downloadMessages("c1"));
    ASSERT_EQ(good.size(), 1u);
    EXPECT_EQ(good[0]["content"], "a message!");
    cloud.server.reply("GET", "/api/messages/c1", {200, "application/json", messages(unpadded).dump()});
    EXPECT_TRUE(runTask(s->downloadMessages("c1")).empty());

    // 27 bytes of JSON and the tag make 43, one more than a multiple of 3. This cipher text ends
    // in two signs, and cutting at the first removes both.
    const Json rec = E2eeCrypto::encryptText(kKey, QStringLiteral(R"({"id":"c9","title":"nine!"})"));
    std::string recCipher = rec["cipher"].get<std::string>();
    ASSERT_EQ(recCipher.back(), '=');
    cloud.chats["c9"] = {{"id", "c9"}, {"title", "nine"}, {"dataCipher", recCipher.substr(0, recCipher.find('='))}, {"nonce", rec["nonce"]},
                         {"alg", "AES-256-GCM"}};
    EXPECT_TRUE(runTask(s->listChats()).empty()) << "a record read from unpadded text";
    cloud.chats["c9"]["dataCipher"] = recCipher;
    const Json listed = runTask(s->listChats());
    ASSERT_EQ(listed.size(), 1u);
    // The readable title is "nine" and the encrypted one "nine!", so this value can come only from
    // the decrypted record.
    EXPECT_EQ(listed[0]["record"]["title"], "nine!");
}

TEST_F(CloudTest, AFullUploadTheServerConfirmsInPartSaysSoAndMarksOnlyWholeBatches)
{
    Json chat = {{"id", "part"}, {"title", "Part"}};
    storage.saveChatRecord(chat);
    addMessages("part", 25);
    ChatCloudSync sync(store);
    cloud.acceptLimit = 7; // batches of 10, 10 and 5: only the last is confirmed whole
    // The server confirms 7, 7 and 5. That adds up to 19, but a batch counts only when all of it
    // is confirmed, so the message says 5 and 20 rows stay unsynced.
    const CloudSyncOutcome full = runTask(sync.fullUpload(chat));
    EXPECT_EQ(full.kind, CloudSyncOutcome::Kind::Error);
    EXPECT_FALSE(full.success);
    EXPECT_EQ(full.message, "Full sync incomplete: 5 of 25 messages synced, the server did not confirm the rest");
    // A short confirmation does not end the upload: the batches after it are still sent.
    EXPECT_EQ(cloud.batches, std::vector<int>({10, 10, 5}));
    EXPECT_EQ(unsynced("part"), 20);
    // Minutes 20 to 24 are the last batch, and the stamps compare correctly as text. This shows
    // which rows were marked, not only how many.
    const qint64 lastFiveSynced = storage.dbService().database().queryInt(
        "SELECT COUNT(*) FROM messages WHERE chat_id = 'part' AND is_synced = 1 AND timestamp >= '2024-01-01T10:20:00.000'");
    EXPECT_EQ(lastFiveSynced, 5);

    // Confirmed in full the second time.
    cloud.acceptLimit = -1;
    // A full upload sends all 25 again, including the five already marked.
    const CloudSyncOutcome again = runTask(sync.fullUpload(chat));
    EXPECT_TRUE(again.success);
    EXPECT_EQ(again.message, "Full sync complete! Synced 25 messages");
    EXPECT_EQ(unsynced("part"), 0);
}

// Works on parsed JSON alone and needs neither server nor secrets, so it stands outside the
// fixture.
TEST(CloudAnswers, TheSyncedCountIsAWholeNumberInRangeOrNone)
{
    // 4294967301 is 2^32 + 5 and would turn into 5 if cut to 32 bits, while 2147483647 is the
    // largest int and still accepted. 2.5 is refused, not rounded. An answer that is not an object
    // gives 0 as well, without an exception.
    const struct {
        const char* answer;
        int count;
    } cases[] = {
        {R"({"syncedCount":5})", 5},          {R"({"syncedCount":0})", 0},        {R"({"syncedCount":"5"})", 0},
        {R"({"syncedCount":2.5})", 0},        {R"({"syncedCount":-1})", 0},       {R"({"syncedCount":4294967301})", 0},
        {R"({"syncedCount":2147483647})", 2147483647}, {R"({"syncedCount":null})", 0}, {R"({})", 0}, {R"([5])", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CloudSyncService::syncedCountOf(Json::parse(c.answer)), c.count) << c.answer;
}
