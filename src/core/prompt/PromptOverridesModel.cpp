#include "core/prompt/PromptOverridesModel.h"

#include "core/chat/PromptTemplates.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/PreferenceKeys.h"
#include "core/store/StorageService.h"

QString PromptOverridesModel::Entry::name() const { return tx(en, zh); }
QString PromptOverridesModel::Entry::description() const { return tx(descriptionEn, descriptionZh); }

const QList<PromptOverridesModel::Entry>& PromptOverridesModel::entries()
{
    static const QList<Entry> list = {
        {"rolePlaySystem", "🎭", "Role Play System Prompt", "角色扮演系统提示词", "Control how AI plays a role and interacts with users", "控制AI如何扮演角色与用户对话"},
        {"roleSettings", "👤", "Role Settings Prompt", "角色设定提示词", "Define the detailed setting information of the role", "定义角色的详细设定信息"},
        {"personalityPrompt", "😊", "Personality Prompt", "性格特点提示词", "Define the personality characteristics of the role", "定义角色的性格特点"},
        {"scenarioPrompt", "🏞️", "Scenario Prompt", "场景设定提示词", "Define the scene where the role is located", "定义角色所处的场景"},
        {"eventDescriptionPrompt", "📖", "Event Description Prompt", "事件描述提示词", "Define the event description of the role", "事件书事件提示模版"},
        {"messageExamplePrompt", "💬", "Message Example Prompt", "对话示例提示词", "Provide the dialog example of the role", "提供角色的对话示例"},
        {"maskSettings", "🎭", "Mask Settings Prompt", "面具设置提示词", "Define the setting information of the mask", "定义面具的设定信息"},
        {"memoryExtractorPrompt", "🧠", "Memory Extractor Prompt", "记忆提取提示词", "Extract memory from the conversation", "从对话中提取记忆的提示词"},
        {"memoryPrompt", "💭", "Memory Prompt", "记忆使用提示词", "Use memory prompt", "使用记忆的提示词"},
        {"suggestedRepliesPrompt", "✨", "Suggested Replies Prompt", "AI帮答提示词", "Generate user reply suggestions", "生成用户回复建议的提示词"},
        {"titlePrompt", "📝", "Title Prompt", "标题生成提示词", "Generate the title of the conversation", "生成对话标题的提示词"},
        {"knowledgeBasePrompt", "📚", "Knowledge Base Prompt", "知识库使用提示词", "Use knowledge base information", "使用知识库信息时的提示词"},
        {"historySummaryPrompt", "⏳", "History Summary Prompt", "历史消息总结提示词", "Summarize the conversation and extract memory", "总结归档对话并提取记忆的提示词"},
        {"groupChatSystem", "👥", "Group Chat System Prompt", "群聊系统提示词", "Control how AI plays a role and interacts with multiple users", "控制AI如何扮演角色与多人互动"},
        {"translatePrompt", "🌐", "Translate Prompt", "翻译提示词", "Translate text", "用于翻译文本的提示词"},
        {"persistentMemoryPrompt", "💎", "Persistent Memory Prompt", "永久记忆提示词", "Use persistent memory", "在对话中引用历史永久记忆时使用的提示词"},
        {"momentsGeneratorPrompt", "🌀", "Moments Generator Prompt", "朋友圈动态生成提示词", "Generate moments content", "根据聊天记录生成朋友圈动态内容"},
        {"momentsCommentReplyPrompt", "💬", "Moments Comment Reply Prompt", "朋友圈评论回复提示词", "Generate moments comment reply", "生成角色对朋友圈评论的回复"},
        {"storySingleRewritePrompt", "✏️", "Story Single Rewrite Prompt", "故事单句重写提示词", "Rewrite story single sentence", "重写故事中的单句对话"},
        {"storySubsequentRewritePrompt", "🔄", "Story Subsequent Rewrite Prompt", "故事后续重写提示词", "Rewrite story subsequent sentence", "重写故事的后续对话内容"},
        {"storyEndingPrompt", "🎬", "Story Ending Prompt", "故事结尾生成提示词", "Generate story ending", "为已完结故事生成续集内容"},
        {"chatRewritePrompt", "🔀", "Chat Rewrite Prompt", "聊天重写提示词", "Rewrite chat message", "用于聊天消息重写时的指导提示词"},
        {"imageContextSummaryPrompt", "🖼️", "Image context summary prompt", "图片上下文总结提示词", "Sums up what a picture shows into a role description", "用于总结图片上下文信息生成角色说明的提示词"},
        {"imageToCharacterPrompt", "🎨", "Image to character prompt", "图片转角色卡提示词", "Reads a picture and makes a whole role card from it", "用于分析图片生成完整角色卡片信息的提示词"},
        {"roleUpdateAISystemPrompt", "🤖", "Role update AI system prompt", "角色更新AI系统提示词", "The system prompt with which the AI changes a role's settings", "用于AI修改角色设定的系统提示词"},
        {"livePageGeneratorPrompt", "📄", "LivePage Generation Prompt", "LivePage生成提示词", "Generate complete LivePage configuration from user description", "根据用户描述生成完整的LivePage配置"},
        {"livePageModifierPrompt", "🛠️", "LivePage Modification Prompt", "LivePage修改提示词", "Modify LivePage based on current config and requirements", "基于当前配置与修改需求调整LivePage"},
        {"notebookAutoLoadPrompt", "📓", "Notebook Auto-load Prompt", "记事本自动加载提示词", "Prompt used when notebook data is auto-loaded into chat context", "当记事本数据自动加载到对话上下文时使用的提示词"},
    };
    return list;
}

