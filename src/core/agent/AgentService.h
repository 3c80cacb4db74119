#pragma once
// Agent mode: an AIService that runs the model/tool-call loop itself. Each call sends the
// conversation with the tools' descriptions, runs every tool the model asks for, hands the
// results back and repeats until the model answers with text, for at most kMaxRounds rounds.
// Tools whose names repeat (a built-in and an MCP tool, two MCP servers) reach the model once:
// the first one wins and the others are dropped with a log line. Names are sanitised for the
// providers and mapped back when a call comes in.
//
// Every call is independent; the service keeps no history. The request's model and
// temperature are not used: the provider's model is (CustomProviderFactory).
#include "core/agent/AgentProvider.h"
#include "core/agent/AgentTool.h"
#include "core/ai/AIService.h"

#include <memory>

class McpServerService;

class AgentService : public AIService {
public:
    static constexpr int kMaxRounds = 20;
    // What one tool result may hand the model back (UTF-16 units of its JSON text).
    static constexpr int kMaxToolResultChars = 20000;

    // An agent without tools (summaries in agent mode). Throws KivelError when the provider
    // cannot be made (a base address that does not parse, a Coze account).
    static std::shared_ptr<AgentService> fromConfig(const ApiConfig& config);
    // With `tools`, then, when `mcp` is given, the tools of its active servers whose names are
    // not taken yet; a failure of the MCP listing is logged and leaves the list as it is.
    static QCoro::Task<std::shared_ptr<AgentService>> fromConfigWithChat(ApiConfig config, AgentToolList tools,
                                                                         std::shared_ptr<McpServerService> mcp = nullptr);

    AgentService(AgentProvider provider, AgentToolList tools, QString providerKind);

    QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest request) override;
    // Text as it arrives (tool rounds in between send nothing), then one empty chunk with
    // isDone; a failure is one error event and the end.
    AIChatStream createChatCompletionStream(AIChatRequest request) override;
    QCoro::Task<Json> createImage(QString prompt, Json options) override;
    QCoro::Task<QStringList> getModelList() override;
    void dispose() override {}

    const AgentToolList& tools() const { return tools_; }
    const AgentProvider& provider() const { return provider_; }

    // The tool list with repeated names dropped (first wins), each drop logged.
    static AgentToolList withoutDuplicates(AgentToolList tools);

    // What the calls under way share with the service (they may outlive it).
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    AgentProvider provider_;
    AgentToolList tools_;
    QString providerKind_;
};
