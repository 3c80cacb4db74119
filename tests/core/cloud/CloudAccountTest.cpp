/*
 * Runs CloudAccount against a local fake HTTP server and an in-memory secret store, covering
 * address checks, key extraction, requests, error texts and end-to-end encryption. Asynchronous
 * calls go through runTask(), which hands back their result, so steps in a test happen in the
 * order written. The encryption tests share state through the store: saving a password writes the
 * key and its parameters there, and loading, encrypting and decrypting depend on what it holds.
 */
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include "core/cloud/CloudAccount.h"
#include "core/cloud/E2eeCrypto.h"

#include <gtest/gtest.h>

namespace {
// The store is declared before the account because members are initialised in that order and the
// account is built from it. Tests keep their own pointer to the store, so they can plant or read
// values behind the account's back. A new pair is made for each test.
class Account : public ::testing::Test {
protected:
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    CloudAccount account{store};
};
}

TEST_F(Account, AllowList)
{
    struct Case { const char* url; bool ok; };
    // A listed domain matches itself and its subdomains at a dot boundary, so a longer name that
    // merely ends in the same letters fails, and so does one that continues into another domain. A
    // host without a scheme passes; plain http is refused for a listed domain but accepted for the
    // loopback address.
    const Case cases[] = {{"https://kivel.app", true}, {"https://cloud.kivel.app/api", true}, {"kivel.cloud", true},
                          {"https://evilkivel.app", false}, {"https://kivel.app.evil.com", false}, {"http://cloud.kivel.app", false},
                          {"http://127.0.0.1:8882", true}, {"", false}, {"https://", false}, {"https://example.com", false}};
    for (const Case& c : cases) EXPECT_EQ(CloudAccount::isAllowedCloudUrl(c.url), c.ok) << c.url;
}

TEST_F(Account, CloudKeyFromScannedText)
{
    struct Case { const char* scanned; const char* key; };
    // The key may sit in a query parameter, in JSON or be the whole text. In the first case
    // cloudKey wins over token. "%20p3%20" is percent-decoded to " p3 " and then trimmed to "p3",
    // and the JSON number 42 becomes the text "42".
    const Case cases[] = {{"https://x.kivel.app/login?token=t1&cloudKey=ck", "ck"}, {"key=k2", "k2"}, {"a=1&pwd=%20p3%20", "p3"},
                          {R"({"token": 42})", "42"}, {"  plain-key  ", "plain-key"}, {"kivel://import?key=k5", "k5"}};
    for (const Case& c : cases) EXPECT_EQ(CloudAccount::extractCloudKey(c.scanned), c.key) << c.scanned;
}

TEST_F(Account, LoginAndClearAll)
{
    FakeHttpServer server;
    // The handler answers 200 only for the expected bearer header, so a successful login also
    // proves how the key was sent.
    server.on("GET", "/api/me", [](const RecordedRequest& r) {
        return r.header("Authorization") == "Bearer good" ? FakeResponse{200, "application/json", R"({"id":77,"name":"u"})"}
                                                           : FakeResponse{401, "application/json", "{}"};
    });
    server.reply("DELETE", "/api/messages/clear-all", {204, "application/json", ""});
    const auto me = runTask(account.fetchUserInfo(server.baseUrl(), "good"));
    ASSERT_TRUE(me.ok()) << me.failure.toStdString();
    ASSERT_TRUE(me.account.has_value());
    EXPECT_EQ((*me.account)["id"], 77);
    const auto refused = runTask(account.fetchUserInfo(server.baseUrl(), "bad"));
    EXPECT_FALSE(refused.account.has_value());
    EXPECT_EQ(refused.failure, "HTTP 401 Unauthorized");
    // Clearing sends the key in X-Cloud-Key, trimmed of its blanks, and takes an empty 204 answer
    // as success.
    EXPECT_TRUE(runTask(account.clearAll(server.baseUrl(), " good ")).ok());
    EXPECT_EQ(server.lastRequest().header("X-Cloud-Key"), "good");
    const auto plain = runTask(account.fetchUserInfo("http://example.com", "good"));
    EXPECT_FALSE(plain.account.has_value()) << "a key over plain http";
    // The message is that of the domain check and not of the network, so the call was turned down
    // for its address.
    EXPECT_EQ(plain.failure, "Cloud URL domain must be under security domain list");
}

