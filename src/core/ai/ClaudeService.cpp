/*
 * Talks to the Messages API for chat, either as one whole reply or as a stream. Both ways build
 * the JSON body from the request, wrap it with the headers and send it through one shared HTTP
 * client. A whole reply is parsed at once and its text blocks joined; a stream is read line by
 * line, each data line becoming one event for the caller. Failures of a whole reply are thrown,
 * while those of a stream arrive as events in it.
 */
#include "core/ai/ClaudeService.h"

#include "core/ai/AIErrorText.h"
#include "core/ai/AIWire.h"
#include "core/ai/ClaudeModels.h"
#include "core/ai/SseLineSplitter.h"
#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"
#include "core/common/TextExcerpt.h"
#include "core/l10n/Tx.h"

#include <QDebug>

namespace {
// A 503 reply is sent again (AIHttpClient::kRetries times at most).
const bool kRetry503 = true;

// Turns a data URI into a base64 image block; any other reference, such as a web link, gives none.
// For "data:image/png;base64,AAAA" the colon is at 4 and the semicolon at 14, so the format is the
// 9 characters "image/png" and the data is "AAAA".
std::optional<Json> pictureBlock(const QString& ref)
{
    if (!ref.startsWith(QLatin1String("data:image/"))) return std::nullopt;
    const QStringList pieces = ref.split(QLatin1Char(','));
    if (pieces.size() != 2) return std::nullopt;
    const QString head = pieces[0];
    const qsizetype colon = head.indexOf(QLatin1Char(':'));
    const qsizetype semi = head.indexOf(QLatin1Char(';'), colon + 1);
    // Without a semicolon the length is -1, which makes mid take the rest of the head.
    const QString format = head.mid(colon + 1, semi < 0 ? -1 : semi - colon - 1);
    QString media = QStringLiteral("image/jpeg");
    if (format.contains(QLatin1String("jpeg")) || format.contains(QLatin1String("jpg"))) media = QStringLiteral("image/jpeg");
    else if (format.contains(QLatin1String("png"))) media = QStringLiteral("image/png");
    else if (format.contains(QLatin1String("gif"))) media = QStringLiteral("image/gif");
    else if (format.contains(QLatin1String("webp"))) media = QStringLiteral("image/webp");
    return Json{{"type", "image"},
                {"source", Json{{"type", "base64"}, {"media_type", ss(media)}, {"data", ss(pieces[1])}}}};
}

// A stream failure, logged as it is handed on.
AIStreamEvent loggedFailure(const QString& text)
{
    qWarning().noquote() << "Claude流式请求失败: " + text;
    return AIStreamEvent::failure(text);
}

// One chunk per event of the Messages API's stream; an "error" event (`providerError` set)
// or a shape the API does not define gives an error event.
AIStreamEvent eventOf(const QString& data, JsonInput::StreamEvents& events, bool* providerError)
{
    const Json ev = events.parse(data);
    if (ev.is_discarded() || !ev.is_object() || !ev.contains("type") || !ev["type"].is_string())
        return AIStreamEvent::failure(AIWire::unexpectedReply(data.left(200)));
    const std::string type = ev["type"].get<std::string>();
    // These events carry no reply text, so they become empty chunks rather than errors.
    if (type == "message_start" || type == "content_block_start" || type == "content_block_stop"
        || type == "message_delta" || type == "ping")
        return AIStreamEvent::data(QString());
    // Text the reader still holds leaves with the final chunk, the one marked as done.
    if (type == "message_stop") return AIStreamEvent::data(events.finish(), true);
    if (type == "content_block_delta") {
        const Json delta = ev.value("delta", Json());
        if (!delta.is_object() || !delta.contains("type"))
            return AIStreamEvent::failure(AIWire::unexpectedReply(data.left(200)));
        if (delta["type"] == "text_delta") return AIStreamEvent::data(jsonString(delta, "text"));
        // Deltas of other types are passed over as empty chunks, so they don't break the stream.
        return AIStreamEvent::data(QString());
    }
    if (type == "error") {
        *providerError = true;
        const Json err = ev.value("error", Json::object());
        return loggedFailure(QStringLiteral("Error(type: %1, message: %2)").arg(jsonString(err, "type"), jsonString(err, "message")));
    }
    return AIStreamEvent::failure(AIWire::unexpectedReply(data.left(200)));
}

// The client and the request are taken by value: the coroutine keeps its own copies, so they
// outlast the call that started it.
AIChatStream streamChat(std::shared_ptr<AIHttpClient> http, AIHttpRequest req)
{
    AIHttpResponse failure;
    std::unique_ptr<AIHttpStream> stream = co_await http->openAccepted(req, kRetry503, &failure);
    if (!stream) {
        co_yield loggedFailure(http->failureText(req, failure));
        co_return;
    }
    AIStreamPacer pacer;
    bool ended = false;         // "message_stop" came
    bool providerError = false; // the API reported a failure inside the stream
    JsonInput::StreamEvents reader;
    while (true) {
        // No value means that there are no more lines. The loop doesn't stop at "message_stop" but
        // reads on to this point.
        const std::optional<QStringList> lines = co_await stream->readLines();
        if (!lines) break;
        std::vector<AIStreamEvent> events;
        for (const QString& line : *lines) {
            // Other SSE lines can be skipped because the event's type is also inside the JSON.
            if (!line.startsWith(QLatin1String("data:"))) continue;
            const QString data = line.mid(5).trimmed();
            if (data.isEmpty()) continue;
            events.push_back(eventOf(data, reader, &providerError));
            // Once set, the flag stays set, even if more events follow the end mark.
            ended |= events.back().chunk.isDone;
        }
        // The whole batch is parsed before its first event goes out; the pacer then steps once
        // before each event.
        for (auto& ev : events) {
            co_await pacer.step();
            co_yield std::move(ev);
        }
    }
    // When the lines run out, held-back text goes out before any closing failure, so the caller
    // gets all that was received.
    if (const QString rest = reader.finish(); !rest.isEmpty()) co_yield AIStreamEvent::data(rest);
    // At most one closing failure is sent. A cut connection comes first; a missing end mark is
    // reported only if the API itself sent no error, which would already have told the caller.
    const QString cut = http->cutText(req, *stream);
    if (!cut.isEmpty()) co_yield AIStreamEvent::failure(cut);
    else if (!ended && !providerError) co_yield loggedFailure(AIErrorText::streamWithoutEndMark());
}
}

