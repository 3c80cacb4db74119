#include "core/chat/ChatEngineServices.h"

#include "core/ai/AIServiceFactory.h"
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

QCoro::Task<std::shared_ptr<AIService>> ChatAIFactory::createAgentChatService(ApiConfig config)
{
    // The agent subsystem registers how an agent service is made; without it a chat in agent
    // mode talks to the plain chat model.
    try {
        auto agent = AIServiceFactory::createSummaryServiceAsync(config);
        co_return co_await std::move(agent);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Agent service not available, using the chat model:" << errorText(e);
    }
    co_return AIServiceFactory::createChatService(config);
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