// A failed request says why: the status, and what the service said in the form it said it.
TEST_F(Account, FailuresCarryTheStatusAndWhatTheServiceSaid)
{
    struct Case { int status; const char* type; const char* body; const char* failure; };
    // The service's words are looked for in plain text, in a JSON "error" string, in "message"
    // inside an "error" object, in a top-level "message" and in an HTML title. Runs of white space
    // shrink to one blank. A title that only repeats the status, such as "502 Bad Gateway", is
    // left out. A 200 still fails when it holds no account object or no id.
    const Case cases[] = {
        {404, "application/json", "", "HTTP 404 Not Found"},
        {404, "text/plain", "404 page not found\n", "HTTP 404 Not Found: 404 page not found"},
        {401, "application/json", R"({"error":"invalid cloud key"})", "HTTP 401 Unauthorized: invalid cloud key"},
        {500, "application/json", R"({"error":{"message":"database is down","code":7}})", "HTTP 500 Internal Server Error: database is down"},
        {503, "application/json", R"({"message":"   maintenance\n until noon  "})", "HTTP 503 Service Unavailable: maintenance until noon"},
        {502, "text/html", "<html><head><title>502 Bad Gateway</title></head><body><h1>502</h1></body></html>", "HTTP 502 Bad Gateway"},
        {403, "text/html", "<html><head><title>Blocked by policy</title></head></html>", "HTTP 403 Forbidden: Blocked by policy"},
        {200, "application/json", "[]", "The cloud service's answer is not an account (HTTP 200, no JSON object)"},
        {200, "application/json", R"({"name":"u"})", "The cloud service's answer names no account id (HTTP 200)"},
    };
    for (const Case& c : cases) {
        FakeHttpServer server;
        server.reply("GET", "/api/me", {c.status, c.type, c.body});
        server.reply("DELETE", "/api/messages/clear-all", {c.status, c.type, c.body});
        // Nothing at the address: the message names the address that answered.
        const auto at = [&](const char* path) {
            return QString::fromUtf8(c.failure) + (c.status == 404 ? " (address: " + server.baseUrl() + path + ")" : QString());
        };
        const auto me = runTask(account.fetchUserInfo(server.baseUrl(), "k"));
        EXPECT_FALSE(me.account.has_value()) << c.body;
        EXPECT_EQ(me.failure, at("/api/me")) << c.body;
        // The 200 cases fail only because an account was expected; clearing expects none, so they
        // are not compared for it.
        if (c.status != 200) {
            EXPECT_EQ(runTask(account.clearAll(server.baseUrl(), "k")).failure, at("/api/messages/clear-all")) << c.body;
        }
    }
    // A long answer is cut to a line the message can hold.
    FakeHttpServer server;
    // The 5000-character body must shrink to a message of at most 260 characters, status included,
    // while its beginning stays readable.
    server.reply("GET", "/api/me", {500, "text/plain", std::string(5000, 'x')});
    const QString failure = runTask(account.fetchUserInfo(server.baseUrl(), "k")).failure;
    EXPECT_TRUE(failure.startsWith("HTTP 500 Internal Server Error: xxx")) << failure.toStdString();
    EXPECT_LE(failure.size(), 260);

    // No answer at all: the network's own message.
    QString gone;
    {
        // The server is destroyed at the end of this scope, which leaves an address where nothing
        // listens and the connection is refused.
        FakeHttpServer closed;
        gone = closed.baseUrl();
    }
    const auto unreachable = runTask(account.fetchUserInfo(gone, "k"));
    EXPECT_FALSE(unreachable.account.has_value());
    EXPECT_TRUE(unreachable.failure.contains("refused", Qt::CaseInsensitive)) << unreachable.failure.toStdString();
}

TEST_F(Account, PasswordDerivesFromTheAccountAndResets)
{
    store->values["cloud_key"] = "ck";
    runTask(account.saveE2eePassword("   ", "77"));
    const QString key1 = store->values["e2ee_key"];
    const Json params = Json::parse(store->values["e2ee_params"].toStdString());
    EXPECT_EQ(params["saltDerivedFrom"], "user_id#tizop-q8rw-b5");
    // The key is derived from the three blanks exactly as typed: a password is not trimmed, unlike
    // a cloud key. The salt comes from the user id.
    EXPECT_EQ(QByteArray::fromBase64(key1.toLatin1()), E2eeCrypto::pbkdf2HmacSha256("   ", E2eeCrypto::userIdSalt("77")));
    runTask(account.saveE2eePassword("   ", "77"));
    // Same password and same account give the same key again, which a random salt would not.
    EXPECT_EQ(store->values["e2ee_key"], key1);
    EXPECT_TRUE(runTask(account.loadE2eeState()));

    store->values["cloud_key"] = "";
    runTask(account.saveE2eePassword("pw", "77"));
    // Here the salt is random, so the parameters record that instead of a derivation from the user
    // id.
    EXPECT_EQ(Json::parse(store->values["e2ee_params"].toStdString())["saltDerivedFrom"], "random");

    runTask(account.resetE2eePassword());
    EXPECT_FALSE(store->values.contains("e2ee_key"));
    EXPECT_FALSE(runTask(account.loadE2eeState()));
    EXPECT_EQ(runTask(account.testEncrypt("x", "")).text, "E2EE password not configured. Please set it in Account Settings first.");

    store->values["e2ee_params"] = R"({"saltDerivedFrom":"cloud_key#tizop-q8rw-b5"})";
    store->values["e2ee_key"] = "AAAA";
    bool retired = false;
    // Parameters whose salt was derived from the cloud key are no longer accepted: loading returns
    // false, reports it through the optional flag and removes the stored parameters.
    EXPECT_FALSE(runTask(account.loadE2eeState(&retired)));
    EXPECT_TRUE(retired);
    EXPECT_FALSE(store->values.contains("e2ee_params"));
}

