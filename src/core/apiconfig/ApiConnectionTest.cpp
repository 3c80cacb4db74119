#include "core/apiconfig/ApiConnectionTest.h"

#include "core/ai/AIServiceFactory.h"
#include "core/chat/ChatService.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QElapsedTimer>

namespace {
ApiConfig pick(const Json& form, std::initializer_list<const char*> keys)
{
    ApiConfig c = Json::object();
    for (const char* key : keys) c[key] = ss(jsonString(form, key).trimmed());
    return c;
}

// The probe goes out the way one-off model calls do, but with no cap: its bodies hold the chat
// model, the message and the stream flag, and nothing the account does not set.
QCoro::Task<void> probeWhole(ApiConfig config, Json messages, ApiRequestResult& result)
{
    QElapsedTimer timer;
    timer.start();
    try {
        auto call = ChatService::sendMessage(config, messages, ChatCallOptions::uncapped());
        const QString text = co_await std::move(call);
        result.finish(timer.elapsed(), text.size());
    } catch (const std::exception& e) {
        result.error = errorText(e);
    }
}

QCoro::Task<void> probeStream(ApiConfig config, Json messages, ApiRequestResult& result)
{
    QElapsedTimer timer;
    timer.start();
    QString accumulated;
    qint64 firstChar = 0;
    std::optional<QString> failure;
    {
        auto stream = ChatService::sendMessageStream(config, messages, ChatCallOptions::uncapped());
        QCORO_FOREACH(const AIStreamEvent& ev, stream) {
            if (ev.isError()) {
                failure = *ev.error;
                break;
            }
            if (accumulated.isEmpty() && !ev.chunk.content.isEmpty()) firstChar = timer.elapsed();
            accumulated += ev.chunk.content;
        }
    }
    if (failure) {
        result.error = *failure;
        co_return;
    }
    result.finish(timer.elapsed(), accumulated.size());
    result.firstCharMs = firstChar;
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
