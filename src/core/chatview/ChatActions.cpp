/*
 * Describes the app bar actions with one static table and works out which of them a conversation
 * shows. The chat record is first condensed into a context of flags, and the offer rules look only
 * at that context and the table. The pinned row and the more menu both filter a fixed order
 * through these rules, so the order in which pins were stored has no effect on the screen.
 * Changing or reading pins does not check the ids; unknown or currently unavailable ones drop out
 * when the row is built.
 */
#include "core/chatview/ChatActions.h"

#include "core/l10n/Tx.h"

namespace {
struct Action {
    const char* id;
    const char* titleEn;
    const char* titleZh;
    const char* tipEn; // null: the title
    const char* tipZh;
    const char* icon;
};

// The row order is also the order of the more menu. An action added here appears in the menu at
// once, but in the pinned row only after its id is added to the pinned order too.
const Action kActions[] = {
    {"management", "Chat Management", "对话管理", nullptr, nullptr, "settings"},
    {"newtopic", "New Topic", "新话题", nullptr, nullptr, "add"},
    {"search", "Search", "搜索", "Search message", "搜索消息", "search"},
    {"prompts", "Prompt Injection", "提示词注入", "Prompt injection", "提示词注入", "inject"},
    {"livepage", "LivePage", "LivePage", nullptr, nullptr, "livepage"},
    {"eventbook", "Event Book Management", "事件书设置", "Event Book Management", "事件书管理", "eventbook"},
    {"memory", "Memory Management", "长期记忆", "Memory Management", "长期记忆管理", "memory"},
    {"voice", "Voice Call", "语音通话", nullptr, nullptr, "phone"},
    {"autospeech", "Auto Speech", "自动语音播放", nullptr, nullptr, "speaker"},
    {"share", "Share Chat", "分享聊天", nullptr, nullptr, "share"},
    {"feedback", "Feedback", "反馈", "Feedback", "反馈不适/冒犯内容", "feedback"},
    {"debug", "Context & Log", "上下文和推理日志", "Context and Reasoning Log", "上下文和推理日志", "bug"},
    {"tool_test", "Tool Test", "工具测试", nullptr, nullptr, "build"},
};

const Action* find(const QString& id)
{
    // Ids are compared exactly, letter case included; callers must handle the null result for an
    // unknown id.
    for (const Action& a : kActions)
        if (id == QLatin1String(a.id)) return &a;
    return nullptr;
}

bool agentFlag(const Json& api)
{
    // The flag may be stored as a boolean, as text or as a number. Only true, "true", "1" and 1
    // switch it on; "True" or 2 leave it off.
    auto it = api.find("agentMode");
    if (it == api.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_string()) return it->get<std::string>() == "true" || it->get<std::string>() == "1";
    if (it->is_number()) return it->get<double>() == 1;
    return false;
}

bool notEmpty(const Json& obj, const char* key)
{
    // Empty means missing, null, "", {} or []. Any other value counts as present, even false or 0.
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return false;
    if (it->is_string()) return !it->get<std::string>().empty();
    if (it->is_object() || it->is_array()) return !it->empty();
    return true;
}
}

const QString ChatActions::kToggleIcons = QStringLiteral("toggle_icons");

ChatActions::Context ChatActions::Context::fromChatRecord(const Json& record, bool autoSpeech)
{
    Context c;
    c.autoSpeech = autoSpeech;
    c.longTermMemory = jsonBool(record, "long_term_memory_enabled", false);
    // A missing or wrongly typed section becomes an empty object, so the lookups below need no
    // further checks and their flags come out false.
    const Json api = record.is_object() && record.contains("api") && record["api"].is_object() ? record["api"] : Json::object();
    const Json role = record.is_object() && record.contains("role") && record["role"].is_object() ? record["role"] : Json::object();
    c.speechConfigured = api.contains("speechModel") && api["speechModel"].is_string() && !api["speechModel"].get<std::string>().empty();
    c.recognitionConfigured = api.contains("asrModel") && api["asrModel"].is_string() && !api["asrModel"].get<std::string>().empty();
    c.roleHasVoice = notEmpty(role, "language_params");
    c.agentMode = agentFlag(api);
    return c;
}