const PromptOverridesModel::Entry* PromptOverridesModel::entry(const QString& key)
{
    for (const Entry& e : entries())
        if (e.key == key) return &e;
    return nullptr;
}

PromptOverridesModel::PromptOverridesModel(StorageService& storage) : storage_(storage) {}

void PromptOverridesModel::load()
{
    error_.clear();
    try {
        map_ = storage_.getCustomPrompts();
        storedMap_ = map_;
    } catch (const std::exception& e) {
        map_ = Json::object();
        error_ = errorText(e);
    }
    loaded_ = true;
}

bool PromptOverridesModel::isCustomized(const QString& key) const { return map_.contains(ss(key)); }

std::optional<QString> PromptOverridesModel::replacement(const QString& key) const
{
    auto it = map_.find(ss(key));
    if (it == map_.end() || !it->is_string()) return std::nullopt;
    return qs(it->get<std::string>());
}

QString PromptOverridesModel::defaultText(const QString& key) { return PromptTemplates::get(key); }

QString PromptOverridesModel::processTemplate(const QString& text, const QString& defaultText)
{
    QString out = text;
    return out.replace(QLatin1String("{{original}}"), defaultText);
}

std::optional<QString> PromptOverridesModel::editorValue(const QString& field, const QString& defaultText)
{
    if (field == defaultText) return std::nullopt;
    return processTemplate(field, defaultText);
}

void PromptOverridesModel::save()
{
    // A value the page could not read is never replaced by what it shows.
    if (!error_.isEmpty()) throw KivelError(error_);
    // Onto the overrides as stored now: keys another process changed stay as it left them.
    map_ = storage_.mergeCustomPrompts(storedMap_, map_);
    storedMap_ = map_;
}

void PromptOverridesModel::apply(const QString& key, const std::optional<QString>& value)
{
    if (!value) {
        if (!error_.isEmpty()) throw KivelError(error_);
        map_.erase(ss(key));
        save();
        return;
    }
    if (*value == defaultText(key)) return;
    if (!error_.isEmpty()) throw KivelError(error_);
    map_[ss(key)] = ss(*value);
    save();
}

QString PromptOverridesModel::resetAll()
{
    // Clearing everything is also the way out of a value that cannot be read, which is kept.
    const QString aside = StorageService::setAsideStoredValue(storage_.preferences(), QString::fromLatin1(PreferenceKeys::customPrompts),
                                                              StorageService::Kept::textMap);
    map_ = Json::object();
    storedMap_ = Json::object();
    error_.clear();
    storage_.saveCustomPrompts(map_);
    return aside;
}
