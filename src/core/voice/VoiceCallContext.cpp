/*
 * Assembles the message list for one turn of a voice call from the chat record, the global prompts
 * and the running exchange. The two setup methods fill in the limits, knowledge books and
 * embeddings client that build() reads, so they run before it; without them it works with the
 * start values. build() gathers the system blocks, charges them to a character budget, fits the
 * newest exchange entries into what is left and then waits for knowledgeBlock(), its one
 * asynchronous step. The caller owns the exchange and finds its texts cleaned afterwards.
 */
#include "core/voice/VoiceCallContext.h"

#include "core/chat/ChatContextBuilder.h"
#include "core/chat/CotFilter.h"
#include "core/chat/CustomPrompts.h"
#include "core/chat/PromptTemplates.h"
#include "core/chat/ThinkTagFilter.h"
#include "core/common/Clock.h"
#include "core/l10n/Tx.h"
#include "core/common/KeyedRequest.h"
#include "core/memory/EmbeddingIndex.h"
#include "core/memory/MemoryService.h"
#include "core/store/StorageService.h"

#include <QLoggingCategory>
#include <algorithm>

Q_LOGGING_CATEGORY(lcVoiceContext, "kivel.voice.context", QtWarningMsg)

namespace {
bool present(const Json& obj, const char* key) { return obj.is_object() && obj.contains(key) && !obj[key].is_null(); }

Json message(const char* role, const QString& content) { return Json{{"role", role}, {"content", ss(content)}}; }

QString text(const Json& obj, const char* key) { return obj.is_object() ? jsonString(obj, key) : QString(); }
} // namespace

VoiceCallContext::VoiceCallContext(Json chatRecord, ApiConfig api) : record_(std::move(chatRecord)), api_(std::move(api)) {}

QString VoiceCallContext::formattedNow() { return ChatContextBuilder::formattedNow(); }

void VoiceCallContext::loadChatConfigs(const StorageService& storage)
{
    try {
        // The values are read in this order and the first failure ends the reading: those already
        // stored stay, the later ones keep their start values.
        historyCount_ = storage.getHistoryCount();
        maxTokens_ = storage.getMaxTokens();
        enableTemperature_ = storage.getEnableTemperature();
        temperature_ = storage.getTemperature();
    } catch (const std::exception& e) {
        qCWarning(lcVoiceContext).noquote() << "Generation settings not read:" << e.what();
    }
}

// Appends to the book list without clearing it, so it is meant for one call per context: a second
// would list each book twice and search it twice.
void VoiceCallContext::initializeKnowledgeSettings(ChatEmbeddingsFactory& embeddings)
{
    const Json role = record_.is_object() ? record_.value("role", Json()) : Json();
    if (!role.is_object()) return;
    if (present(role, "enabled_knowledge_books"))
        for (const QString& piece : jsonString(role, "enabled_knowledge_books").split(QLatin1Char(',')))
            if (!piece.isEmpty()) knowledgeBooks_ << piece;
    if (present(role, "similarity_threshold")) {
        bool ok = false;
        const double v = jsonString(role, "similarity_threshold").toDouble(&ok);
        similarityThreshold_ = ok ? v : 0.5;
    }
    if (present(role, "max_recall_count")) {
        bool ok = false;
        const int v = jsonString(role, "max_recall_count").toInt(&ok);
        maxRecallCount_ = ok ? v : 5;
    }
    const QString model = text(api_, "embeddingModel");
    // Without a model name no client is made here, and unless setEmbeddings() supplies one,
    // build() leaves the knowledge step out even when books are listed.
    if (model.isEmpty()) return;
    const QString separate = text(api_, "embeddingApiUrl");
    const QString main = text(api_, "apiBaseUrl");
    // The account's main key goes only where the account's own requests go.
    const QString key = KeyedRequest::keyFor(separate, text(api_, "embeddingApiKey"), main, text(api_, "apiKey"));
    try {
        embeddings_ = embeddings.create(key, separate.isEmpty() ? main : separate, model);
    } catch (const std::exception& e) {
        qCWarning(lcVoiceContext).noquote() << "No embeddings client:" << e.what();
    }
}

