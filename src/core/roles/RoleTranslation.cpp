#include "core/roles/RoleTranslation.h"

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

QString RoleTranslation::builtInPrompt()
{
    return tx("You are a translation assistant, please translate the user's input text into {{target_language}}, be "
              "careful not to translate the variables wrapped in {{}}. Directly output the translation result, do not "
              "output any other content\n",
              "你是一个翻译助手，请将用户输入的文本翻译成{{target_language}}，注意不要翻译其中{{}}包裹起来的变量。"
              "直接输出翻译结果，不要输出其他任何内容\n");
}

QString RoleTranslation::systemPrompt(const QString& targetLanguage, const Json& customPrompts, const QDateTime& now)
{
    QString text = builtInPrompt();
    if (customPrompts.is_object()) {
        auto it = customPrompts.find("translatePrompt");
        if (it != customPrompts.end() && it->is_string()) text = qs(it->get_ref<const std::string&>());
    }
    const QDate d = now.date();
    const QTime t = now.time();
    const QList<QPair<QString, QString>> vars{
        {QStringLiteral("year"), QString::number(d.year())},     {QStringLiteral("month"), QString::number(d.month())},
        {QStringLiteral("day"), QString::number(d.day())},       {QStringLiteral("hour"), QString::number(t.hour())},
        {QStringLiteral("minute"), QString::number(t.minute())}, {QStringLiteral("second"), QString::number(t.second())},
        {QStringLiteral("target_language"), targetLanguage},
    };
    for (const auto& [name, value] : vars) text.replace(QStringLiteral("{{") + name + QStringLiteral("}}"), value);
    return text;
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
