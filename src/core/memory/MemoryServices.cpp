#include "core/memory/MemoryServices.h"

#include "core/agent/AgentService.h"
#include "core/ai/AIServiceFactory.h"
#include "core/common/KivelError.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/store/DbService.h"

#include <QDebug>
#include <QTimer>

void MemoryServices::registerAll()
{
    MessageIndexer::setInstance(std::make_shared<PersistentMemoryService>());
    AIServiceFactory::setAgentServiceBuilder([](ApiConfig config) -> QCoro::Task<std::shared_ptr<AIService>> {
        co_return AgentService::fromConfig(config);
    });
}

void MemoryServices::prestartIfUsed()
{
    QTimer::singleShot(0, [] {
        try {
            DbService db;
            if (!db.hasAnyPersistentMemoryEnabled()) return;
            auto indexer = std::dynamic_pointer_cast<PersistentMemoryService>(MessageIndexer::instance());
            if (indexer) indexer->initialize();
        } catch (const std::exception& e) {
            qWarning().noquote() << "MemoryServices: persistent memory pre-start failed: " + errorText(e);
        }
    });
}
