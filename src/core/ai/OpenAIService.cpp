#include "core/ai/OpenAIService.h"

#include "core/ai/AIErrorText.h"
#include "core/ai/AIWire.h"
#include "core/ai/SseLineSplitter.h"
#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <simdjson.h>
#include <optional>
#include <string>
#include <QDebug>

namespace {
// A 503 reply is sent again (AIHttpClient::kRetries times at most).
const bool kRetry503 = true;

Json convertMessage(const AIMessage& m)
{
    switch (m.role) {
    case AIMessageRole::system: return Json{{"role", "system"}, {"content", ss(m.content)}};
    case AIMessageRole::assistant: return Json{{"role", "assistant"}, {"content", ss(m.content)}};
    case AIMessageRole::user: break;
    }
    if (!m.hasImages()) return Json{{"role", "user"}, {"content", ss(m.content)}};
    Json parts = Json::array();
    parts.push_back(Json{{"type", "text"}, {"text", ss(m.content)}});
    for (const QString& url : *m.imageUrls)
        parts.push_back(Json{{"type", "image_url"}, {"image_url", Json{{"url", ss(url)}, {"detail", "high"}}}});
    return Json{{"role", "user"}, {"content", parts}};
}

// The value under `key` read as text and then as a number; none when absent or not one.
std::optional<double> realParam(const Json& params, const char* key)
{
    auto it = params.find(key);
    if (it == params.end() || it->is_null() || it->is_object()) return std::nullopt;
    return AIWire::real(Json(ss(jsonToString(*it))));
}

std::optional<long long> integerParam(const Json& params, const char* key)
{
    auto it = params.find(key);
    if (it == params.end() || it->is_null() || it->is_object()) return std::nullopt;
    return AIWire::integer(Json(ss(jsonToString(*it))));
}

void shortenWalk(Json& j)
{
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (it.key() == "url" && it->is_string()) {
                const QString s = qs(it->get<std::string>());
                if (s.startsWith(QLatin1String("data:image/")) && s.size() > 50) {
                    *it = ss(s.left(50) + QStringLiteral("...[truncated]"));
                    continue;
                }
            }
            shortenWalk(*it);
        }
    } else if (j.is_array()) {
        for (auto& e : j) shortenWalk(e);
    }
}

bool isFinishReason(const Json& v)
{
    if (!v.is_string()) return false;
    const std::string s = v.get<std::string>();
    return s == "stop" || s == "length" || s == "tool_calls" || s == "content_filter" || s == "function_call";
}

QString requestFailed(const QString& error)
{
    return tx("API request failed: ", "API请求失败: ") + error;
}

// The reply body of a call, or a KivelError with its status and body.
QCoro::Task<Json> callJson(std::shared_ptr<AIHttpClient> http, AIHttpRequest req)
{
    AIHttpResponse res = co_await http->send(req, kRetry503);
    if (!res.ok()) throw KivelError(http->failureText(req, res));
    // A reply may be as large as its cap: its bytes go once parsed, and the document is handed
    // on, not copied.
    Json body = AIWire::parseWhole(std::move(res.body));
    if (body.is_discarded()) throw KivelError(AIWire::unexpectedReply(tx("not JSON", "不是 JSON")));
    co_return std::move(body);
}

void requireMembers(const Json& obj, std::initializer_list<const char*> names)
{
    if (!obj.is_object()) throw KivelError(AIWire::unexpectedReply(tx("not an object", "不是对象")));
    for (const char* n : names)
        if (!obj.contains(n) || obj[n].is_null())
            throw KivelError(AIWire::unexpectedReply(QStringLiteral("\"%1\"").arg(QLatin1String(n))
                                                     + tx(" is missing", " 缺失")));
}

namespace dom = simdjson::dom;

// A key written twice counts with its last value, as in the ordered record the slow path builds.
bool lastMember(dom::object object, std::string_view key, dom::element& out)
{
    bool found = false;
    for (dom::key_value_pair kv : object) {
        if (kv.key == key) {
            out = kv.value;
            found = true;
        }
    }
    return found;
}