// The client gets the member, since the parameter has been moved from by then. This needs apiKey_
// to be declared before http_.
ClaudeService::ClaudeService(QString apiKey, QString baseUrl)
    : apiKey_(std::move(apiKey)), baseUrl_(std::move(baseUrl)), http_(AIHttpClient::create({apiKey_}))
{
}

ClaudeService::~ClaudeService() = default;

// System messages are taken out of the sequence; the last one wins and, unless empty, becomes the
// first turn, with the user role and plain string content. So user "Hi" followed by system "Be
// brief" gives "Be brief", then "Hi".
Json ClaudeService::convertMessages(const std::vector<AIMessage>& messages)
{
    std::optional<QString> systemText;
    Json turns = Json::array();
    for (const AIMessage& m : messages) {
        if (m.role == AIMessageRole::system) {
            systemText = m.content;
            continue;
        }
        Json blocks = Json::array();
        if (!m.content.isEmpty()) blocks.push_back(Json{{"type", "text"}, {"text", ss(m.content)}});
        if (m.imageUrls)
            for (const QString& ref : *m.imageUrls)
                if (auto block = pictureBlock(ref)) blocks.push_back(*block);
        // A message with neither text nor a usable picture would leave an empty content array, so
        // it is dropped.
        if (blocks.empty()) continue;
        turns.push_back(Json{{"role", m.role == AIMessageRole::user ? "user" : "assistant"}, {"content", blocks}});
    }
    if (systemText && !systemText->isEmpty())
        turns.insert(turns.begin(), Json{{"role", "user"}, {"content", ss(*systemText)}});
    return turns;
}

// Of the extra parameters only "max_tokens" is read here, and a value that isn't an integer leaves
// the default of 1024. Temperature is left out of the body when the request has none.
Json ClaudeService::buildBody(const AIChatRequest& request, bool stream)
{
    long long maxTokens = 1024;
    if (request.extraParams && request.extraParams->is_object()) {
        auto it = request.extraParams->find("max_tokens");
        if (it != request.extraParams->end())
            if (auto v = AIWire::integer(*it)) maxTokens = *v;
    }
    Json body = Json::object();
    body["model"] = ss(ClaudeModels::getModel(request.model));
    body["messages"] = convertMessages(request.messages);
    body["max_tokens"] = maxTokens;
    if (request.temperature) body["temperature"] = *request.temperature;
    body["stream"] = stream;
    return body;
}

