#include "core/roles/RoleTranslation.h"

#include "core/chat/CustomPrompts.h"
#include "core/chat/PromptTemplates.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/roles/RoleConfig.h"

QString TranslationItem::name() const
{
    return tx(en, zh);
}

const QList<TranslationItem>& RoleTranslation::items()
{
    static const QList<TranslationItem> list{
        {RoleConfig::kName, "Role name", "角色名称"},
        {RoleConfig::kDesp, "Role settings", "角色设定"},
        {RoleConfig::kFirstMessage, "First message", "第一条消息"},
        {RoleConfig::kPersonality, "Personality", "性格特点"},
        {RoleConfig::kScenario, "Scenario settings", "场景设定"},
        {RoleConfig::kMesExample, "Mes example", "对话示例"},
        {RoleConfig::kSystemPrompt, "Role system prompt", "角色提示词"},
        {RoleConfig::kPostHistoryInstructions, "Post history instructions", "历史记录后处理指令"},
    };
    return list;
}

QString RoleTranslation::systemPrompt(const QString& targetLanguage, const Json& customPrompts)
{
    const QString text = CustomPrompts::whole(customPrompts, QStringLiteral("translatePrompt"));
    return PromptTemplates::evalWithTime(text, {{QStringLiteral("target_language"), targetLanguage}});
}

Json RoleTranslation::chooseApiConfig(const Json& configs)
{
    if (!configs.is_array() || configs.empty()) return Json::object();
    for (const Json& c : configs) {
        if (jsonString(c, "isActive") == QLatin1String("true")) return c;
    }
    return configs.front();
}

Json RoleTranslation::messages(const QString& systemPrompt, const QString& text)
{
    return Json::array({Json{{"role", "system"}, {"content", ss(systemPrompt)}}, Json{{"role", "user"}, {"content", ss(text)}}});
}

QString RoleTranslation::Outcome::closingMessage() const
{
    if (cancelled) return tx("Translate canceled", "翻译已取消");
    if (failedItems.isEmpty()) return tx("Translate success", "翻译成功");
    return tx("Translate finished, these items failed: ", "翻译完成，以下项目失败: ") + failedItems.join(tx(", ", "、"));
}

QCoro::Task<RoleTranslation::Outcome> RoleTranslation::run(Json config, QString systemPrompt, Hooks hooks)
{
    Outcome out;
    for (const TranslationItem& item : items()) {
        if (!hooks.keepGoing()) break;
        const QString key = QString::fromLatin1(item.key);
        const QString text = hooks.readField(key);
        if (text.isEmpty()) continue;
        ++out.sent;
        bool failed = false;
        QString failure;
        try {
            const QString reply = co_await hooks.send(config, messages(systemPrompt, text));
            if (!hooks.keepGoing()) break;
            hooks.writeField(key, reply);
        } catch (const std::exception& e) {
            failed = true;
            failure = errorText(e);
        }
        if (failed) {
            out.failedItems << item.name();
            hooks.onFailure(tx("Translate failed: ", "翻译失败: ") + item.name() + QStringLiteral(" - ") + failure);
        }
    }
    out.cancelled = !hooks.keepGoing();
    co_return out;
}