// The event of a well-formed chunk read in place by the SIMD scanner, without building the
// record: a long reply is one chunk per character. None for anything else (not JSON, not an
// object, a first choice that is no object, nesting past the input limit, numbers past 64
// bits), which the ordered parser then reads, with its failure texts.
std::optional<AIStreamEvent> quickChunkEvent(const QByteArray& data)
{
    static thread_local dom::parser parser = [] {
        dom::parser p;
        if (p.allocate(4096, JsonInput::kMaxDepth)) qWarning() << "OpenAIService: no memory for the chunk reader";
        return p;
    }();
    static thread_local std::string buffer;
    if (buffer.capacity() < size_t(data.size()) + simdjson::SIMDJSON_PADDING) buffer.reserve(size_t(data.size()) + simdjson::SIMDJSON_PADDING);
    buffer.assign(data.constData(), size_t(data.size()));
    dom::element doc;
    dom::object chunk;
    if (parser.parse(buffer.data(), buffer.size(), false).get(doc) || doc.get(chunk)) return std::nullopt;
    dom::element error;
    if (lastMember(chunk, "error", error) && error.type() != dom::element_type::NULL_VALUE) return std::nullopt;
    dom::element choices;
    if (!lastMember(chunk, "choices", choices) || choices.type() != dom::element_type::ARRAY) return AIStreamEvent::data(QString());
    dom::element first;
    if (dom::array(choices).at(0).get(first)) return AIStreamEvent::data(QString()); // no choices
    dom::object choice;
    if (first.get(choice)) return std::nullopt;
    QString content;
    dom::element delta;
    dom::element text;
    if (lastMember(choice, "delta", delta) && delta.type() == dom::element_type::OBJECT && lastMember(dom::object(delta), "content", text)
        && text.type() == dom::element_type::STRING) {
        const std::string_view t = text.get_string();
        content = QString::fromUtf8(t.data(), qsizetype(t.size()));
    }
    dom::element reason;
    bool finished = false;
    if (lastMember(choice, "finish_reason", reason) && reason.type() == dom::element_type::STRING) {
        const std::string_view r = reason.get_string();
        finished = r == "stop" || r == "length" || r == "tool_calls" || r == "content_filter" || r == "function_call";
    }
    return AIStreamEvent::data(content, finished);
}

// `providerError`, when given, is set for a chunk that is the provider's report of a failure
// ({"error": {...}}, sent with the status 200 already out); the event is then a failure
// without its text, which the caller words.
AIStreamEvent chunkEvent(const QByteArray& data, JsonInput::StreamEvents& events, bool* providerError = nullptr)
{
    // The scanner refuses a lone half of a surrogate pair, and a half held from the event
    // before must meet this one: both go through the stream's own reader.
    if (!events.holding())
        if (auto quick = quickChunkEvent(data)) return std::move(*quick);
    const Json chunk = events.parse(data);
    if (chunk.is_discarded() || !chunk.is_object())
        return AIStreamEvent::failure(AIWire::unexpectedReply(QString::fromUtf8(data).left(200)));
    if (auto error = chunk.find("error"); error != chunk.end() && !error->is_null()) {
        if (providerError) *providerError = true;
        return AIStreamEvent::failure(AIWire::unexpectedReply(QString::fromUtf8(data).left(200)));
    }
    auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array() || choices->empty()) return AIStreamEvent::data(QString());
    const Json& first = (*choices)[0];
    if (!first.is_object()) return AIStreamEvent::failure(AIWire::unexpectedReply(QString::fromUtf8(data).left(200)));
    QString content;
    auto delta = first.find("delta");
    if (delta != first.end() && delta->is_object()) {
        auto c = delta->find("content");
        if (c != delta->end() && c->is_string()) content = qs(c->get<std::string>());
    }
    auto fr = first.find("finish_reason");
    return AIStreamEvent::data(content, fr != first.end() && isFinishReason(*fr));
}

