#include "core/chat/ChatContextBuilder.h"

#include "core/ai/ApiProvider.h"
#include "core/chat/ChatRecord.h"
#include "core/chat/CotFilter.h"
#include "core/chat/CustomPrompts.h"
#include "core/chat/PromptTemplates.h"
#include "core/prompt/InjectedPrompt.h"
#include "core/chat/ThinkTagFilter.h"
#include "core/chat/ThinkingLog.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/l10n/Tx.h"
#include "core/memory/EmbeddingIndex.h"
#include "core/store/MessageManager.h"
#include "core/store/StorageService.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <map>

namespace {
Json& lastContextStore()
{
    static Json last = Json::array();
    return last;
}

const bool registered = (TestReset::add([] {
                             lastContextStore() = Json::array();
                             EmbeddingIndex::clearCache();
                         }),
                         true);

void log(const QString& line)
{
    ThinkingLog::log(line);
}

QString number(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QString contentOf(const Json& message)
{
    return message.is_object() ? jsonString(message, "content") : QString();
}

Json system(const QString& content)
{
    return Json{{"role", "system"}, {"content", ss(content)}};
}

bool isBlank(const QString& s)
{
    return s.trimmed().isEmpty();
}

// A text key present (any value) in a map.
bool present(const Json& map, const char* key)
{
    return map.is_object() && map.contains(key) && !map[key].is_null();
}

struct Names {
    QString character;
    QString user;
    PromptVars vars() const { return {{QStringLiteral("char"), character}, {QStringLiteral("user"), user}}; }
};

QString fill(const QString& text, const PromptVars& vars)
{
    return PromptTemplates::evalWithTime(text, vars);
}

PromptVars with(const QString& name, const QString& value, const Names& names)
{
    PromptVars v{{name, value}};
    v << names.vars();
    return v;
}

// Persistent-memory block (full-text results of the chat), or none.
std::optional<QString> persistentMemoryBlock(const ChatContextInput& in, const Json& rawHistory, const Json& current,
                                             const QString& query, const Names& names, const Json& overrides)
{
    try {
        if (!in.messageManager) return std::nullopt;
        in.messageManager->setPersistentMemoryEnabled();
        const int limit = ChatRecord(in.record).persistentMemoryContextCount();
        const Json results = in.messageManager->searchPersistentMemory(query, limit);
        if (!results.is_array() || results.empty()) {
            log(tx("Persistent memory search did not find related history conversations", "永久记忆搜索未找到相关历史对话"));
            return std::nullopt;
        }
        log(tx("Found ", "从永久记忆中找到") + QString::number(results.size())
            + tx(" related history conversations from persistent memory", "条相关历史对话"));
        QSet<QString> known;
        const qsizetype n = qsizetype(rawHistory.size());
        const qsizetype keepFrom = std::max<qsizetype>(0, n - std::max(0, in.historyCount));
        for (qsizetype i = keepFrom; i < n; ++i) {
            const QString id = jsonString(rawHistory[size_t(i)], "id");
            if (!id.isEmpty()) known.insert(id);
        }
        const QString currentId = jsonString(current, "id");
        if (!currentId.isEmpty()) known.insert(currentId);
        QStringList lines;
        for (const Json& r : results) {
            if (!r.is_object()) continue;
            if (r.contains("message_id") && !r["message_id"].is_null() && known.contains(jsonToString(r["message_id"]))) continue;
            const QString speaker = jsonString(r, "role") == QLatin1String("user") ? names.user : names.character;
            lines << speaker + QStringLiteral(": ") + ThinkTagFilter::filter(jsonString(r, "content"));
        }
        log(tx("Persistent memory filter: filtered out ", "永久记忆去重：过滤出") + QString::number(lines.size())
            + tx(" unique messages", "条不重复的消息"));
        if (lines.isEmpty()) {
            log(tx("Persistent memory search results are all duplicate messages, skip addition", "永久记忆搜索结果全部为重复消息，跳过添加"));
            return std::nullopt;
        }
        const QString templ = CustomPrompts::whole(overrides, QStringLiteral("persistentMemoryPrompt"));
        return fill(templ, with(QStringLiteral("persistent_memory_content"), lines.join(QLatin1Char('\n')), names));
    } catch (const std::exception& e) {
        log(tx("Persistent memory search failed: ", "永久记忆搜索失败: ") + errorText(e));
        return std::nullopt;
    }
}

struct Knowledge {
    QString text;
};

QCoro::Task<std::optional<Knowledge>> searchKnowledge(const ChatContextInput& in, const Json& rawHistory, QString currentContent,
                                                      Json overrides)
{
    if (in.knowledgeBooks.isEmpty()) {
        log(tx("No knowledge base enabled, skip knowledge base search (please enable knowledge base in role settings)",
               "未启用任何知识库，跳过知识库搜索（请在角色设置中启用知识库）"));
        co_return std::nullopt;
    }
    const QString noService = tx("Vectorization service not initialized, cannot use knowledge base (please check the vector model "
                                 "configuration in the API settings)",
                                 "向量化服务未初始化，无法使用知识库（请检查API设置中的向量模型配置）");
    if (!in.embeddings) {
        log(noService);
        co_return std::nullopt;
    }
    try {
        log(tx("Start knowledge base search...", "正在搜索知识库..."));
        QStringList parts;
        const int recent = ChatRecord(in.record).recentHistoryCount();
        if (recent > 0) {
            for (auto it = rawHistory.rbegin(); it != rawHistory.rend() && parts.size() < recent; ++it) {
                const QString c = contentOf(*it);
                if (!isBlank(c)) parts.prepend(c);
            }
        }
        parts << currentContent;
        const QString query = parts.join(QLatin1Char('\n'));
        log(tx("Knowledge base query text: ", "知识库查询文本: ") + query);
        if (query.isEmpty()) {
            log(tx("User message is empty, cannot perform knowledge base search", "用户消息为空，无法进行知识库搜索"));
            co_return std::nullopt;
        }
        auto embeddings = in.embeddings;
        auto call = embeddings->getEmbeddings(QStringList{query});
        const std::vector<std::vector<float>> vectors = co_await std::move(call);
        if (vectors.empty() || vectors.front().empty()) {
            log(noService);
            co_return std::nullopt;
        }
        log(tx("Successfully converted the question to a vector, starting to search for related information in the knowledge base...",
               "已成功将问题转换为向量，开始在知识库中搜索相关信息..."));
        const int perBook = in.maxRecallCount / int(in.knowledgeBooks.size()) + 1;
        const QString threshold = number(in.similarityThreshold);
        std::vector<Json> results;
        for (const QString& book : in.knowledgeBooks) {
            try {
                const std::shared_ptr<const EmbeddingIndex> index = ChatContextBuilder::knowledgeIndex(*in.storage, book);
                log(UiLanguage::isChinese()
                        ? QStringLiteral("已读取知识库\"") + book + QStringLiteral("\"，包含") + QString::number(index->size()) + QStringLiteral("条资料")
                        : QStringLiteral("Read ") + QString::number(index->size()) + QStringLiteral(" records from knowledge base \"") + book + QStringLiteral("\""));
                const Json found = index->searchJson(vectors.front(), perBook, in.similarityThreshold);
                for (const Json& r : found) results.push_back(r);
                log(UiLanguage::isChinese()
                        ? QStringLiteral("在知识库\"") + book + QStringLiteral("\"中找到") + QString::number(found.size())
                              + QStringLiteral("条相关资料（相似度阈值: ") + threshold + QStringLiteral(")")
                        : QStringLiteral("Found ") + QString::number(found.size()) + QStringLiteral(" related records in knowledge base \"") + book
                              + QStringLiteral("\" (similarity threshold: ") + threshold + QStringLiteral(")"));
            } catch (const std::exception& e) {
                log(UiLanguage::isChinese() ? QStringLiteral("搜索知识库\"") + book + QStringLiteral("\"失败，错误信息: ") + errorText(e)
                                            : QStringLiteral("Search knowledge base \"") + book + QStringLiteral("\" failed: ") + errorText(e));
            }
        }
        if (results.empty()) {
            log(tx("No relevant knowledge base content found, please check if the knowledge base configuration is correct",
                   "未找到任何相关知识库内容，请检查知识库配置是否正确"));
            co_return std::nullopt;
        }
        auto similarity = [](const Json& r) { return r.is_object() ? jsonDouble(r, "similarity") : 0.0; };
        std::stable_sort(results.begin(), results.end(), [&](const Json& a, const Json& b) { return similarity(a) > similarity(b); });
        for (size_t i = 0; i < results.size() && i < 3; ++i) {
            QString preview = jsonString(results[i], "content");
            if (preview.size() > 50) preview = preview.left(50) + QStringLiteral("...");
            log(tx("   Query result #", "  查询结果 #") + QString::number(i + 1) + tx(": similarity=", ": 相似度=")
                + number(similarity(results[i])) + tx(", content preview=", ", 内容预览=") + preview);
        }
        QStringList kept;
        for (const Json& r : results) {
            if (kept.size() >= in.maxRecallCount) break;
            if (similarity(r) >= in.similarityThreshold) kept << QStringLiteral("- ") + jsonString(r, "content") + QStringLiteral("\n");
        }
        if (kept.isEmpty()) {
            log(tx("No relevant knowledge base content found (possibly need to lower the similarity threshold, current threshold: ",
                   "未找到与问题足够相关的知识库内容（可能需要调低相似度阈值，当前阈值：")
                + threshold + QStringLiteral(")"));
            log(tx("Highest similarity result: ", "最高相似度结果：") + number(similarity(results.front())));
            co_return std::nullopt;
        }
        log(UiLanguage::isChinese() ? QStringLiteral("根据相似度选择了最相关的") + QString::number(kept.size()) + QStringLiteral("条资料（最大调用数量限制: ")
                                          + QString::number(in.maxRecallCount) + QStringLiteral(")")
                                    : QStringLiteral("Selected ") + QString::number(kept.size())
                                          + QStringLiteral(" related records in knowledge base (maximum recall count limit: ")
                                          + QString::number(in.maxRecallCount) + QStringLiteral(")"));
        const QString templ = CustomPrompts::whole(overrides, QStringLiteral("knowledgeBasePrompt"));
        co_return Knowledge{PromptTemplates::eval(templ, {{QStringLiteral("knowledge_content"), kept.join(QLatin1Char('\n'))}})};
    } catch (const std::exception& e) {
        log(tx("Knowledge base search failed: ", "知识库搜索过程中发生错误: ") + errorText(e));
        co_return std::nullopt;
    }
}
}

Json ChatContextBuilder::lastContext()
{
    return lastContextStore();
}

QString ChatContextBuilder::formattedNow()
{
    const QString pattern = UiLanguage::isChinese() ? QStringLiteral("yyyy年MM月dd日HH点") : QStringLiteral("yyyy/MM/dd HH:mm");
    return Clock::now().toString(pattern);
}

bool ChatContextBuilder::isPromptEnabled(const Json& prompt, const QStringList& enabledIds)
{
    if (!prompt.is_object()) return false;
    const QString status = jsonString(prompt, "enableStatus");
    if (status == QLatin1String("global")) return true;
    if (status == QLatin1String("manual")) return prompt.contains("id") && enabledIds.contains(jsonToString(prompt["id"]));
    return false;
}

Json ChatContextBuilder::injectByDepth(const Json& history, const QList<QPair<int, Json>>& entries)
{
    // Newest first, as the depths count.
    std::vector<Json> r(history.rbegin(), history.rend());
    std::map<int, std::vector<Json>> byDepth;
    for (const auto& [depth, entry] : entries)
        if (depth > 0) byDepth[depth].push_back(entry);
    size_t k = 0;
    for (const auto& [depth, list] : byDepth) {
        size_t p = k + size_t(depth) - 1;
        if (p >= r.size()) p = r.size();
        r.insert(r.begin() + std::ptrdiff_t(p), list.rbegin(), list.rend());
        k += list.size();
    }
    Json out = Json::array();
    for (auto it = r.rbegin(); it != r.rend(); ++it) out.push_back(std::move(*it));
    return out;
}

QString ChatContextBuilder::processPromptWithMomentItems(const QString& text, const QList<QPair<QString, QString>>& vars,
                                                         const QString& roleId, ChatMomentsSource* moments)
{
    static const QRegularExpression placeholder(QStringLiteral("\\{\\{moment_items_(\\d+)\\}\\}"));
    QString out = text;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        bool ok = false;
        int n = m.captured(1).toInt(&ok);
        if (!ok) n = 1;
        QStringList lines;
        try {
            const Json list = moments && !roleId.isEmpty() ? moments->moments(roleId, n) : Json::array();
            int number = 0;
            for (const Json& moment : list) {
                if (number >= n) break;
                if (!moment.is_object()) continue;
                QString line = QString::number(++number) + QStringLiteral(". ") + jsonString(moment, "content");
                const QString ts = jsonString(moment, "timestamp");
                if (!ts.isEmpty()) line += tx("(Published time: ", "(发布时间: ") + ts + QStringLiteral(")");
                const Json images = moment.contains("images") ? moment["images"] : Json();
                if (images.is_array() && !images.empty())
                    line += tx("[Contains ", "[包含") + QString::number(images.size()) + tx(" images]", "张图片]");
                lines << line;
            }
        } catch (const std::exception& e) {
            qWarning().noquote() << "Moments for the prompt could not be read:" << errorText(e);
            lines.clear();
        }
        out.replace(m.captured(0), lines.join(QLatin1Char('\n')));
    }
    return PromptTemplates::evalWithTime(out, vars);
}

