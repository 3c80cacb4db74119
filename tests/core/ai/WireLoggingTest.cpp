// What the user writes to a model stays out of the log unless the wire category is switched on.
#include "AITestSupport.h"
#include "core/ai/AIWire.h"
#include "core/ai/GeminiService.h"
#include "core/ai/OpenAIService.h"

#include <QLoggingCategory>
#include <functional>
#include <gtest/gtest.h>

namespace {
QStringList& captured()
{
    static QStringList c;
    return c;
}
void capture(QtMsgType, const QMessageLogContext&, const QString& text) { captured() << text; }

// Logs of one call with the conversation text `secret`.
QStringList logsOf(const std::function<void(const AIChatRequest&)>& call, const QString& secret)
{
    AIChatRequest r;
    r.model = QStringLiteral("m");
    r.messages = {msg(AIMessageRole::user, secret)};
    captured().clear();
    QtMessageHandler previous = qInstallMessageHandler(capture);
    call(r);
    qInstallMessageHandler(previous);
    return captured();
}

struct Provider {
    const char* name;
    std::function<void(FakeHttpServer&, const AIChatRequest&)> call;
};
}

TEST(WireLogging, RequestBodiesAndRepliesOnlyUnderTheWireCategory)
{
    const Provider providers[] = {
        {"OpenAI whole",
         [](FakeHttpServer& s, const AIChatRequest& r) {
             s.reply("POST", "/v1/chat/completions",
                     FakeResponse{200, "application/json",
                                  R"({"id":"c1","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]})"});
             OpenAIService service(QStringLiteral("k"), s.url("/v1"));
             runTask(service.createChatCompletion(r));
         }},
        {"OpenAI streamed",
         [](FakeHttpServer& s, const AIChatRequest& r) {
             s.reply("POST", "/v1/chat/completions",
                     FakeHttpServer::sse({R"({"choices":[{"index":0,"delta":{"content":"ok"},"finish_reason":"stop"}]})", "[DONE]"}, 5));
             OpenAIService service(QStringLiteral("k"), s.url("/v1"));
             readStream(service.createChatCompletionStream(r));
         }},
        {"Gemini whole",
         [](FakeHttpServer& s, const AIChatRequest& r) {
             s.reply("POST", "/v1beta/models/gemini-2.0-flash:generateContent",
                     FakeResponse{200, "application/json",
                                  R"({"candidates":[{"content":{"role":"model","parts":[{"text":"ok"}]},"finishReason":"STOP"}]})"});
             GeminiService service(QStringLiteral("k"), s.url("/v1beta"), QStringLiteral("gemini-2.0-flash"));
             runTask(service.createChatCompletion(r));
         }},
    };
    for (const Provider& p : providers) {
        SCOPED_TRACE(p.name);
        const QString secret = QStringLiteral("my diary entry %1").arg(QString::fromLatin1(p.name));
        for (bool wireOn : {false, true}) {
            QLoggingCategory::setFilterRules(wireOn ? QStringLiteral("kivel.ai.wire.debug=true") : QString());
            FakeHttpServer server;
            const QStringList logs = logsOf([&](const AIChatRequest& r) { p.call(server, r); }, secret);
            EXPECT_EQ(logs.filter(secret).isEmpty(), !wireOn) << logs.join('\n').toStdString();
        }
    }
    QLoggingCategory::setFilterRules(QString());
    EXPECT_FALSE(lcAiWire().isDebugEnabled()) << "off by default";
}