TEST_F(Account, EncryptionTestTool)
{
    const QByteArray key = E2eeCrypto::randomBytes(32);
    store->values["e2ee_key"] = QString::fromLatin1(key.toBase64());
    const auto a = runTask(account.testEncrypt("hello", ""));
    const auto b = runTask(account.testEncrypt("hello", ""));
    ASSERT_TRUE(a.ok);
    // The same text under the same key must encrypt differently on each run.
    EXPECT_NE(a.text, b.text);
    // The encrypted text is JSON that carries its own nonce, so the separate nonce argument has no
    // effect here.
    const auto back = runTask(account.testDecrypt(a.text, "ignored"));
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.text, "hello");

    // A chosen nonce never meets the stored key.
    const QString nonce = QString::fromLatin1(QByteArray(12, 'n').toBase64());
    const auto chosen = runTask(account.testEncrypt("hello", nonce));
    ASSERT_TRUE(chosen.ok) << chosen.text.toStdString();
    const Json cj = Json::parse(chosen.text.toStdString());
    EXPECT_EQ(cj["nonce"], nonce.toStdString());
    // Encrypting directly with the stored key and the same nonce gives the comparison value. A
    // different cipher text shows that the tool used another key, which is also why decrypting
    // with the stored key fails next.
    EXPECT_NE(qs(cj["cipher"].get<std::string>()), qs(E2eeCrypto::encryptText(key, "hello", QByteArray(12, 'n'))["cipher"].get<std::string>()));
    EXPECT_FALSE(runTask(account.testDecrypt(chosen.text, "")).ok);

    struct Case { const char* input; const char* nonce; const char* error; };
    // The first nonce is not base64 at all. The second is well formed but its 12 characters with
    // one padding sign stand for 8 bytes, not the required 12.
    const Case refusals[] = {
        {"x", "!!!!", "Invalid nonce format. Must be valid base64."},
        {"x", "AAAAAAAAAAA=", "Nonce must be 12 bytes (16 chars in base64)"},
        {"", "", "Input Content"},
    };
    for (const Case& c : refusals) EXPECT_EQ(runTask(account.testEncrypt(c.input, c.nonce)).text, c.error) << c.nonce;

    const Json payload = Json::parse(a.text.toStdString());
    const QString bare = qs(payload["cipher"].get<std::string>());
    const QString bareNonce = qs(payload["nonce"].get<std::string>());
    // The cipher text can also be given by itself, provided its nonce is passed beside it.
    EXPECT_EQ(runTask(account.testDecrypt(bare, bareNonce)).text, "hello");
    EXPECT_EQ(runTask(account.testDecrypt(bare, "")).text, QString::fromUtf8("Please enter the nonce or paste the whole JSON that holds it"));
    Json other = payload;
    // A foreign algorithm name is refused although the cipher text is intact, while a payload with
    // no name at all is still decrypted.
    other["alg"] = "aes-256-gcm";
    EXPECT_EQ(runTask(account.testDecrypt(qs(other.dump()), "")).text, "Unsupported algorithm: aes-256-gcm");
    Json noAlg = payload;
    noAlg.erase("alg");
    EXPECT_EQ(runTask(account.testDecrypt(qs(noAlg.dump()), "")).text, "hello");
    // This nonce has the right length but is not the one used for encrypting, so it passes the
    // format check and fails in decryption itself.
    EXPECT_EQ(runTask(account.testDecrypt(bare, QString::fromLatin1(QByteArray(12, 'z').toBase64()))).text,
              "Decryption failed. Please check the encrypted content and your E2EE password.");
}