AIHttpRequest ClaudeService::request(const QByteArray& body) const
{
    AIHttpRequest r;
    r.method = "POST";
    // The path is simply appended, so the base URL must end without a slash: a base ending in
    // "/v1" gives "/v1/messages".
    r.url = QUrl(baseUrl_ + QStringLiteral("/messages"));
    if (!apiKey_.isEmpty()) r.headers.push_back({"x-api-key", apiKey_.toUtf8()});
    r.headers.push_back({"anthropic-version", "2023-06-01"});
    r.headers.push_back({"anthropic-beta", "message-batches-2024-09-24,prompt-caching-2024-07-31,computer-use-2024-10-22"});
    r.headers.push_back({"content-type", "application/json"});
    r.headers.push_back({"accept", "application/json"});
    r.body = body;
    return r;
}

// Converts a single payload with a fresh reader, so nothing carries over from one call to the
// next.
AIStreamEvent ClaudeService::streamEvent(const QString& data)
{
    bool providerError = false;
    JsonInput::StreamEvents events;
    return eventOf(data, events, &providerError);
}

QString ClaudeService::replyText(QByteArray body)
{
    // Taken before the body is moved into the parser, because the error below still quotes from
    // it.
    const QByteArray start = body.left(1024);
    // A reply may be as large as its cap: its bytes go once parsed.
    const Json reply = AIWire::parseWhole(std::move(body));
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("content") || !reply["content"].is_array())
        throw KivelError(AIWire::unexpectedReply(TextExcerpt::cut(start, 200)));
    const Json& content = reply["content"];
    // An empty content array is an error, but an array without text blocks gives an empty string.
    if (content.empty()) throw KivelError(AIWire::emptyResponse());
    QString text;
    for (const auto& block : content)
        if (jsonString(block, "type") == QLatin1String("text")) text += jsonString(block, "text");
    return text;
}

QCoro::Task<AIChatResponse> ClaudeService::createChatCompletion(AIChatRequest request)
{
    // This copy keeps the client alive while the coroutine is suspended, and the catch block uses
    // it too.
    auto http = http_;
    try {
        const AIHttpRequest req = this->request(AIWire::bytes(buildBody(withReplyCap(request), false)));
        AIHttpResponse res = co_await http->send(req, kRetry503);
        if (!res.ok()) throw KivelError(http->failureText(req, res));
        co_return AIChatResponse{replyText(std::move(res.body))};
    } catch (const std::exception& e) {
        // Logged with the client's masking applied, then rethrown unchanged for the caller.
        qWarning().noquote() << http->mask(QStringLiteral("Claude请求失败: ") + errorText(e));
        throw;
    }
}

// Not a coroutine itself: the body is built during the call, and the catch covers that step. An
// error there is handed back as a stream, so callers handle failures in one way.
AIChatStream ClaudeService::createChatCompletionStream(AIChatRequest request)
{
    try {
        return streamChat(http_, this->request(AIWire::bytes(buildBody(withReplyCap(request), true))));
    } catch (const std::exception& e) {
        qWarning().noquote() << http_->mask(QStringLiteral("Claude流式请求失败: ") + errorText(e));
        return aiErrorStream(errorText(e));
    }
}

QCoro::Task<Json> ClaudeService::createImage(QString, Json)
{
    return aiRefusedTask<Json>(AIWire::imagesNotSupported(QStringLiteral("Claude")));
}

QStringList ClaudeService::fixedModels()
{
    return {"claude-3-5-sonnet-latest", "claude-3-7-sonnet-latest", "claude-3-5-sonnet-20241022",
            "claude-3-5-sonnet-20240620", "claude-3-5-haiku-latest", "claude-3-5-haiku-20241022",
            "claude-3-opus-latest", "claude-3-opus-20240229", "claude-3-sonnet-20240229",
            "claude-3-haiku-20240307", "claude-3-7-sonnet-20250219", "claude-sonnet-4-20250514",
            "claude-sonnet-4-latest", "claude-opus-4-20250514"};
}

// Answers from the fixed list without a network request.
QCoro::Task<QStringList> ClaudeService::getModelList()
{
    co_return fixedModels();
}

void ClaudeService::dispose()
{
    // Running calls hold the same client through their copies of the pointer, so closing it
    // reaches them as well.
    http_->close(true);
}
