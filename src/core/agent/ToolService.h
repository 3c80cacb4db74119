#pragma once
#include "core/agent/AgentTool.h"
#include "core/store/DbService.h"

#include <QString>
#include <memory>

class PersistentMemoryService;

// The built-in tools of agent mode. One per process (`instance`). Descriptions follow the UI
// language when a list is built, result texts when a tool runs. Every handler answers a
// result map ending in "success" and never throws.
class ToolService {
public:
    static ToolService& instance();

    // calculator, scrape_webpage, read_calendar_events, add_calendar_event, list_calendars
    AgentToolList getBasicTools();
    // The basic tools, query_chat_messages, the four notebooks and, when the photo-search key
    // is set, search_unsplash_images.
    AgentToolList getChatBasicTools(const QString& chatId);
    AgentTool createFullTextSearchTool(const QString& chatId);
    // Whether the chat's full-text index holds rows; false on any failure.
    bool isFullTextSearchAvailable(const QString& chatId);

    AgentTool createCalculatorTool();
    AgentTool createWebScrapingTool();
    AgentTool createCalendarReadTool();
    AgentTool createCalendarWriteTool();
    AgentTool createListCalendarsTool();
    AgentTool createDatabaseQueryTool(const QString& chatId);
    AgentTool createCharacterNotebookTool(const QString& chatId);
    AgentTool createSceneNotebookTool(const QString& chatId);
    AgentTool createItemNotebookTool(const QString& chatId);
    AgentTool createCustomNotebookTool(const QString& chatId);
    AgentTool createUnsplashSearchTool(const QString& accessKey);

    // What scrape_webpage hands the model at most of a page's Markdown (UTF-16 units).
    static constexpr int kMaxPageContent = 50000;
    // The photo search service's API address; tests point it at a local server.
    static void setUnsplashBaseUrl(const QString& base);

    static void resetForTests();

private:
    ToolService() = default;
    PersistentMemoryService& index();
    Json notebookFixed(const QString& chatId, const QString& category, const Json& args);
    Json notebookCustom(const QString& chatId, const Json& args);

    DbService db_;
    std::shared_ptr<PersistentMemoryService> index_;
};
