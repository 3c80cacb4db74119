#include "core/apiconfig/ApiConnectionTest.h"

#include "core/ai/CozeService.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "support/FakeHttpServer.h"
#include "support/RedirectTrap.h"
#include "support/StreamBursts.h"
#include "support/TaskRunner.h"

#include <gtest/gtest.h>
#include <optional>

namespace {
std::string delta(const std::string& text, bool finish = false)
{
    Json chunk = {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}};
    if (finish) chunk["choices"][0]["finish_reason"] = "stop";
    return chunk.dump();
}

bool isStream(const RecordedRequest& r)
{
    const Json body = Json::parse(r.body, nullptr, false);
    return body.is_object() && body.value("stream", false);
}

// An OpenAI-compatible account on the fake server: whole replies answer `whole`, streamed
// ones the given events.
void serveChat(FakeHttpServer& server, const std::string& whole, std::vector<std::string> events,
               int wholeStatus = 200, int streamStatus = 200)
{
    server.on("POST", "/v1/chat/completions", [=](const RecordedRequest& r) {
        if (isStream(r)) {
            FakeResponse sse = FakeHttpServer::sse(events, 5);
            sse.status = streamStatus;
            if (streamStatus != 200) {
                sse.chunks.clear();
                sse.contentType = "application/json";
                sse.body = R"({"error":{"message":"stream refused"}})";
            }
            return sse;
        }
        FakeResponse resp;
        resp.status = wholeStatus;
        resp.body = wholeStatus == 200
            ? Json({{"id", "c1"}, {"object", "chat.completion"}, {"created", 1}, {"model", "probe-model"},
                    {"choices", Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", whole}}},
                                              {"finish_reason", "stop"}}})}}).dump()
            : R"({"error":{"message":"bad key"}})";
        resp.delayMs = 20;
        return resp;
    });
}

Json formFor(const FakeHttpServer& server, const QString& suffix = "/v1")
{
    return {{"apiBaseUrl", ss("  " + server.baseUrl() + suffix + " ")}, {"apiKey", " sk-test-key-123456 "},
            {"chatModel", " probe-model "}, {"apiSpec", "openai"}, {"temperature", "1.5"},
            {"enableTemperature", "true"}, {"chatModelParams", "top_p=0.5"}, {"apiSystemPrompt", "sys"}};
}
}

TEST(ApiConnectionTest, ProbeConfigsCarryOnlyTheirTrimmedKeys)
{
    const Json form = {{"apiBaseUrl", " u "}, {"apiKey", " k"}, {"chatModel", "m "}, {"apiSpec", ""},
                       {"temperature", "0.7"}, {"regexSettings", "[]"}};
    EXPECT_EQ(ApiConnectionTest::probeConfig(form),
              Json::parse(R"({"apiBaseUrl":"u","apiKey":"k","chatModel":"m","apiSpec":""})"));
    EXPECT_EQ(ApiConnectionTest::modelListConfig(form), Json::parse(R"({"apiBaseUrl":"u","apiKey":"k","apiSpec":""})"));
    EXPECT_EQ(ApiConnectionTest::probeMessages(42)[0]["content"],
              "42 Please output \"Kivel you truly owned AI friend\" and nothing else:");
}

TEST(ApiConnectionTest, BothRequestsSucceedAndAreTimed)
{
    Clock::setNow([] { return QDateTime::fromMSecsSinceEpoch(1700000000000); });
    FakeHttpServer server;
    serveChat(server, "Kivel you truly owned AI friend", {delta("Kivel you "), delta("truly owned! AI "), delta("friend", true), "[DONE]"});
    const ApiTestReport report = runTask(ApiConnectionTest::run(formFor(server)));

    EXPECT_TRUE(report.whole.success) << report.whole.error.toStdString();
    EXPECT_EQ(report.whole.contentLength, 31);
    EXPECT_GE(report.whole.totalMs, 20);
    EXPECT_EQ(report.whole.timePerChar, QString::number(double(report.whole.totalMs) / 31, 'f', 2));
    EXPECT_TRUE(report.stream.success) << report.stream.error.toStdString();
    EXPECT_EQ(report.stream.contentLength, 32);
    EXPECT_GT(report.stream.firstCharMs, 0);
    EXPECT_LE(report.stream.firstCharMs, report.stream.totalMs);
    EXPECT_FALSE(report.versionHint);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(isStream(requests[0])) << "whole reply first";
    EXPECT_TRUE(isStream(requests[1]));
    for (const auto& r : requests) {
        const Json body = Json::parse(r.body);
        EXPECT_EQ(body["model"], "probe-model");
        // Exactly these members: no temperature, no parameter string, no cap of one-off calls.
        std::vector<std::string> keys;
        for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "stream"})) << body.dump();
        ASSERT_EQ(body["messages"].size(), 1u);
        EXPECT_EQ(body["messages"][0]["content"],
                  "1700000000000 Please output \"Kivel you truly owned AI friend\" and nothing else:");
        EXPECT_EQ(r.header("Authorization"), "Bearer sk-test-key-123456");
    }
}

