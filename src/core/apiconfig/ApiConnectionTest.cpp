#include "core/apiconfig/ApiConnectionTest.h"

#include "core/ai/AIService.h"
#include "core/ai/AIServiceFactory.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QElapsedTimer>
#include <QRegularExpression>

namespace {
ApiConfig pick(const Json& form, std::initializer_list<const char*> keys)
{
    ApiConfig c = Json::object();
    for (const char* key : keys) c[key] = ss(jsonString(form, key).trimmed());
    return c;
}

// The probe goes out the way one-off model calls do: the chat model, no temperature, a
// 1000-token cap.
AIChatRequest probeRequest(const ApiConfig& config, const Json& messages, bool stream)
{
    AIChatRequest request;
    request.model = ApiConfigs::text(config, "chatModel");
    for (const auto& m : messages) request.messages.push_back(AIMessage::fromMap(m));
    Json extra = {{"max_tokens", 1000}};
    if (stream) extra["stream"] = true;
    request.extraParams = extra;
    return request;
}

// Streamed replies are read in whole sentences: the text up to each run of sentence marks
// is one piece, and the rest only once the reply is marked done. Blank pieces are dropped.
class SentencePieces {
public:
    QStringList feed(const QString& content, bool done)
    {
        buffer_ += content;
        static const QRegularExpression sentence(QStringLiteral("[^。！？!?]*[。！？!?]+"));
        QStringList out;
        qsizetype pos = 0;
        auto it = sentence.globalMatch(buffer_);
        while (it.hasNext()) {
            const auto m = it.next();
            if (m.capturedStart() != pos) break;
            pos = m.capturedEnd();
            if (!m.captured().trimmed().isEmpty()) out << m.captured();
        }
        buffer_ = buffer_.mid(pos);
        if (done) {
            if (!buffer_.trimmed().isEmpty()) out << buffer_;
            buffer_.clear();
        }
        return out;
    }

private:
    QString buffer_;
};

QCoro::Task<void> probeWhole(ApiConfig config, Json messages, ApiRequestResult& result)
{
    QElapsedTimer timer;
    timer.start();
    try {
        auto service = AIServiceFactory::createChatService(config);
        QString text;
        try {
            text = (co_await service->createChatCompletion(probeRequest(config, messages, false))).content;
        } catch (...) {
            service->dispose();
            throw;
        }
        service->dispose();
        result.finish(timer.elapsed(), text.size());
    } catch (const std::exception& e) {
        result.error = tx("Send message error: ", "发送消息出错: ") + errorText(e);
    }
}

QCoro::Task<void> probeStream(ApiConfig config, Json messages, ApiRequestResult& result)
{
    QElapsedTimer timer;
    timer.start();
    std::shared_ptr<AIService> service;
    try {
        service = AIServiceFactory::createChatService(config);
        QString accumulated;
        qint64 firstChar = 0;
        SentencePieces pieces;
        std::optional<QString> failure;
        {
            auto stream = service->createChatCompletionStream(probeRequest(config, messages, true));
            QCORO_FOREACH(const AIStreamEvent& ev, stream) {
                if (ev.isError()) {
                    failure = *ev.error;
                    break; // leaving the loop drops the stream, which cuts the request off
                }
                for (const QString& piece : pieces.feed(ev.chunk.content, ev.chunk.isDone)) {
                    if (accumulated.isEmpty() && !piece.isEmpty()) firstChar = timer.elapsed();
                    accumulated += piece;
                }
            }
        }
        service->dispose();
        if (failure) {
            result.error = tx("Stream message error: ", "流式请求出错: ") + *failure;
            co_return;
        }
        result.finish(timer.elapsed(), accumulated.size());
        result.firstCharMs = firstChar;
    } catch (const std::exception& e) {
        if (service) service->dispose();
        result.error = tx("Stream message error: ", "流式请求出错: ") + errorText(e);
    }
}
}

ApiConfig ApiConnectionTest::probeConfig(const Json& form)
{
    return pick(form, {"apiBaseUrl", "apiKey", "chatModel", "apiSpec"});
}

ApiConfig ApiConnectionTest::modelListConfig(const Json& form)
{
    return pick(form, {"apiBaseUrl", "apiKey", "apiSpec"});
}

QString ApiConnectionTest::probePrompt()
{
    return tx("Please output \"Kivel you truly owned AI friend\" and nothing else:",
              "请输出「Kivel 你真正能拥有的AI知己」，不要输出任何其他内容：");
}

Json ApiConnectionTest::probeMessages(qint64 epochMs)
{
    return Json::array({{{"role", "user"}, {"content", ss(QString::number(epochMs) + QLatin1Char(' ') + probePrompt())}}});
}

QCoro::Task<ApiTestReport> ApiConnectionTest::run(Json form, std::function<QString()> baseUrlField)
{
    ApiTestReport report;
    try {
        const ApiConfig config = probeConfig(form);
        const Json messages = probeMessages(Clock::nowMs());
        co_await probeWhole(config, messages, report.whole);
        co_await probeStream(config, messages, report.stream);
        report.computeVersionHint(baseUrlField ? baseUrlField() : jsonString(form, "apiBaseUrl"));
    } catch (const std::exception& e) {
        throw KivelError(tx("Test process failed: ", "测试过程出错: ") + errorText(e));
    }
    co_return report;
}

QCoro::Task<QStringList> ApiConnectionTest::fetchModelList(Json form)
{
    try {
        co_return co_await AIServiceFactory::getModelList(modelListConfig(form));
    } catch (const std::exception& e) {
        throw KivelError(tx("Failed to get model list: ", "获取模型列表失败: ") + errorText(e));
    }
}

QString ApiConnectionTest::fetchedMessage(qsizetype count)
{
    return tx("Successfully retrieved ", "成功获取 ") + QString::number(count)
        + tx(" models, you can also manually enter model name", " 个模型，亦可手动输入模型名称");
}