void ChatContextBuilder::adjustForDeepSeek(Json& context, const QString& apiBaseUrl)
{
    static const QString origin = [] {
        const ApiProviderPreset* preset = ApiProvider::byId(QStringLiteral("deepseek"));
        const QUrl url(preset ? jsonString(*preset, "apiBaseUrl") : QStringLiteral("https://api.deepseek.com"));
        return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char('/');
    }();
    if (!apiBaseUrl.startsWith(origin) || !context.is_array()) return;
    auto first = std::find_if(context.begin(), context.end(), [](const Json& m) { return jsonString(m, "role") != QLatin1String("system"); });
    if (first == context.end() || jsonString(*first, "role") != QLatin1String("assistant")) return;
    const QString content = jsonString(*first, "content");
    const QString timestamp = jsonString(*first, "timestamp");
    for (auto it = context.begin(); it != context.end(); ++it) {
        if (jsonString(*it, "role") == QLatin1String("assistant") && jsonString(*it, "content") == content
            && jsonString(*it, "timestamp") == timestamp) {
            context.erase(it);
            return;
        }
    }
}

std::shared_ptr<const EmbeddingIndex> ChatContextBuilder::knowledgeIndex(StorageService& storage, const QString& book)
{
    return EmbeddingIndex::forVectorFile(storage.vectorFilePath(book));
}

