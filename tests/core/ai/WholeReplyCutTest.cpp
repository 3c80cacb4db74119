// Every service that makes its HTTP client for one call, against a reply that never ends: an
// accepted one is cut at the whole-reply cap, a refusal at the start that holds its message.
// The cut happens inside the reply's own signals, and the call's coroutine ends there with its
// client: nothing of the reply, the client or its manager may be gone before Qt is done with
// them (the sanitizer build turns such a use into a failure).
#include "AITestSupport.h"
#include "core/agent/AgentService.h"
#include "core/agent/WebPageFetcher.h"
#include "core/ai/AIHttpClient.h"
#include "core/ai/AIServiceFactory.h"
#include "core/apiconfig/ApiConnectionTest.h"
#include "core/livepage/LivePageFetcher.h"
#include "core/livepage/LivePageModelCalls.h"
#include "core/memory/VectorizationService.h"

#include <functional>
#include <gtest/gtest.h>

namespace {
constexpr qint64 kCap = 1024 * 1024;

FakeResponse endless(int status, std::string start) { return FakeHttpServer::endless(status, std::move(start), status == 200 ? 'w' : 'p'); }

AIChatRequest hello()
{
    AIChatRequest r;
    r.model = QStringLiteral("m");
    r.messages = {msg(AIMessageRole::user, QStringLiteral("hi"))};
    return r;
}

ApiConfig account(const char* spec, const FakeHttpServer& server, const char* path)
{
    return ApiConfig{{"apiSpec", spec}, {"apiBaseUrl", ss(server.url(QString::fromLatin1(path)))}, {"apiKey", "sk-cut-test-0123456789"},
                     {"chatModel", "m"}, {"embeddingModel", "e"}};
}

template<typename T>
QString errorOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task), 30000);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no failure>");
}

struct Service {
    const char* name;
    const char* spec;
    const char* path; // of the account's base address
    // The failure the user sees.
    std::function<QString(const ApiConfig&)> run;
};

const Service kServices[] = {
    {"embeddings", "openai", "/v1",
     [](const ApiConfig& c) { return errorOf(VectorizationService::fromConfig(c).getEmbeddings({QStringLiteral("a text")})); }},
    {"model list", "openai", "/v1", [](const ApiConfig& c) { return errorOf(ApiConnectionTest::fetchModelList(c)); }},
    {"connection test", "openai", "/v1",
     [](const ApiConfig& c) {
         const ApiTestReport report = runTask(ApiConnectionTest::run(c), 30000);
         return report.whole.error;
     }},
    {"gemini whole reply", "gemini", "/v1beta",
     [](const ApiConfig& c) { return errorOf(AIServiceFactory::createChatService(c)->createChatCompletion(hello())); }},
    {"gemini summary", "gemini", "/v1beta",
     [](const ApiConfig& c) { return errorOf(AIServiceFactory::createSummaryService(c)->createChatCompletion(hello())); }},
    {"claude one-off call", "claude", "/v1",
     [](const ApiConfig& c) { return errorOf(AIServiceFactory::createChatService(c)->createChatCompletion(hello())); }},
    {"coze one-off call", "coze", "/v3",
     [](const ApiConfig& c) { return errorOf(AIServiceFactory::createChatService(c)->createChatCompletion(hello())); }},
    {"agent mode", "openai", "/v1",
     [](const ApiConfig& c) { return errorOf(AgentService::fromConfig(c)->createChatCompletion(hello())); }},
    {"livepage chat", "openai", "/v1",
     [](const ApiConfig& c) {
         const Json answer = runTask(LivePageModelCalls::aichat(c, Json::array({Json::array({Json{{"role", "user"}, {"content", "hi"}}})})), 30000);
         return qs(answer.value("error", std::string("<no failure>")));
     }},
};

// With the fault in place a few runs a service were enough to crash the program every time.
constexpr int kRuns = 4;
}

TEST(WholeReplyCut, EveryPerCallServiceSurvivesAnEndlessReplyCutAtItsCap)
{
    AIHttpSettings::setWholeBodyBytes(kCap);
    // The connection test's streamed half reads the same endless body, under its own cap.
    AIHttpSettings::setStreamLimits(HttpResponseLimits{64 * 1024, kCap});
    struct Reply {
        const char* what;
        FakeResponse response;
        const char* expected; // part of the failure
    };
    const Reply replies[] = {
        {"accepted", endless(200, "{\"pad\":\""), "The reply is larger than 1 MB"},
        {"refused", endless(400, "{\"error\":{\"message\":\"flood of words\"},\"pad\":\""), "flood of words"},
    };
    for (const Reply& reply : replies) {
        FakeHttpServer server;
        server.reply("POST", "*", reply.response);
        server.reply("GET", "*", reply.response);
        for (const Service& service : kServices) {
            SCOPED_TRACE(std::string(service.name) + ", " + reply.what);
            const ApiConfig config = account(service.spec, server, service.path);
            for (int run = 0; run < kRuns; ++run) {
                const QString failure = service.run(config);
                ASSERT_TRUE(failure.contains(QLatin1String(reply.expected))) << run << ": " << failure.left(300).toStdString();
                // Only the start of a refusal is kept: the message, not the flood.
                ASSERT_LT(failure.size(), 2 * kCap);
            }
        }
    }
}

// The page fetchers cut an endless page inside the reply's signals too, and their calls end
// with the manager that owns the reply.
TEST(WholeReplyCut, ThePageFetchersSurviveAnEndlessPageCutAtTheirCaps)
{
    LivePageFetcher::setMaxBodyBytes(kCap);
    WebPageFetcher::setAddressAllowanceForTests([](const QHostAddress& a) { return a.isLoopback(); });
    struct Fetcher {
        const char* name;
        // What the call says of the page of `status`: its failure, or where it was cut.
        std::function<std::string(const QString& url, int status)> run;
        // The same for an accepted page and a refusal: the page fetch refuses any page past its
        // cap, the web page tool keeps its start.
        const char* expected;
    };
    const Fetcher fetchers[] = {
        {"livepage fetch",
         [](const QString& url, int) {
             const Json answer = runTask(LivePageFetcher::fetch(Json::array({Json{{"url", ss(url)}}}), {QStringLiteral("127.0.0.1")}), 30000);
             return answer.value("error", std::string("<no failure>"));
         },
         "Response too large"},
        {"agent web page",
         [](const QString& url, int status) {
             const WebPageFetcher::Result page = runTask(WebPageFetcher::get(QUrl(url), 30, {}, kCap), 30000);
             if (page.status != status) return "status " + std::to_string(page.status);
             return page.truncated && page.body.size() == kCap ? std::string("cut at the cap") : "whole page of " + std::to_string(page.body.size());
         },
         "cut at the cap"},
    };
    for (const int status : {200, 400}) {
        FakeHttpServer server;
        server.reply("GET", "*", endless(status, "<html>"));
        const QString url = server.url(QStringLiteral("/page"));
        for (const Fetcher& fetcher : fetchers) {
            SCOPED_TRACE(std::string(fetcher.name) + ", status " + std::to_string(status));
            for (int run = 0; run < kRuns; ++run) ASSERT_EQ(fetcher.run(url, status), fetcher.expected) << run;
        }
    }
}
