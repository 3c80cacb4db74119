#include "core/ai/GeminiService.h"

#include "core/ai/AIErrorText.h"
#include "core/ai/AIWire.h"
#include "core/ai/SseLineSplitter.h"
#include "core/common/KivelError.h"
#include "core/common/TextExcerpt.h"
#include "core/l10n/Tx.h"

#include <QDebug>
#include <QElapsedTimer>

namespace {
// A busy provider (503) is asked again, as for every dialect.
const bool kRetry503 = true;

std::shared_ptr<AIHttpClient> newClient(const QString& key)
{
    // No connection outlives its request: every call gets a client of its own.
    return AIHttpClient::create({key});
}

bool knownFinishReason(const Json& candidate)
{
    auto it = candidate.find("finishReason");
    if (it == candidate.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    const std::string r = it->get<std::string>();
    return r == "STOP" || r == "MAX_TOKENS" || r == "SAFETY" || r == "RECITATION" || r == "OTHER"
           || r == "FINISH_REASON_UNSPECIFIED";
}

std::string finishReason(const Json& candidate)
{
    auto it = candidate.find("finishReason");
    return it != candidate.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The API's error object of a reply, as an error text; empty when there is none.
QString apiErrorOf(const Json& reply)
{
    if (!reply.is_object() || !reply.contains("error")) return QString();
    const Json& err = reply["error"];
    QString message = err.is_object() ? jsonString(err, "message") : jsonToString(err);
    if (message.isEmpty()) message = qs(err.dump());
    return QStringLiteral("Gemini API error: ") + message;
}

// Text parts of the first candidate; `allParts` also takes the text form of other parts.
QString candidateText(const Json& candidate, bool allParts)
{
    // Read in place: a reply's text may be as large as its cap, and a copy of it is as large.
    QString text;
    const auto content = candidate.is_object() ? candidate.find("content") : candidate.end();
    if (content == candidate.end() || !content->is_object()) return text;
    const auto parts = content->find("parts");
    if (parts == content->end() || !parts->is_array()) return text;
    for (const auto& p : *parts) {
        if (p.is_object() && p.contains("text") && p["text"].is_string()) text += qs(p["text"].get_ref<const std::string&>());
        else if (allParts) text += qs(p.dump());
    }
    return text;
}

void logFailure(const char* head, const std::shared_ptr<AIHttpClient>& http, const QString& error)
{
    qWarning().noquote() << http->mask(QString::fromUtf8(head) + error);
}
}

GeminiService::GeminiService(QString apiKey, QString baseUrl, QString model)
    : apiKey_(std::move(apiKey)), baseUrl_(std::move(baseUrl))
{
    const qsizetype slash = model.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        prefix_ = model.left(slash);
        model_ = model.mid(slash + 1);
    } else {
        prefix_ = QStringLiteral("models");
        model_ = model;
    }
    qDebug().noquote() << QStringLiteral("创建Gemini服务，使用模型: ") + model;
    qDebug().noquote() << AIHttpClient::maskSecrets(QStringLiteral("使用自定义API基础URL: ") + baseUrl_, {apiKey_});
}

GeminiService::~GeminiService() = default;

QString GeminiService::truncateForLog(const QString& text)
{
    if (text.size() <= 100) return text;
    return text.left(50) + QStringLiteral("...") + text.right(50);
}

Json GeminiService::safetySettings()
{
    Json list = Json::array();
    for (const char* c : {"HARM_CATEGORY_HARASSMENT", "HARM_CATEGORY_HATE_SPEECH",
                          "HARM_CATEGORY_SEXUALLY_EXPLICIT", "HARM_CATEGORY_DANGEROUS_CONTENT"})
        list.push_back(Json{{"category", c}, {"threshold", "BLOCK_NONE"}});
    return list;
}

Json GeminiService::convertMessages(const std::vector<AIMessage>& messages)
{
    QString systemText;
    for (const auto& m : messages)
        if (m.role == AIMessageRole::system) systemText += m.content + QLatin1Char('\n');
    Json items = Json::array();
    bool systemSpent = systemText.isEmpty();
    for (const auto& m : messages) {
        if (m.role == AIMessageRole::system) continue;
        if (m.role == AIMessageRole::assistant) {
            items.push_back(Json{{"role", "model"}, {"parts", Json::array({Json{{"text", ss(m.content)}}})}});
            continue;
        }
        QString text = m.content;
        if (!systemSpent) {
            text = systemText + QLatin1Char('\n') + m.content;
            systemSpent = true;
        }
        Json parts = Json::array({Json{{"text", ss(text)}}});
        if (m.imageUrls) {
            for (const QString& ref : *m.imageUrls) {
                if (!ref.startsWith(QLatin1String("data:image/"))) continue;
                const QStringList pieces = ref.split(QLatin1Char(','));
                if (pieces.size() != 2) continue;
                const QString head = pieces[0];
                const qsizetype colon = head.indexOf(QLatin1Char(':'));
                const qsizetype semi = head.indexOf(QLatin1Char(';'), colon + 1);
                const QString mime = head.mid(colon + 1, semi < 0 ? -1 : semi - colon - 1);
                const auto decoded = QByteArray::fromBase64Encoding(pieces[1].toLatin1(),
                                                                    QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    throw KivelError(tx("A picture's data is not valid base64", "图片数据不是有效的 base64"));
                parts.push_back(Json{{"inlineData", Json{{"data", decoded.decoded.toBase64().toStdString()},
                                                         {"mimeType", ss(mime)}}}});
            }
        }
        items.push_back(Json{{"role", "user"}, {"parts", parts}});
    }
    return items;
}

Json GeminiService::buildBodyFor(const Wire& wire, const AIChatRequest& request, double defaultTemperature)
{
    Json config = Json::object();
    const Json extra = request.extraParams && request.extraParams->is_object() ? *request.extraParams : Json::object();
    auto integer = [&](const char* key) -> std::optional<long long> {
        auto it = extra.find(key);
        if (it == extra.end() || it->is_null()) return std::nullopt;
        if (!it->is_number_integer() && !it->is_number_unsigned())
            throw KivelError(tx("Generation setting %1 must be an integer", "生成参数 %1 必须是整数")
                                 .arg(QLatin1String(key)));
        return it->get<long long>();
    };
    const auto candidateCount = integer("candidateCount");
    // Gemini's own key, else the cap every dialect takes from its caller.
    auto maxOutputTokens = integer("maxOutputTokens");
    if (!maxOutputTokens)
        if (auto it = extra.find("max_tokens"); it != extra.end() && !it->is_null()) maxOutputTokens = AIWire::integer(*it);
    const auto topK = integer("topK");
    std::optional<double> topP;
    if (auto it = extra.find("topP"); it != extra.end() && !it->is_null()) {
        if (!it->is_number_float())
            throw KivelError(tx("Generation setting topP must be a real number", "生成参数 topP 必须是实数"));
        topP = it->get<double>();
    }
    Json stops = Json::array();
    if (auto it = extra.find("stopSequences"); it != extra.end() && it->is_array())
        for (const auto& s : *it) stops.push_back(s.is_string() ? s : Json(s.dump()));

    if (candidateCount) config["candidateCount"] = *candidateCount;
    if (!stops.empty()) config["stopSequences"] = stops;
    if (maxOutputTokens) config["maxOutputTokens"] = *maxOutputTokens;
    config["temperature"] = request.temperature.value_or(defaultTemperature);
    if (topP) config["topP"] = *topP;
    if (topK) config["topK"] = *topK;

    Json body = Json::object();
    body["model"] = ss(wire.prefix + QLatin1Char('/') + wire.model);
    body["contents"] = convertMessages(request.messages);
    body["safetySettings"] = safetySettings();
    body["generationConfig"] = config;
    return body;
}

Json GeminiService::buildBody(const AIChatRequest& request) const
{
    return buildBodyFor(Wire{apiKey_, baseUrl_, prefix_, model_}, withReplyCap(request), defaultTemperature_);
}

AIHttpRequest GeminiService::request(const Wire& wire, bool stream, const Json& body)
{
    AIHttpRequest r;
    r.method = "POST";
    QString address = wire.baseUrl + QLatin1Char('/') + wire.prefix + QLatin1Char('/') + wire.model
                      + (stream ? QStringLiteral(":streamGenerateContent?alt=sse") : QStringLiteral(":generateContent"));
    r.url = QUrl(address);
    // Sent even when empty; a null value would make Qt drop the header.
    QByteArray key = wire.apiKey.toUtf8();
    if (key.isNull()) key = QByteArray("");
    r.headers.push_back({"x-goog-api-key", key});
    r.headers.push_back({"Content-Type", "application/json"});
    r.headers.push_back({"x-goog-api-client", QByteArray("kivel/") + KIVEL_VERSION});
    r.body = AIWire::bytes(body);
    return r;
}

QCoro::Task<QString> GeminiService::probe(Wire wire)
{
    Json body = Json::object();
    body["model"] = ss(wire.prefix + QLatin1Char('/') + wire.model);
    body["contents"] = Json::array({Json{{"role", "user"}, {"parts", Json::array({Json{{"text", "你好"}}})}}});
    body["safetySettings"] = safetySettings();
    body["generationConfig"] = Json{{"maxOutputTokens", 10}, {"temperature", 0.7}};
    auto http = newClient(wire.apiKey);
    const AIHttpRequest req = request(wire, false, body);
    const AIHttpResponse res = co_await http->send(req, kRetry503);
    QString problem;
    QString text;
    if (!res.ok()) {
        problem = http->failureText(req, res);
    } else {
        const Json reply = AIWire::parse(res.body);
        const Json candidates = reply.is_object() ? reply.value("candidates", Json::array()) : Json();
        if (reply.is_discarded() || !reply.is_object() || !candidates.is_array()) {
            problem = AIWire::unexpectedReply(TextExcerpt::cut(res.body, 200));
        } else if (!candidates.empty()) {
            const std::string reason = finishReason(candidates[0]);
            if (!knownFinishReason(candidates[0])) problem = AIWire::unexpectedReply(qs(reason));
            else if (reason == "SAFETY" || reason == "RECITATION")
                problem = QStringLiteral("Candidate was blocked due to ") + qs(reason);
            else text = candidateText(candidates[0], false);
        } else if (reply.contains("promptFeedback")) {
            problem = QStringLiteral("Response was blocked: ") + qs(reply["promptFeedback"].dump());
        }
    }
    if (!problem.isEmpty()) {
        qWarning().noquote() << http->mask(QStringLiteral("测试请求失败: ") + problem);
        co_return tx("API connection or config problem check api key and network",
                     "API连接或配置有问题，请检查API密钥和网络连接");
    }
    if (!text.isEmpty())
        co_return tx("API normal work but empty content",
                     "API正常工作，但您的特定请求生成了空内容。可能是输入过长或复杂度过高，请尝试简化请求");
    co_return tx("API empty content check api key and config", "API返回空内容，请检查API密钥和配置是否正确");
}

QString GeminiService::replyText(const Json& reply, const QByteArray& body, std::string* reason)
{
    if (reply.is_discarded() || !reply.is_object())
        throw KivelError(AIWire::unexpectedReply(TextExcerpt::cut(body, 200)));
    qCDebug(lcAiWire).noquote() << "Gemini reply structure: " + truncateForLog(qs(reply.dump()));
    static const Json noCandidates = Json::array();
    const auto found = reply.find("candidates");
    const Json& candidates = found == reply.end() ? noCandidates : *found;
    if (!candidates.is_array()) throw KivelError(AIWire::unexpectedReply(QStringLiteral("\"candidates\"")));
    if (candidates.empty()) throw KivelError(AIWire::emptyResponse());
    const Json& first = candidates[0];
    if (!first.is_object() || !knownFinishReason(first))
        throw KivelError(AIWire::unexpectedReply(qs(first.is_object() ? finishReason(first) : first.dump())));
    *reason = finishReason(first);
    qCDebug(lcAiWire).noquote() << "Gemini finish reason: " + qs(*reason) + ", safety ratings: "
                              + truncateForLog(qs(first.value("safetyRatings", Json()).dump()));
    return candidateText(first, true);
}

QCoro::Task<AIChatResponse> GeminiService::whole(Wire wire, Json body)
{
    auto http = newClient(wire.apiKey);
    QElapsedTimer clock;
    clock.start();
    const AIHttpRequest req = request(wire, false, body);
    AIHttpResponse res = co_await http->send(req, kRetry503);
    qDebug().noquote() << QStringLiteral("Gemini reply after %1 ms, status %2").arg(clock.elapsed()).arg(res.status);
    // A body that did not come whole is not parsed at all.
    if (!res.transportError.isEmpty() || res.status == 0) throw KivelError(http->failureText(req, res));
    if (res.status >= 500)
        throw KivelError(http->mask(QStringLiteral("Server Error [%1]: %2").arg(res.status).arg(AIErrorText::bodyShown(res.body))));
    const QByteArray start = res.body.left(1024);
    const AIHttpResponse refused{res.status, res.ok() ? QByteArray() : res.body, res.transportError};
    // A reply may be as large as its cap: its bytes go once parsed.
    const Json reply = AIWire::parseWhole(std::move(res.body));
    if (const QString apiError = apiErrorOf(reply); !apiError.isEmpty()) throw KivelError(http->mask(apiError));
    if (!refused.ok()) throw KivelError(http->failureText(req, refused));
    std::string reason;
    const QString text = replyText(reply, start, &reason);
    if (!text.isEmpty()) co_return AIChatResponse{text};
    if (reason == "SAFETY")
        throw KivelError(tx("Generated content filtered by safety", "生成的内容被安全过滤拦截，请修改请求或尝试减少敏感内容"));
    if (reason == "RECITATION")
        throw KivelError(tx("Generated content detected as recitation", "生成的内容被检测为背诵或大量重复，请尝试使用不同的提示"));
    if (reason == "OTHER")
        throw KivelError(tx("Generated content filtered by other", "生成的内容被其他原因拦截，可能是违反了使用政策"));
    const QString outcome = co_await probe(wire);
    throw KivelError(outcome);
}

QCoro::Task<AIChatResponse> GeminiService::createChatCompletion(AIChatRequest request)
{
    const Wire wire{apiKey_, baseUrl_, prefix_, model_};
    const double temperature = defaultTemperature_;
    try {
        if (request.model != model_ && !request.model.isEmpty())
            qDebug().noquote() << "Gemini: requested model " + request.model + ", using the configured model " + wire.model;
        const Json body = buildBodyFor(wire, withReplyCap(request), temperature);
        qCDebug(lcAiWire).noquote() << "Gemini contents: " + truncateForLog(qs(body["contents"].dump()))
                                  + ", generation config: " + qs(body["generationConfig"].dump());
        AIChatResponse response = co_await whole(wire, body);
        co_return response;
    } catch (const std::exception& e) {
        qWarning().noquote() << AIHttpClient::maskSecrets(QStringLiteral("Gemini请求失败: ") + errorText(e), {wire.apiKey});
        throw;
    }
}

QString GeminiService::readStreamLine(const QString& line, std::vector<AIStreamEvent>& events, bool* finished,
                                      JsonInput::StreamEvents* reader)
{
    if (!line.startsWith(QLatin1String("data: "))) return QString();
    JsonInput::StreamEvents alone;
    const Json reply = (reader ? reader : &alone)->parse(line.mid(6));
    if (reply.is_discarded() || !reply.is_object())
        return AIWire::unexpectedReply(line.mid(6, 200));
    if (const QString apiError = apiErrorOf(reply); !apiError.isEmpty())
        return apiError;
    const Json candidates = reply.value("candidates", Json::array());
    if (!candidates.is_array() || candidates.empty()) {
        if (reply.contains("promptFeedback"))
            return QStringLiteral("Response was blocked: ") + qs(reply["promptFeedback"].dump());
        events.push_back(AIStreamEvent::data(QString()));
        return QString();
    }
    const Json& first = candidates[0];
    const std::string reason = first.is_object() ? finishReason(first) : std::string();
    if (!first.is_object() || !knownFinishReason(first))
        return AIWire::unexpectedReply(qs(reason));
    if (reason == "SAFETY" || reason == "RECITATION")
        return QStringLiteral("Candidate was blocked due to ") + qs(reason);
    if (!reason.empty() && finished) *finished = true;
    events.push_back(AIStreamEvent::data(candidateText(first, false)));
    return QString();
}

AIChatStream GeminiService::streamed(Wire wire, AIChatRequest chat, double defaultTemperature)
{
    auto http = newClient(wire.apiKey);
    AIHttpRequest req;
    QString prepareError;
    try {
        req = request(wire, true, buildBodyFor(wire, chat, defaultTemperature));
    } catch (const std::exception& e) {
        prepareError = errorText(e);
    }
    if (!prepareError.isEmpty()) {
        logFailure("Gemini stream request failed: ", http, prepareError);
        co_yield AIStreamEvent::failure(prepareError);
        co_return;
    }
    AIHttpResponse failure;
    std::unique_ptr<AIHttpStream> stream = co_await http->openAccepted(req, kRetry503, &failure);
    if (!stream) {
        // A refusal's body names Gemini's own error; a transport failure has no body.
        QString text = apiErrorOf(AIWire::parse(failure.body));
        text = text.isEmpty() ? http->failureText(req, failure) : http->mask(text);
        logFailure("Gemini stream request failed: ", http, text);
        co_yield AIStreamEvent::failure(text);
        co_return;
    }
    AIStreamPacer pacer;
    bool finished = false; // a candidate came with its finish reason
    JsonInput::StreamEvents reader;
    while (true) {
        const std::optional<QStringList> lines = co_await stream->readLines();
        if (!lines) break;
        std::vector<AIStreamEvent> events;
        QString fatal;
        for (const QString& line : *lines) {
            fatal = readStreamLine(line, events, &finished, &reader);
            if (!fatal.isEmpty()) break;
        }
        for (auto& ev : events) {
            co_await pacer.step();
            co_yield std::move(ev);
        }
        if (!fatal.isEmpty()) {
            stream->cancel();
            fatal = http->mask(fatal);
            logFailure("Gemini stream request failed: ", http, fatal);
            co_yield AIStreamEvent::failure(fatal);
            co_return;
        }
    }
    if (const QString rest = reader.finish(); !rest.isEmpty()) co_yield AIStreamEvent::data(rest);
    const QString cut = http->cutText(req, *stream);
    if (!cut.isEmpty()) {
        logFailure("Gemini stream request failed: ", http, cut);
        co_yield AIStreamEvent::failure(cut);
        co_return;
    }
    if (!finished) {
        logFailure("Gemini stream request failed: ", http, AIErrorText::streamWithoutEndMark());
        co_yield AIStreamEvent::failure(AIErrorText::streamWithoutEndMark());
        co_return;
    }
    co_yield AIStreamEvent::data(QString(), true);
}

AIChatStream GeminiService::createChatCompletionStream(AIChatRequest request)
{
    return streamed(Wire{apiKey_, baseUrl_, prefix_, model_}, withReplyCap(std::move(request)), defaultTemperature_);
}

QCoro::Task<Json> GeminiService::createImage(QString, Json)
{
    return aiRefusedTask<Json>(AIWire::imagesNotSupported(QStringLiteral("Gemini")));
}

QStringList GeminiService::fixedModels()
{
    return {"gemini-2.0-flash", "gemini-2.0-flash-exp", "gemini-2.0-flash-lite",
            "gemini-2.0-flash-lite-preview-02-05", "gemini-2.5-pro-preview-03-25", "gemini-2.5-pro-exp-03-25",
            "gemini-2.5-pro", "gemini-2.5-flash", "gemini-1.5-pro", "gemini-1.5-pro-exp-0827",
            "gemini-1.5-flash", "gemini-1.5-flash-8b", "gemini-1.0-pro"};
}

QCoro::Task<QStringList> GeminiService::getModelList()
{
    co_return fixedModels();
}

void GeminiService::dispose()
{
    // Nothing outlives a request.
}
