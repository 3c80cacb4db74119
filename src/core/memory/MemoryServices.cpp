#include "core/memory/MemoryServices.h"

#include "core/agent/AgentService.h"
#include "core/ai/AIServiceFactory.h"
#include "core/common/KivelError.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/memory/WordSegmenter.h"
#include "core/store/DbService.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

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
            // The dictionaries take a moment to load: off the UI thread, so the window stays
            // responsive; a request meanwhile waits for them inside WordSegmenter::shared().
            auto* watcher = new QFutureWatcher<void>;
            QObject::connect(watcher, &QFutureWatcher<void>::finished, watcher, [watcher] {
                watcher->deleteLater();
                auto indexer = std::dynamic_pointer_cast<PersistentMemoryService>(MessageIndexer::instance());
                if (indexer) indexer->initialize();
            });
            watcher->setFuture(QtConcurrent::run([] {
                try {
                    WordSegmenter::shared();
                } catch (const std::exception& e) {
                    qWarning().noquote() << "MemoryServices: the word segmenter could not load: " + errorText(e);
                }
            }));
        } catch (const std::exception& e) {
            qWarning().noquote() << "MemoryServices: persistent memory pre-start failed: " + errorText(e);
        }
    });
}