QCoro::Task<Json> ChatContextBuilder::build(ChatContextInput in)
{
    if (!in.storage || !in.memory || !in.moments) throw KivelError(QStringLiteral("context sources missing"));
    const ChatRecord record(in.record);
    const Json role = record.role();
    const Json mask = record.mask();
    const Json api = record.api();

    // 1. Current message and prepared history.
    Json rawHistory = Json::array();
    Json current = Json::object();
    if (in.messages.is_array() && !in.messages.empty()) {
        current = in.messages.back();
        for (size_t i = 0; i + 1 < in.messages.size(); ++i) rawHistory.push_back(in.messages[i]);
    }
    if (!current.is_object()) current = Json::object();
    Json history = Json::array();
    for (const Json& m : rawHistory) {
        Json copy = m.is_object() ? m : Json::object();
        copy["content"] = ss(CotFilter::filterCotDetails(contentOf(m)));
        history.push_back(std::move(copy));
    }
    if (in.regex.isEnabled() && !in.regex.rules().isEmpty()) history = in.regex.applyMessagesRegex(history);
    const QString rawCurrentContent = contentOf(current);
    const QString currentContent = CotFilter::filterCotDetails(rawCurrentContent);
    current["content"] = ss(currentContent);

    // 2. Names and overrides.
    const bool rolePlay = record.rolePlayEnabled();
    Names names;
    names.character = jsonString(role, "name");
    if (names.character.isEmpty()) names.character = tx("Assistant", "助手");
    names.user = jsonString(mask, "name");
    if (names.user.isEmpty()) names.user = tx("User", "用户");
    const Json overrides = in.storage->getCustomPrompts();
    const auto freeText = [&](const QString& text) { return rolePlay ? fill(text, names.vars()) : text; };

    std::vector<Json> blocks;
    // 3. Global system prompt and relative injected prompts.
    if (auto global = in.storage->getSystemPrompt(); global && !global->isEmpty()) blocks.push_back(system(freeText(*global)));
    // Read as every page reads the list: older spellings migrated, missing values as shown.
    const Json injected = InjectedPrompt::load(*in.storage);
    const QStringList enabledIds = record.enabledPromptIds();
    QList<QPair<int, Json>> depthEntries;
    for (const Json& p : injected) {
        if (!isPromptEnabled(p, enabledIds)) continue;
        const QString position = jsonString(p, "position");
        const QString content = jsonString(p, "content");
        QString promptRole = jsonString(p, "role");
        if (promptRole.isEmpty()) promptRole = QStringLiteral("system");
        if (position == QLatin1String("relative")) {
            if (!content.isEmpty()) blocks.push_back(Json{{"role", ss(promptRole)}, {"content", ss(freeText(content))}});
        } else if (position == QLatin1String("chat_history")) {
            const int depth = int(jsonInt(p, "depth", 0));
            if (content.isEmpty() || depth == 0) continue;
            const QString text = rolePlay ? processPromptWithMomentItems(content, names.vars(), jsonString(role, "id"), in.moments) : content;
            depthEntries.append(qMakePair(depth, Json{{"role", ss(promptRole)}, {"content", ss(text)}}));
        }
    }

    // 4. Count cut and depth injection.
    Json cut = Json::array();
    {
        const size_t keep = size_t(std::max(0, in.historyCount));
        const size_t from = history.size() > keep ? history.size() - keep : 0;
        for (size_t i = from; i < history.size(); ++i) cut.push_back(history[i]);
    }
    if (!depthEntries.isEmpty()) cut = injectByDepth(cut, depthEntries);

    // 5. Blocks 3 to 11.
    if (const QString p = jsonString(api, "apiSystemPrompt"); !p.isEmpty()) blocks.push_back(system(freeText(p)));
    const bool roleBlocks = rolePlay && record.hasRole();
    if (roleBlocks) blocks.push_back(system(fill(CustomPrompts::whole(overrides, QStringLiteral("rolePlaySystem")), names.vars())));
    if (const QString p = record.systemPrompt(); !p.isEmpty()) blocks.push_back(system(freeText(p)));
    if (roleBlocks && present(role, "desp")) {
        const QString settings = fill(jsonString(role, "desp"), names.vars());
        blocks.push_back(system(fill(CustomPrompts::whole(overrides, QStringLiteral("roleSettings")), with(QStringLiteral("settings"), settings, names))));
        if (const QString p = jsonString(role, "system_prompt"); !p.isEmpty()) blocks.push_back(system(fill(p, names.vars())));
        if (const QString p = jsonString(role, "personality"); !p.isEmpty())
            blocks.push_back(system(fill(CustomPrompts::whole(overrides, QStringLiteral("personalityPrompt")), with(QStringLiteral("personality"), p, names))));
        const QString eventDesp = in.activeEvent ? jsonString(*in.activeEvent, "desp") : QString();
        if (!eventDesp.isEmpty()) {
            log(tx("Use event description instead of scenario: ", "使用事件描述替代场景设定: ") + jsonString(*in.activeEvent, "title"));
            blocks.push_back(system(fill(CustomPrompts::whole(overrides, QStringLiteral("eventDescriptionPrompt")),
                                         {{QStringLiteral("event_description"), fill(eventDesp, names.vars())}})));
        } else if (const QString p = jsonString(role, "scenario"); !p.isEmpty()) {
            blocks.push_back(system(fill(CustomPrompts::whole(overrides, QStringLiteral("scenarioPrompt")), with(QStringLiteral("scenario"), p, names))));
        }
        if (const QString p = jsonString(role, "mes_example"); !p.isEmpty())
            blocks.push_back(system(fill(CustomPrompts::whole(overrides, QStringLiteral("messageExamplePrompt")), with(QStringLiteral("message_example"), p, names))));
    }
    if (rolePlay && record.hasMask() && present(mask, "desp")) {
        const QString settings = fill(jsonString(mask, "desp"), names.vars());
        blocks.push_back(system(fill(CustomPrompts::whole(overrides, QStringLiteral("maskSettings")), with(QStringLiteral("settings"), settings, names))));
    }
    const QString chatId = record.id();
    const QStringList categories = in.storage->getNotebookAutoLoadCategories(chatId);
    if (!categories.isEmpty()) {
        const Json rows = in.storage->dbService().getAllKvData(chatId);
        QString lines;
        for (const Json& row : rows) {
            if (!categories.contains(jsonString(row, "category"))) continue;
            lines += QStringLiteral("- ") + jsonString(row, "key") + QStringLiteral(": ") + jsonString(row, "value") + QStringLiteral("\n");
        }
        if (!lines.isEmpty())
            blocks.push_back(system(CustomPrompts::whole(overrides, QStringLiteral("notebookAutoLoadPrompt")).replace(QLatin1String("{{notebook_content}}"), lines)));
    }
    if (in.record.value("long_term_memory_enabled", Json()) == Json(true)) {
        const QStringList memories = in.memory->getEnabledMemories(chatId);
        if (!memories.isEmpty()) {
            PromptVars vars{{QStringLiteral("memories"), memories.join(QLatin1Char('\n'))}};
            vars << names.vars();
            vars.append(qMakePair(QStringLiteral("current_time"), formattedNow()));
            blocks.push_back(system(fill(CustomPrompts::whole(overrides, QStringLiteral("memoryPrompt")), vars)));
        }
    }
    if (in.record.value("persistent_memory_enabled", Json()) == Json(true)) {
        if (auto block = persistentMemoryBlock(in, rawHistory, current, currentContent, names, overrides)) blocks.push_back(system(*block));
    }
    if (record.enableTimePrompt()) {
        const QString label = roleBlocks ? tx("If role card no time set use system time: ", "如果角色设定中没有设定当前时间，请使用系统时间: ")
                                         : tx("Current time: ", "当前时间: ");
        blocks.push_back(system(label + formattedNow()));
    }

    // 6. Think blocks out of every block and history entry; blank ones dropped.
    auto clean = [](std::vector<Json>& list) {
        std::vector<Json> out;
        out.reserve(list.size());
        for (Json& e : list) {
            const QString c = ThinkTagFilter::filter(contentOf(e));
            if (isBlank(c)) continue;
            e["content"] = ss(c);
            out.push_back(std::move(e));
        }
        list = std::move(out);
    };
    clean(blocks);
    std::vector<Json> cleanHistory(cut.begin(), cut.end());
    clean(cleanHistory);

    // 7. Knowledge.
    auto knowledgeTask = searchKnowledge(in, rawHistory, rawCurrentContent, overrides);
    const std::optional<Knowledge> knowledge = co_await std::move(knowledgeTask);

    // 8. Budget.
    qint64 total = 0;
    for (const Json& b : blocks) total += contentOf(b).size();
    if (knowledge) total += knowledge->text.size();
    const qint64 limit = qint64(in.maxTokens) - currentContent.size();
    size_t keptFrom = cleanHistory.size();
    while (keptFrom > 0) {
        const qint64 len = contentOf(cleanHistory[keptFrom - 1]).size();
        if (total + len > limit) break;
        total += len;
        --keptFrom;
    }
    std::vector<Json> context = blocks;
    for (size_t i = keptFrom; i < cleanHistory.size(); ++i) context.push_back(std::move(cleanHistory[i]));

    // 9. Post-history instruction, knowledge, current message.
    if (roleBlocks) {
        QString instruction;
        const QString eventPrompt = in.activeEvent ? jsonString(*in.activeEvent, "processPrompt") : QString();
        if (!eventPrompt.isEmpty()) {
            instruction = eventPrompt;
            log(tx("Use event post history instructions instead of role card: ", "使用事件历史后处理指令替代角色卡设置: ")
                + jsonString(*in.activeEvent, "title"));
        } else {
            instruction = jsonString(role, "post_history_instructions");
        }
        if (!instruction.isEmpty())
            context.push_back(system(fill(PromptTemplates::postHistoryInstructionsPrompt(), with(QStringLiteral("post_history_instructions"), instruction, names))));
    }
    if (knowledge) {
        if (total > limit) {
            log(tx("Due to token limit, cannot add knowledge base content", "由于Token限制，无法添加知识库内容"));
        } else {
            static const QString slot = QStringLiteral("{{knowledge_slot}}");
            auto holder = std::find_if(context.begin(), context.end(), [](const Json& e) { return contentOf(e).contains(slot); });
            if (holder != context.end()) (*holder)["content"] = ss(contentOf(*holder).replace(slot, knowledge->text));
            else context.push_back(system(knowledge->text));
        }
    }
    context.push_back(current);

    Json out = Json::array();
    for (Json& e : context) out.push_back(std::move(e));
    lastContextStore() = out;
    co_return out;
}