AIChatStream streamChat(std::shared_ptr<AIHttpClient> http, AIHttpRequest req)
{
    AIHttpResponse failure;
    std::unique_ptr<AIHttpStream> stream = co_await http->openAccepted(req, kRetry503, &failure);
    if (!stream) {
        co_yield AIStreamEvent::failure(http->failureText(req, failure));
        co_return;
    }
    // The lines stay UTF-8 up to the JSON parser: one event of a long reply is one character.
    bool ended = false;     // "[DONE]" or a finish reason came
    bool refused = false;   // the provider reported a failure inside the stream
    JsonInput::StreamEvents events;
    auto handle = [&](const QByteArray& line, std::vector<AIStreamEvent>& out) {
        if (refused || !line.startsWith("data: ")) return;
        if (line.endsWith("[DONE]")) {
            ended = true;
            return;
        }
        const QByteArray data = line.mid(6);
        bool providerError = false;
        AIStreamEvent ev = chunkEvent(data, events, &providerError);
        if (providerError) {
            // Worded as a refusal before the stream would be: the provider's message shows.
            AIHttpResponse said;
            said.status = stream->status();
            said.body = data;
            ev.error = http->failureText(req, said);
            refused = true;
        }
        if (ev.chunk.isDone) ev.chunk.content += events.finish();
        ended |= ev.chunk.isDone;
        out.push_back(std::move(ev));
    };
    AIStreamPacer pacer;
    while (!refused) {
        const std::optional<QList<QByteArray>> lines = co_await stream->readByteLines();
        if (!lines) break;
        std::vector<AIStreamEvent> events;
        for (const QByteArray& line : *lines) handle(line, events);
        for (auto& ev : events) {
            co_await pacer.step();
            co_yield std::move(ev);
        }
    }
    if (refused) co_return; // the stream is dropped with the generator
    if (const QString rest = events.finish(); !rest.isEmpty()) co_yield AIStreamEvent::data(rest);
    const QString cut = http->cutText(req, *stream);
    if (!cut.isEmpty()) co_yield AIStreamEvent::failure(cut);
    else if (!ended)
        co_yield AIStreamEvent::failure(AIErrorText::streamWithoutEndMark());
}
}

OpenAIService::OpenAIService(QString apiKey, QString baseUrl, std::optional<Json> extraParams,
                             std::optional<QString> model)
    : apiKey_(std::move(apiKey)), baseUrl_(std::move(baseUrl)), extraParams_(std::move(extraParams)),
      model_(std::move(model)), http_(AIHttpClient::create({apiKey_}))
{
}

OpenAIService::~OpenAIService() = default;

AIHttpRequest OpenAIService::request(const QByteArray& method, const QString& path, const QByteArray& body) const
{
    AIHttpRequest r;
    r.method = method;
    r.url = QUrl(baseUrl_ + path);
    if (!apiKey_.isEmpty()) r.headers.push_back({"authorization", "Bearer " + apiKey_.toUtf8()});
    if (method != "GET") r.headers.push_back({"content-type", "application/json"});
    r.headers.push_back({"accept", "application/json"});
    r.headers.push_back({"OpenAI-Beta", "assistants=v2"});
    r.body = body;
    return r;
}

Json OpenAIService::buildChatBody(const AIChatRequest& request, bool stream) const
{
    const AIChatRequest req = withReplyCap(request);
    Json messages = Json::array();
    for (const auto& m : req.messages) messages.push_back(convertMessage(m));

    std::optional<double> temperature = req.temperature;
    // The caller's cap (or the account's `maxTokens`); a "max_tokens" of the account's own
    // parameters wins, as its temperature does.
    std::optional<long long> maxTokens;
    if (req.extraParams && req.extraParams->is_object()) maxTokens = integerParam(*req.extraParams, "max_tokens");
    std::optional<double> topP, frequencyPenalty, presencePenalty;
    if (extraParams_ && extraParams_->is_object() && !extraParams_->empty()) {
        const Json& p = *extraParams_;
        if (auto t = realParam(p, "temperature")) temperature = t;
        if (auto m = integerParam(p, "max_tokens")) maxTokens = m;
        topP = realParam(p, "top_p");
        frequencyPenalty = realParam(p, "frequency_penalty");
        presencePenalty = realParam(p, "presence_penalty");
    }
    Json body = Json::object();
    body["model"] = ss(req.model);
    body["messages"] = messages;
    if (frequencyPenalty) body["frequency_penalty"] = *frequencyPenalty;
    if (maxTokens) body["max_tokens"] = *maxTokens;
    if (presencePenalty) body["presence_penalty"] = *presencePenalty;
    body["stream"] = stream;
    if (temperature) body["temperature"] = *temperature;
    if (topP) body["top_p"] = *topP;
    return body;
}

QString OpenAIService::shortenForLog(const QByteArray& body)
{
    Json j = AIWire::parse(body);
    if (j.is_discarded()) return QString::fromUtf8(body);
    shortenWalk(j);
    return qs(j.dump());
}

AIStreamEvent OpenAIService::streamEvent(const QString& data)
{
    JsonInput::StreamEvents events;
    return chunkEvent(data.toUtf8(), events);
}

