#include "core/chat/ChatEngineServices.h"

#include "core/agent/AgentService.h"
#include "core/ai/AIServiceFactory.h"
#include "core/memory/MemoryService.h"
#include "core/memory/VectorizationService.h"
#include "core/common/KivelError.h"

#include <QDebug>

std::shared_ptr<AIService> ChatAIFactory::createChatService(const ApiConfig& config)
{
    return AIServiceFactory::createChatService(config);
}

std::shared_ptr<AIService> ChatAIFactory::createSummaryService(const ApiConfig& config)
{
    return AIServiceFactory::createSummaryService(config);
}

QCoro::Task<std::shared_ptr<AIService>> ChatAIFactory::createSummaryServiceAsync(ApiConfig config)
{
    co_return co_await AIServiceFactory::createSummaryServiceAsync(std::move(config));
}

QCoro::Task<std::shared_ptr<AIService>> ChatAIFactory::createAgentChatService(ApiConfig config, AgentToolList tools)
{
    // No MCP service is handed over: the chat's tools already hold the MCP tools of the
    // servers it switched on, and only those.
    auto make = AgentService::fromConfigWithChat(std::move(config), std::move(tools), nullptr);
    std::shared_ptr<AgentService> agent = co_await std::move(make);
    co_return agent;
}

QStringList ChatMemoryStore::getEnabledMemories(const QString& chatId)
{
    return MemoryService().getEnabledMemories(chatId);
}

bool ChatMemoryStore::saveMemory(const QString& chatId, const QStringList& texts, bool addTime, int maxMemories)
{
    const Json result = MemoryService().saveMemory(chatId, texts, addTime, maxMemories);
    return result.is_object() && result.value("update", Json()) == Json(true);
}

namespace {
class EndpointEmbeddings : public ChatEmbeddings {
public:
    EndpointEmbeddings(QString key, QString url, QString model)
        : service_(std::move(key), url.isEmpty() ? std::nullopt : std::optional<QString>(url), std::move(model))
    {
    }
    QCoro::Task<std::vector<std::vector<float>>> getEmbeddings(QStringList texts) override
    {
        const VectorizationService service = service_;
        auto call = service.getEmbeddings(std::move(texts));
        co_return co_await std::move(call);
    }

private:
    VectorizationService service_;
};
}

std::shared_ptr<ChatEmbeddings> ChatEmbeddingsFactory::create(const QString& apiKey, const QString& baseUrl, const QString& model)
{
    if (model.isEmpty()) return nullptr;
    return std::make_shared<EndpointEmbeddings>(apiKey, baseUrl, model);
}

QCoro::Task<std::optional<RegenerateChoice>> ChatDialogPresenter::askRegenerate(bool)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ChatDialogPresenter::editMessageText(QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<NewTopicChoice>> ChatDialogPresenter::askNewTopic(bool)
{
    co_return std::nullopt;
}

QCoro::Task<bool> ChatDialogPresenter::confirmBacktrack()
{
    co_return false;
}

QCoro::Task<bool> ChatDialogPresenter::confirmMemorySummary()
{
    co_return false;
}

QCoro::Task<QStringList> ChatPicturePicker::pickImages()
{
    co_return QStringList();
}

QCoro::Task<void> ChatSpeech::speak(QString, ApiConfig, Json, QString)
{
    co_return;
}

QCoro::Task<void> ChatSpeech::stop()
{
    co_return;
}