// The exchange is read and changed only before the first suspension, but storage is still used
// after it, so it must outlive the task.
QCoro::Task<Json> VoiceCallContext::build(Json& exchange, StorageService& storage) const
{
    const Json overrides = storage.getCustomPrompts();
    const std::optional<QString> globalPrompt = storage.getSystemPrompt();

    const Json role = record_.value("role", Json());
    const bool hasRole = role.is_object();
    const Json mask = record_.value("mask", Json());
    const bool rolePlay = record_.value("role_play_enabled", Json(false)) == Json(true);
    // The two switches default in opposite ways: role play needs an explicit true, while the time
    // line is dropped only by an explicit false.
    const bool timePrompt = !(record_.contains("enable_time_prompt") && record_["enable_time_prompt"] == Json(false));
    const QString charName = hasRole && !text(role, "name").isEmpty() ? text(role, "name") : tx("Assistant", "助手");
    const QString userName = mask.is_object() && !text(mask, "name").isEmpty() ? text(mask, "name") : tx("User", "用户");
    const PromptVars names{{QStringLiteral("char"), charName}, {QStringLiteral("user"), userName}};
    auto eval = [&](const QString& t, PromptVars vars) {
        vars.append(names);
        return PromptTemplates::evalWithTime(t, vars);
    };
    auto templ = [&](const char* key) { return CustomPrompts::whole(overrides, QString::fromLatin1(key)); };

    QStringList blocks;
    blocks << PromptTemplates::voicePrompt();
    if (timePrompt) {
        const QString now = formattedNow();
        blocks << ((!rolePlay || !hasRole) ? tx("Current time: ", "当前时间: ") + now
                                           : tx("If role card no time set use system time: ", "如果角色设定中没有设定当前时间，请使用系统时间: ") + now);
    }
    // Outside role play the text is not evaluated as a template, so placeholders in it stay as
    // typed; chatPrompt below follows the same rule.
    if (globalPrompt && !globalPrompt->isEmpty()) blocks << (rolePlay ? eval(*globalPrompt, {}) : *globalPrompt);
    if (rolePlay && hasRole) blocks << eval(templ("rolePlaySystem"), {});
    const QString chatPrompt = text(record_, "system_prompt");
    if (!chatPrompt.isEmpty()) blocks << (rolePlay ? eval(chatPrompt, {}) : chatPrompt);
    if (rolePlay && hasRole) {
        if (present(role, "system_prompt")) blocks << eval(text(role, "system_prompt"), {});
        // Personality and example messages hang on the description: without desp they are left out
        // too. An empty desp still counts as present.
        if (present(role, "desp")) {
            blocks << eval(templ("roleSettings"), {{QStringLiteral("settings"), eval(text(role, "desp"), {})}});
            if (!text(role, "personality").isEmpty())
                blocks << eval(templ("personalityPrompt"), {{QStringLiteral("personality"), text(role, "personality")}});
            if (!text(role, "mes_example").isEmpty())
                blocks << eval(templ("messageExamplePrompt"), {{QStringLiteral("message_example"), text(role, "mes_example")}});
        }
    }
    if (record_.value("long_term_memory_enabled", Json(false)) == Json(true)) {
        // Memories the user switched off stay out of every request.
        const QStringList memories = MemoryService().getEnabledMemories(text(record_, "id"));
        if (!memories.isEmpty())
            blocks << eval(templ("memoryPrompt"), {{QStringLiteral("memories"), memories.join(QLatin1Char('\n'))},
                                                   {QStringLiteral("current_time"), formattedNow()}});
    }
    if (rolePlay && mask.is_object() && present(mask, "desp"))
        blocks << eval(templ("maskSettings"), {{QStringLiteral("settings"), eval(text(mask, "desp"), {})}});
    if (rolePlay && hasRole && !text(role, "post_history_instructions").isEmpty())
        blocks << eval(QStringLiteral("{{post_history_instructions}}\n"),
                       {{QStringLiteral("post_history_instructions"), text(role, "post_history_instructions")}});

    // The exchange: at most twice the history count, cleaned in place.
    if (!exchange.is_array()) exchange = Json::array();
    // With a history count of 10 the limit is 20, so for 23 entries first is 3: entries 0 to 2
    // stay in the exchange but are neither cleaned nor sent.
    const size_t limit = size_t(std::max(0, historyCount_)) * 2;
    const size_t first = exchange.size() > limit ? exchange.size() - limit : 0;
    for (size_t i = first; i < exchange.size(); ++i) {
        Json& entry = exchange[i];
        if (entry.is_object() && entry.contains("content") && entry["content"].is_string())
            entry["content"] = ss(CotFilter::filterCotDetails(ThinkTagFilter::filter(qs(entry["content"].get<std::string>()))));
    }

    Json result = Json::array();
    // Counts UTF-16 units, not tokens. System blocks are charged first and are not dropped for the
    // budget, so long prompts shorten the history instead.
    qsizetype used = 0;
    for (const QString& b : blocks) {
        const QString cleaned = ThinkTagFilter::filter(b);
        if (cleaned.trimmed().isEmpty()) continue;
        used += cleaned.size();
        result.push_back(message("system", cleaned));
    }
    // Newest first until the budget is spent; the utterance being answered goes whatever the
    // budget says, or the model would answer the turn before it.
    std::vector<const Json*> kept;
    // Example with a budget of 10000 and 9000 spent on system blocks: entries of 300, 600 and 200,
    // newest first, bring the total to 9300, 9900 and 10100, so the third stays out. The loop
    // breaks there instead of trying older, shorter entries, so apart from blank ones no gap opens
    // in the conversation.
    for (size_t i = exchange.size(); i-- > first;) {
        const Json& entry = exchange[i];
        const QString content = text(entry, "content");
        if (content.trimmed().isEmpty()) continue;
        // The newest entry is exempt from the cut, yet its length is added and leaves less room
        // for older ones.
        const bool newest = i == exchange.size() - 1;
        used += content.size();
        if (used > maxTokens_ && !newest) break;
        kept.push_back(&entry);
    }
    QString query;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        const Json& e = **it;
        result.push_back(Json{{"role", e.value("role", std::string("user"))}, {"content", e["content"]}});
    }
    // kept runs from newest to oldest, so the first user entry found is the latest thing the user
    // said, and that is what the books are searched for.
    for (const Json* e : kept)
        if (text(*e, "role") == QLatin1String("user")) {
            query = text(*e, "content");
            break;
        }
    if (!knowledgeBooks_.isEmpty() && embeddings_ && !kept.empty() && !query.isEmpty()) {
        auto block = knowledgeBlock(query, storage);
        const std::optional<QString> k = co_await std::move(block);
        if (k) result.push_back(message("system", *k));
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> VoiceCallContext::knowledgeBlock(QString query, StorageService& storage) const
{
    try {
        // A share of its own keeps the client alive through the request even if setEmbeddings()
        // replaces it meanwhile.
        std::shared_ptr<ChatEmbeddings> embeddings = embeddings_;
        auto call = embeddings->getEmbeddings(QStringList{query});
        const std::vector<std::vector<float>> vectors = co_await std::move(call);
        if (vectors.empty() || vectors.front().empty()) co_return std::nullopt;
        // The one extra makes up for the rounding: 5 recalls over 2 books give 5 / 2 + 1 = 3 per
        // book, up to 6 hits, which are cut to the best 5 below. build() makes sure there is at
        // least one book, so the division is defined.
        const int perBook = maxRecallCount_ / int(knowledgeBooks_.size()) + 1;
        std::vector<std::pair<double, QString>> hits;
        for (const QString& book : knowledgeBooks_) {
            try {
                // A book that cannot be loaded or searched costs only its own hits; the inner
                // catch lets the others go on.
                const auto index = ChatContextBuilder::knowledgeIndex(storage, book);
                for (const EmbeddingIndex::Hit& h : index->search(vectors.front(), perBook, similarityThreshold_))
                    hits.emplace_back(h.similarity, index->content(h.chunk));
            } catch (const std::exception& e) {
                qCWarning(lcVoiceContext).noquote() << "Knowledge book skipped:" << e.what();
            }
        }
        if (hits.empty()) co_return std::nullopt;
        // Best match first across books; equal scores keep the order of the book list.
        std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        QStringList lines;
        for (size_t i = 0; i < hits.size() && int(i) < maxRecallCount_; ++i) lines << QStringLiteral("- ") + hits[i].second + QStringLiteral("\n");
        co_return tx("Based on the user's question, I found the following related information in the knowledge base, please refer to these information when answering:\n\n",
                     "根据用户的询问，我从知识库中找到了以下相关信息，请在回答时参考这些信息：\n\n")
            + lines.join(QLatin1Char('\n'));
    } catch (const std::exception& e) {
        qCWarning(lcVoiceContext).noquote() << "Knowledge search failed:" << e.what();
    }
    co_return std::nullopt;
}
