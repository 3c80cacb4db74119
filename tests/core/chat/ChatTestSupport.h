#pragma once
// A loopback OpenAI-compatible model for the chat tests: whole and streamed replies, the
// requests it received, and accounts that point at it.
#include "core/ai/AIService.h"
#include "core/common/Json.h"
#include "support/FakeHttpServer.h"
#include "support/QtPrinters.h"
#include "support/TaskRunner.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QStringList>
#include <vector>

namespace chattest {

inline std::string delta(const std::string& text, bool finish = false)
{
    Json chunk = {{"choices", Json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}};
    if (finish) chunk["choices"][0]["finish_reason"] = "stop";
    return chunk.dump();
}

inline std::string wholeBody(const std::string& content)
{
    return Json({{"id", "c1"}, {"object", "chat.completion"}, {"created", 1}, {"model", "m"},
                 {"choices", Json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}},
                                           {"finish_reason", "stop"}}})}})
        .dump();
}

inline bool isStream(const RecordedRequest& r)
{
    const Json body = Json::parse(r.body, nullptr, false);
    return body.is_object() && body.value("stream", false);
}

// Streamed: one SSE event per piece, the last marked finished, then [DONE].
inline FakeResponse streamed(const std::vector<std::string>& pieces, int delayMs = 0, bool markDone = true)
{
    std::vector<std::string> events;
    for (size_t i = 0; i < pieces.size(); ++i) events.push_back(delta(pieces[i], markDone && i + 1 == pieces.size()));
    if (markDone) events.push_back("[DONE]");
    return FakeHttpServer::sse(events, delayMs);
}

inline FakeResponse whole(const std::string& content)
{
    FakeResponse r;
    r.body = wholeBody(content);
    return r;
}

inline FakeResponse failing(int status, const std::string& message)
{
    FakeResponse r;
    r.status = status;
    r.body = Json({{"error", {{"message", message}}}}).dump();
    return r;
}

inline Json account(const FakeHttpServer& server, const std::string& model = "m1")
{
    return Json{{"id", "api-1"}, {"apiSpec", "openai"}, {"apiBaseUrl", ss(server.baseUrl() + "/v1")},
                {"apiKey", "sk-test-0123456789abcdef"}, {"chatModel", model}};
}

inline QCoro::Task<std::vector<AIStreamEvent>> collect(AIChatStream stream)
{
    std::vector<AIStreamEvent> out;
    QCORO_FOREACH(const AIStreamEvent& ev, stream) { out.push_back(ev); }
    co_return out;
}

// Data pieces as they are, an error as "!" + its text.
inline QStringList describe(const std::vector<AIStreamEvent>& events)
{
    QStringList out;
    for (const auto& ev : events) out << (ev.isError() ? QStringLiteral("!") + *ev.error : ev.chunk.content);
    return out;
}

} // namespace chattest
