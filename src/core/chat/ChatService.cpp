/*
 * Turns one account configuration and a message list into a single chat request, sent either as a
 * whole reply or as a sentence stream. Both entry points create a provider service, pass through
 * buildRequest and dispose of the service afterwards. The whole-reply call reports a failure by
 * throwing, the stream by a last error event. Streamed text goes through a SentenceSplitter, which
 * holds back an unfinished sentence until later text or the end of the stream completes it.
 */
#include "core/chat/ChatService.h"

#include "core/ai/AIServiceFactory.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QRegularExpression>

namespace {
QString sendPrefix()
{
    return tx("Send message error: ", "发送消息出错: ");
}

QString streamPrefix()
{
    return tx("Stream message error: ", "流式请求出错: ");
}

// Throws on a bad configuration; a temperature that is not a number throws only when strict.
AIChatRequest buildRequest(const ApiConfig& config, const Json& messages, const ChatCallOptions& options, bool strictTemperature)
{
    AIChatRequest request;
    request.model = ApiConfigs::text(config, "chatModel");
    if (request.model.trimmed().isEmpty())
        throw KivelError(tx("the configuration names no chat model", "配置中没有指定聊天模型"));
    // A temperature from the caller wins outright: the account's own value is then not even
    // parsed, so a malformed one cannot fail the call.
    if (options.temperature) {
        request.temperature = options.temperature;
    } else if (ApiConfigs::text(config, "enableTemperature") == QLatin1String("true") && config.is_object() && config.contains("temperature")) {
        const QString text = ApiConfigs::text(config, "temperature").trimmed();
        bool ok = false;
        const double t = text.toDouble(&ok);
        if (ok) request.temperature = t;
        else if (strictTemperature)
            throw KivelError(tx("temperature is not a number: ", "温度不是数字: ") + text);
    }
    if (messages.is_array())
        for (const Json& m : messages) request.messages.push_back(AIMessage::fromMap(m));
    Json extra = Json::object();
    bool ok = false;
    const int maxTokens = ApiConfigs::text(config, "maxTokens").trimmed().toInt(&ok);
    // Only a positive whole number counts as the account's limit. With "4096" the request gets
    // 4096; with "", "0" or "4k" it gets the caller's cap, and without a cap the key is left out.
    if (ok && maxTokens > 0) extra["max_tokens"] = maxTokens;
    else if (options.defaultMaxTokens) extra["max_tokens"] = *options.defaultMaxTokens;
    request.extraParams = extra;
    return request;
}
}

QStringList ChatService::SentenceSplitter::feed(const QString& text)
{
    QStringList out;
    if (text.isEmpty()) return out;
    buffer_ += text;
    // The "+" keeps a run such as "?!" in one piece when it arrives together. An ASCII full stop
    // is not in the set, so "Done. Next" stays buffered.
    static const QRegularExpression run(QStringLiteral("[。！？!?]+"));
    qsizetype cut = 0;
    auto it = run.globalMatch(buffer_);
    while (it.hasNext()) {
        const auto m = it.next();
        out << buffer_.mid(cut, m.capturedEnd() - cut);
        cut = m.capturedEnd();
    }
    // The buffer is trimmed only after the loop because the match offsets refer to its uncut text.
    // Feeding "Hi! How" returns "Hi!" and keeps " How".
    if (cut > 0) buffer_ = buffer_.mid(cut);
    return out;
}

std::optional<QString> ChatService::SentenceSplitter::finish()
{
    QString rest;
    // The swap empties the buffer even when the remainder is blank, so a second finish() without
    // new text returns nothing.
    rest.swap(buffer_);
    if (rest.trimmed().isEmpty()) return std::nullopt;
    return rest;
}

QCoro::Task<QString> ChatService::sendMessage(ApiConfig config, Json messages, ChatCallOptions options)
{
    // Declared outside the try so that the handler can dispose of it; it is still null there if
    // the factory itself threw.
    std::shared_ptr<AIService> service;
    try {
        service = AIServiceFactory::createChatService(config);
        AIChatRequest request = buildRequest(config, messages, options, true);
        auto call = service->createChatCompletion(std::move(request));
        const AIChatResponse reply = co_await std::move(call);
        service->dispose();
        co_return reply.content;
    } catch (const std::exception& e) {
        if (service) service->dispose();
        throw KivelError(sendPrefix() + errorText(e));
    }
}

AIChatStream ChatService::sendMessageStream(ApiConfig config, Json messages, ChatCallOptions options)
{
    std::shared_ptr<AIService> service;
    AIChatRequest request;
    // The message is carried out of the handler because C++ forbids co_yield inside a catch block.
    std::optional<QString> setupError;
    try {
        service = AIServiceFactory::createChatService(config);
        request = buildRequest(config, messages, options, false);
        // Dereferencing extraParams relies on buildRequest having set it, which it does even when
        // there is no token limit.
        request.extraParams->operator[]("stream") = true;
    } catch (const std::exception& e) {
        setupError = errorText(e);
    }
    if (setupError) {
        if (service) service->dispose();
        co_yield AIStreamEvent::failure(streamPrefix() + *setupError);
        co_return;
    }
    // The service goes when the stream ends, however it ends (also when it is dropped).
    struct Release {
        std::shared_ptr<AIService> service;
        ~Release() { service->dispose(); }
    } release{service};

    SentenceSplitter splitter;
    // Declared after `release`, so it is destroyed first: the upstream generator is gone before
    // the service is disposed of.
    AIChatStream upstream = service->createChatCompletionStream(std::move(request));
    QCORO_FOREACH(const AIStreamEvent& ev, upstream) {
        // Text still held in the splitter is dropped here; only sentences already completed have
        // reached the caller.
        if (ev.isError()) {
            co_yield AIStreamEvent::failure(streamPrefix() + *ev.error);
            co_return;
        }
        for (const QString& sentence : splitter.feed(ev.chunk.content)) co_yield AIStreamEvent::data(sentence);
        if (ev.chunk.isDone) {
            if (auto rest = splitter.finish()) co_yield AIStreamEvent::data(*rest);
        }
    }
    // A provider that closes without marking the end still said the rest.
    if (auto rest = splitter.finish()) co_yield AIStreamEvent::data(*rest);
}
