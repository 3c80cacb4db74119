#pragma once
// The one road to a language model: the records of a call and the abstract service that
// every wire dialect (and the agent loop) implements.
//
// Streams. `createChatCompletionStream` returns an `AIChatStream`, a QCoro::AsyncGenerator of
// `AIStreamEvent`s. It is lazy (nothing is sent before the first `co_await stream.begin()`,
// except where a dialect says otherwise), admits one listener (it is move-only) and never
// throws: a failure arrives as an event whose `isError()` is true, and the stream may go on
// after it. The end of the generator is the close of the stream. Typical consumer:
//
//     AIChatStream stream = service->createChatCompletionStream(request);
//     QCORO_FOREACH(const AIStreamEvent& ev, stream) {
//         if (ev.isError()) { /* ev.error */ continue; }
//         reply += ev.chunk.content;
//         if (ev.chunk.isDone) { /* end marker of the dialect */ }
//     }
//
// Dropping the generator before its end cancels the request under way (a Coze stream, which
// starts at once, runs to its end by itself).
//
// Lifetime. Services are owned through std::shared_ptr by whoever asked the factory; calls
// under way keep what they need alive themselves, so a service may be disposed of or
// destroyed while a stream is still being read (the request is then cut off).
#include "core/common/Json.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>
#include <QObject>
#include <coroutine>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

enum class AIMessageRole { system, user, assistant };
// "AIMessageRole.user"
QString aiMessageRoleText(AIMessageRole role);

enum class AIApiSpec { openai, gemini, claude, coze };
// "AIApiSpec.claude"
QString aiApiSpecText(AIApiSpec spec);
// Reads the `apiSpec` text of an account: "gemini", "claude", "coze" (any case); anything
// else, the empty text included, is `openai`.
AIApiSpec aiApiSpecFromText(const QString& text);

struct AIMessage {
    AIMessageRole role = AIMessageRole::user;
    QString content;
    std::optional<QStringList> imageUrls; // data URLs or web addresses

    // {"role", "content", optional "imageUrls"}; "system"/"user" name those roles, anything
    // else (or nothing) is the assistant. Throws KivelError when "content" is missing or not
    // a text, or an element of "imageUrls" is not a text.
    static AIMessage fromMap(const Json& map);
    bool hasImages() const { return imageUrls && !imageUrls->isEmpty(); }
};

struct AIChatRequest {
    QString model;
    std::vector<AIMessage> messages;
    std::optional<double> temperature;
    std::optional<Json> extraParams; // an object; each dialect reads only the keys it knows
};

struct AIChatResponse {
    QString content;
};

struct AIStreamChatResponse {
    QString content;
    bool isDone = false;
};

// One event of a streamed reply: a chunk, or a failure reported in-band.
struct AIStreamEvent {
    AIStreamChatResponse chunk;
    std::optional<QString> error;

    bool isError() const { return error.has_value(); }
    static AIStreamEvent data(QString content, bool isDone = false)
    {
        return AIStreamEvent{AIStreamChatResponse{std::move(content), isDone}, std::nullopt};
    }
    static AIStreamEvent failure(QString message)
    {
        return AIStreamEvent{AIStreamChatResponse{}, std::move(message)};
    }
};

using AIChatStream = QCoro::AsyncGenerator<AIStreamEvent>;

// Paces a generator that yields many events without waiting in between (one read of a stream
// can hold thousands). A yield resumes the consumer, and the consumer's next step resumes the
// generator, each from inside the other: unless the compiler turns those calls into jumps,
// every event is a few stack frames more. Every kEventsPerTurn events the generator waits for
// the next turn of the event loop instead, which resumes it on an empty stack:
//
//     AIStreamPacer pacer;
//     for (auto& ev : events) { co_await pacer.step(); co_yield std::move(ev); }
class AIStreamPacer {
public:
    static constexpr int kEventsPerTurn = 64;
    AIStreamPacer();
    ~AIStreamPacer();
    AIStreamPacer(const AIStreamPacer&) = delete;
    AIStreamPacer& operator=(const AIStreamPacer&) = delete;

    auto step()
    {
        struct Awaiter {
            AIStreamPacer* pacer;
            bool await_ready() const noexcept { return ++pacer->count_ % kEventsPerTurn != 0; }
            void await_suspend(std::coroutine_handle<> h) { pacer->resumeNextTurn(h); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    void resumeNextTurn(std::coroutine_handle<> h);
    int count_ = 0;
    // The queued resumption dies with it, so a generator dropped while it waits is not resumed.
    std::unique_ptr<QObject> context_;
};

// A stream whose only event is `message` (a request that failed before it was sent).
AIChatStream aiErrorStream(QString message);

class AIService {
public:
    virtual ~AIService() = default;

    // The whole reply. Throws KivelError; a provider or transport failure's text carries the
    // HTTP status and the provider's reply body.
    virtual QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) = 0;
    // Returns at once; see the stream contract above.
    virtual AIChatStream createChatCompletionStream(AIChatRequest request) = 0;
    // Options: "size" ("1024x1024", "1792x1024", "1024x1792"), "model". Gives {"url"} or
    // {"base64", "mime"}. Only the OpenAI-compatible dialect draws pictures.
    virtual QCoro::Task<Json> createImage(QString prompt, Json options) = 0;
    virtual QCoro::Task<QStringList> getModelList() = 0;
    // Releases the HTTP client; the service is not used afterwards.
    virtual void dispose() = 0;

    // The account's own reply cap (its `maxTokens`), sent when a call sets no "max_tokens".
    void setAccountMaxTokens(std::optional<long long> cap) { accountMaxTokens_ = cap; }
    const std::optional<long long>& accountMaxTokens() const { return accountMaxTokens_; }
    // `request` with the account's cap as its "max_tokens" when the caller set none.
    AIChatRequest withReplyCap(AIChatRequest request) const;

private:
    std::optional<long long> accountMaxTokens_;
};