const QStringList& ChatActions::menuOrder()
{
    static const QStringList order = [] {
        QStringList l;
        for (const Action& a : kActions) l << QString::fromLatin1(a.id);
        return l;
    }();
    return order;
}

const QStringList& ChatActions::pinnedOrder()
{
    // The id "tool_test" is not in this list, so pinning it never yields a button; it is reachable
    // through the menu only.
    static const QStringList order{"feedback", "search",  "prompts", "livepage", "eventbook", "memory",
                                   "voice",    "newtopic", "share",  "management", "debug",   "autospeech"};
    return order;
}

const QStringList& ChatActions::defaultPins()
{
    static const QStringList pins{"feedback", "search", "prompts", "eventbook", "share", "management"};
    return pins;
}

bool ChatActions::isOffered(const QString& id, const Context& c)
{
    // These four depend on the context; every other id is offered whenever the table has it. A
    // voice call needs speech output, recognition and a role voice, while automatic speech does
    // without recognition.
    if (id == QLatin1String("memory")) return c.longTermMemory;
    if (id == QLatin1String("voice")) return c.speechConfigured && c.recognitionConfigured && c.roleHasVoice;
    if (id == QLatin1String("autospeech")) return c.speechConfigured && c.roleHasVoice;
    if (id == QLatin1String("tool_test")) return c.agentMode;
    return find(id) != nullptr;
}

QString ChatActions::title(const QString& id)
{
    const Action* a = find(id);
    // An unknown id borrows the title of "management". That row must stay in the table, because
    // the result of this second lookup is used without a null check.
    if (!a) a = find(QStringLiteral("management"));
    return tx(a->titleEn, a->titleZh);
}

QString ChatActions::tooltip(const QString& id, bool autoSpeech)
{
    // The text names what a click will do, so it reads "Off" while speech is on; the icon shows
    // the present state instead.
    if (id == QLatin1String("autospeech"))
        return autoSpeech ? tx("Auto Speech Off", "关闭自动语音播放") : tx("Auto Speech On", "开启自动语音播放");
    const Action* a = find(id);
    if (!a) return title(id);
    return a->tipEn ? tx(a->tipEn, a->tipZh) : tx(a->titleEn, a->titleZh);
}

QString ChatActions::icon(const QString& id, bool autoSpeech)
{
    if (id == QLatin1String("autospeech")) return autoSpeech ? QStringLiteral("speaker") : QStringLiteral("speaker_off");
    const Action* a = find(id);
    // The fallback is the icon of "management", matching the fallback title.
    return QString::fromLatin1(a ? a->icon : "settings");
}

QString ChatActions::toggleIconsTitle(bool showTopIcons)
{
    return showTopIcons ? tx("Hide Top Icons", "隐藏顶部图标") : tx("Show Top Icons", "显示顶部图标");
}

QStringList ChatActions::pinnedButtons(const QStringList& pins, const Context& c)
{
    QStringList out;
    // Walking the fixed order rather than the pins also means that a pin stored twice gives one
    // button.
    for (const QString& id : pinnedOrder())
        if (pins.contains(id) && isOffered(id, c)) out << id;
    return out;
}

QStringList ChatActions::menuEntries(const Context& c)
{
    QStringList out;
    for (const QString& id : menuOrder())
        if (isOffered(id, c)) out << id;
    return out;
}

QStringList ChatActions::togglePin(QStringList pins, const QString& id)
{
    // Removes every copy, so a duplicated pin is gone after one toggle. The list is a by-value
    // copy, and the caller has to store the returned one.
    if (pins.contains(id)) pins.removeAll(id);
    else pins << id;
    return pins;
}

std::optional<QStringList> ChatActions::storedPins(const Json& record)
{
    // An empty stored list is returned as an empty list, not as none, so a caller can tell a user
    // who unpinned everything from a record without pins.
    if (!record.is_object() || !record.contains("pinned_buttons") || !record["pinned_buttons"].is_array()) return std::nullopt;
    QStringList pins;
    for (const Json& v : record["pinned_buttons"]) pins << jsonToString(v);
    return pins;
}