QString OpenAIService::replyContent(const Json& reply)
{
    // Only what the text needs: servers leave out "created", "model" or "object" now and then.
    requireMembers(reply, {"choices"});
    if (!reply["choices"].is_array()) throw KivelError(AIWire::unexpectedReply(QStringLiteral("\"choices\"")));
    if (reply["choices"].empty()) throw KivelError(AIWire::emptyResponse());
    const Json& first = reply["choices"][0];
    requireMembers(first, {"message"});
    const Json& message = first["message"];
    if (message.is_object() && message.contains("content") && message["content"].is_string())
        return qs(message["content"].get_ref<const std::string&>());
    throw KivelError(AIWire::emptyResponse());
}

QStringList OpenAIService::modelIds(const Json& reply)
{
    requireMembers(reply, {"data"});
    if (!reply["data"].is_array()) throw KivelError(AIWire::unexpectedReply(QStringLiteral("\"data\"")));
    QStringList ids;
    for (const auto& m : reply["data"]) {
        requireMembers(m, {"id"});
        ids << jsonToString(m["id"]);
    }
    return ids;
}

QCoro::Task<AIChatResponse> OpenAIService::createChatCompletion(AIChatRequest request)
{
    auto http = http_;
    try {
        const QByteArray body = AIWire::bytes(buildChatBody(request, false));
        qCDebug(lcAiWire).noquote() << "OpenAI请求参数: " + shortenForLog(body);
        const AIHttpRequest req = this->request("POST", QStringLiteral("/chat/completions"), body);
        const Json reply = co_await callJson(http, req);
        co_return AIChatResponse{replyContent(reply)};
    } catch (const std::exception& e) {
        qWarning().noquote() << http->mask(requestFailed(errorText(e)));
        throw;
    }
}

AIChatStream OpenAIService::createChatCompletionStream(AIChatRequest request)
{
    try {
        const QByteArray body = AIWire::bytes(buildChatBody(request, true));
        qCDebug(lcAiWire).noquote() << "OpenAI流式请求参数: " + shortenForLog(body);
        return streamChat(http_, this->request("POST", QStringLiteral("/chat/completions"), body));
    } catch (const std::exception& e) {
        qWarning().noquote() << http_->mask(requestFailed(errorText(e)));
        return aiErrorStream(errorText(e));
    }
}

QCoro::Task<Json> OpenAIService::createImage(QString prompt, Json options)
{
    auto http = http_;
    try {
        QString size = options.is_object() && options.contains("size")
                           ? jsonToString(options["size"]).toLower() : QStringLiteral("1024x1024");
        if (size != QLatin1String("1024x1792") && size != QLatin1String("1792x1024")) size = QStringLiteral("1024x1024");
        QString model;
        if (options.is_object() && options.contains("model") && !options["model"].is_null())
            model = jsonToString(options["model"]);
        else model = model_.value_or(QStringLiteral("gpt-4o-mini"));
        const Json body{{"prompt", ss(prompt)}, {"model", ss(model)}, {"size", ss(size)}};
        const AIHttpRequest req = this->request("POST", QStringLiteral("/images/generations"), AIWire::bytes(body));
        const Json reply = co_await callJson(http, req);
        requireMembers(reply, {"created", "data"});
        const Json& data = reply["data"];
        if (!data.is_array()) throw KivelError(AIWire::unexpectedReply(QStringLiteral("\"data\"")));
        if (data.empty()) throw KivelError(AIWire::emptyResponse());
        const Json& first = data[0];
        const QString url = jsonString(first, "url");
        if (!url.isEmpty()) co_return Json{{"url", ss(url)}};
        const QString b64 = jsonString(first, "b64_json");
        if (!b64.isEmpty()) co_return Json{{"base64", ss(b64)}, {"mime", "image/png"}};
        throw KivelError(AIWire::missingData());
    } catch (const std::exception& e) {
        qWarning().noquote() << http->mask(requestFailed(errorText(e)));
        throw;
    }
}

QCoro::Task<QStringList> OpenAIService::getModelList()
{
    auto http = http_;
    try {
        AIHttpRequest req = this->request("GET", QStringLiteral("/models"), QByteArray());
        req.maxWholeBytes = AIHttpCaps::kModelListBytes;
        const Json reply = co_await callJson(http, req);
        co_return modelIds(reply);
    } catch (const std::exception& e) {
        qWarning().noquote() << http->mask(tx("Failed to get model list: ", "获取模型列表失败: ") + errorText(e));
        throw;
    }
}

void OpenAIService::dispose()
{
    http_->close(true);
}
