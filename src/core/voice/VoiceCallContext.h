#pragma once
// The messages a voice call sends with every turn: the chat's prompts, the role and persona,
// the chat's enabled long-term memories, the call's own exchange and the role's knowledge
// books. A smaller assembly than the chat screen's: no injected prompts, notebook, full-text
// memory, event books, regex rules or stored history; the history is the call's exchange.
//
// Result: system blocks, then the exchange entries that fit the character budget (newest
// kept first), then at most one knowledge block. The newest entry, the utterance being
// answered, always goes out, outside the budget.
#include "core/ai/ApiConfig.h"
#include "core/chat/ChatEngineServices.h"
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class StorageService;

class VoiceCallContext {
public:
    VoiceCallContext(Json chatRecord, ApiConfig api);

    // The global generation settings (history count, budget, temperature); what cannot be
    // read keeps its start value.
    void loadChatConfigs(const StorageService& storage);
    // The role's knowledge books, threshold and recall count, and the embeddings client.
    void initializeKnowledgeSettings(ChatEmbeddingsFactory& embeddings);
    void setEmbeddings(std::shared_ptr<ChatEmbeddings> embeddings) { embeddings_ = std::move(embeddings); }

    // The messages of one request. The exchange's texts are cleaned of think blocks and
    // chain-of-thought details in place. Throws when the prompts or memories cannot be read;
    // the knowledge step never throws.
    QCoro::Task<Json> build(Json& exchange, StorageService& storage) const;

    int historyCount() const { return historyCount_; }
    int maxTokens() const { return maxTokens_; }
    std::optional<double> temperature() const
    {
        return enableTemperature_ ? std::optional<double>(temperature_) : std::nullopt;
    }
    const QStringList& knowledgeBooks() const { return knowledgeBooks_; }
    double similarityThreshold() const { return similarityThreshold_; }
    int maxRecallCount() const { return maxRecallCount_; }
    bool hasEmbeddings() const { return embeddings_ != nullptr; }

    // "yyyy/MM/dd HH:mm" in English, "yyyy年MM月dd日HH点" in Chinese, of now.
    static QString formattedNow();

private:
    QCoro::Task<std::optional<QString>> knowledgeBlock(QString query, StorageService& storage) const;

    Json record_;
    ApiConfig api_;
    QStringList knowledgeBooks_;
    double similarityThreshold_ = 0.5;
    int maxRecallCount_ = 5;
    std::shared_ptr<ChatEmbeddings> embeddings_;
    int historyCount_ = 10;
    int maxTokens_ = 10000;
    bool enableTemperature_ = false;
    double temperature_ = 0.0;
};