TEST(ApiConnectionTest, EmptyRepliesGiveZeroLengths)
{
    FakeHttpServer server;
    serveChat(server, "", {delta("", true), "[DONE]"});
    const ApiTestReport report = runTask(ApiConnectionTest::run(formFor(server)));
    // An OpenAI-compatible account refuses an empty whole reply; the stream may be empty.
    EXPECT_TRUE(report.stream.success) << report.stream.error.toStdString();
    EXPECT_EQ(report.stream.contentLength, 0);
    EXPECT_EQ(report.stream.firstCharMs, 0);
    EXPECT_EQ(report.stream.timePerChar, "0");
    const QStringList lines = [&] {
        QStringList out;
        for (const auto& l : report.lines()) out << l.text;
        return out;
    }();
    EXPECT_TRUE(lines.contains("First Character Time: 0.0000s"));
    EXPECT_TRUE(lines.contains("Time per Character: 0.0000s"));
}

TEST(ApiConnectionTest, FailuresAreResultsWithTheirPrefixesAndTheHint)
{
    FakeHttpServer server;
    serveChat(server, "", {}, 401, 401);
    struct Case { const char* suffix; bool hint; const char* fixed; };
    const Case cases[] = {{"", true, "/v1"}, {"/", true, "/v1"}, {"/v1/", false, "/v1/v1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        const ApiTestReport report = runTask(ApiConnectionTest::run(formFor(server, c.suffix)));
        EXPECT_FALSE(report.whole.success);
        EXPECT_FALSE(report.stream.success);
        EXPECT_TRUE(report.whole.error.startsWith("Send message error: ")) << report.whole.error.toStdString();
        EXPECT_TRUE(report.stream.error.startsWith("Stream message error: ")) << report.stream.error.toStdString();
        EXPECT_EQ(report.versionHint, c.hint);
        EXPECT_EQ(report.baseUrlWithVersion(), server.baseUrl() + c.fixed);
        EXPECT_FALSE(report.baseUrlWithVersion().contains("//v1"));
    }
}

TEST(ApiConnectionTest, OneFailureGivesNoHintAndTheFieldIsReadAtTheEnd)
{
    FakeHttpServer server;
    serveChat(server, "ok", {delta("ok", true), "[DONE]"}, 500, 200);
    int reads = 0;
    const ApiTestReport report = runTask(ApiConnectionTest::run(formFor(server), [&] {
        ++reads;
        return QString(" http://edited/ ");
    }));
    EXPECT_FALSE(report.whole.success);
    EXPECT_TRUE(report.stream.success);
    EXPECT_FALSE(report.versionHint);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(report.baseUrl, "http://edited");
}

TEST(ApiConnectionTest, ModelListAndItsFailure)
{
    FakeHttpServer server;
    FakeResponse models;
    models.body = R"({"data":[{"id":"m1"},{"id":"m2"}]})";
    server.reply("GET", "/v1/models", models);
    Json form = formFor(server);
    EXPECT_EQ(runTask(ApiConnectionTest::fetchModelList(form)), (QStringList{"m1", "m2"}));
    EXPECT_EQ(ApiConnectionTest::fetchedMessage(2), "Successfully retrieved 2 models, you can also manually enter model name");

    form["apiBaseUrl"] = ss(server.baseUrl() + "/nowhere");
    try {
        runTask(ApiConnectionTest::fetchModelList(form));
        FAIL() << "expected a failure";
    } catch (const KivelError& e) {
        EXPECT_TRUE(e.message().startsWith("Failed to get model list: ")) << e.message().toStdString();
    }
}

// The account's key stays with the address it was given for: a test or a model list redirected
// to another origin reaches it without the key, over http and https alike.
TEST(ApiConnectionTest, ARedirectToAnotherOriginNeverCarriesTheKey)
{
    const QByteArray key = "sk-test-key-123456";
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        std::optional<TrustTestAuthority> trusted;
        if (tls) trusted.emplace();
        const Json answer = {{"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", "Kivel"}}}}})}};
        {
            RedirectTrap trap(tls);
            trap.setReply(RedirectTrap::jsonReply(QByteArray::fromStdString(answer.dump())));
            const Json form = {{"apiBaseUrl", ss(trap.originUrl("/v1"))}, {"apiKey", key.toStdString()},
                               {"chatModel", "probe-model"}, {"apiSpec", "openai"}};
            const ApiTestReport report = runTask(ApiConnectionTest::run(form));
            EXPECT_TRUE(report.whole.success) << report.whole.error.toStdString();
            EXPECT_TRUE(trap.originReceived().contains("Bearer " + key));
            EXPECT_EQ(trap.elsewhereReceived().count("POST /v1/chat/completions"), 2) << "both halves followed the redirect";
            EXPECT_FALSE(trap.elsewhereReceived().contains(key)) << trap.elsewhereReceived().toStdString();
        }
        {
            RedirectTrap trap(tls, 308);
            trap.setReply(RedirectTrap::jsonReply(R"({"data":[{"id":"m1"}]})"));
            const Json form = {{"apiBaseUrl", ss(trap.originUrl("/v1"))}, {"apiKey", key.toStdString()}, {"apiSpec", "openai"}};
            EXPECT_EQ(runTask(ApiConnectionTest::fetchModelList(form)), QStringList{"m1"});
            EXPECT_TRUE(trap.elsewhereReceived().contains("GET /v1/models"));
            EXPECT_FALSE(trap.elsewhereReceived().contains(key)) << trap.elsewhereReceived().toStdString();
        }
    }
}

// The test of a Coze account: its streamed answer comes as many deltas in one read (the reader
// of such a stream once freed itself under a second wake-up and crashed the application a
// moment after "Test API"). Each case runs a few times over: in the plain build that crash
// showed within the first few.
TEST(ApiConnectionTest, ACozeAccountIsTestedWhateverItsStreamSendsInOneRead)
{
    using StreamBursts::After;
    CozeService::setPollIntervalMs(10);
    for (int round = 0; round < 3; ++round) {
        for (const After after : {After::end, After::cut}) {
            for (const int n : {1, 2, 10, 1000}) {
                SCOPED_TRACE(std::to_string(n) + " deltas, then " + StreamBursts::nameOf(after));
                const std::vector<std::string> pieces(size_t(n), "K");
                FakeHttpServer server;
                server.on("POST", "/v3/chat", [&](const RecordedRequest& r) {
                    if (isStream(r)) return StreamBursts::burst(StreamBursts::coze(), pieces, after);
                    return FakeResponse{200, "application/json", R"({"code":0,"data":{"id":"chat1","conversation_id":"conv1"}})"};
                });
                server.reply("GET", "/v3/chat/retrieve", FakeResponse{200, "application/json", R"({"code":0,"data":{"status":"completed"}})"});
                server.reply("GET", "/v3/chat/message/list",
                             FakeResponse{200, "application/json", R"({"code":0,"data":[{"role":"assistant","type":"answer","content":"KK"}]})"});
                const Json form{{"apiBaseUrl", ss(server.url("/v3"))}, {"apiKey", "pat_coze_key_0123456789"}, {"chatModel", "bot-1"},
                                {"apiSpec", "coze"}};
                const ApiTestReport report = runTask(ApiConnectionTest::run(form));
                EXPECT_TRUE(report.whole.success) << report.whole.error.toStdString();
                EXPECT_EQ(report.whole.contentLength, 2);
                EXPECT_EQ(report.stream.success, after == After::end) << report.stream.error.toStdString();
                if (after == After::end) {
                    EXPECT_EQ(report.stream.contentLength, n);
                }
            }
        }
    }
}
