#include "core/roles/RoleModelCall.h"

#include "core/ai/AIServiceFactory.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QRegularExpression>

ApiConfig RoleModelCall::chooseApiConfig(const Json& configs)
{
    if (!configs.is_array() || configs.empty()) return Json::object();
    for (const Json& c : configs)
        if (c.is_object() && jsonString(c, "isActive") == QLatin1String("true")) return c;
    return configs[0].is_object() ? configs[0] : Json::object();
}

QCoro::Task<QString> RoleModelCall::sendMessage(ApiConfig config, Json messages, std::optional<double> temperature)
{
    std::shared_ptr<AIService> service;
    try {
        service = AIServiceFactory::createChatService(config);
        AIChatRequest req;
        req.model = ApiConfigs::text(config, "chatModel");
        if (messages.is_array())
            for (const Json& m : messages) req.messages.push_back(AIMessage::fromMap(m));
        if (temperature) {
            req.temperature = temperature;
        } else if (ApiConfigs::text(config, "enableTemperature") == QLatin1String("true")) {
            bool ok = false;
            const double t = ApiConfigs::text(config, "temperature").toDouble(&ok);
            if (ok) req.temperature = t;
        }
        bool ok = false;
        const int maxTokens = ApiConfigs::text(config, "maxTokens").trimmed().toInt(&ok);
        req.extraParams = Json{{"max_tokens", ok && maxTokens > 0 ? maxTokens : 1000}};
        auto call = service->createChatCompletion(std::move(req));
        const AIChatResponse reply = co_await std::move(call);
        service->dispose();
        co_return reply.content;
    } catch (const std::exception& e) {
        if (service) service->dispose();
        throw KivelError(tx("Send message error: ", "发送消息出错: ") + errorText(e));
    }
}

QString RoleModelCall::cleanCodeBlocks(const QString& text)
{
    if (text.isEmpty()) return text;
    static const QRegularExpression fence(
        QStringLiteral("```(?:json|javascript|js|typescript|ts|python|py|xml|html|css|yaml|yml|markdown|md|bash|shell|sh|"
                       "text|txt|sql|java|c|cpp|go|rust)?\\n?([\\s\\S]*?)```"),
        QRegularExpression::CaseInsensitiveOption);
    if (!fence.isValid()) return text;
    QString out = text;
    out.replace(fence, QStringLiteral("\\1"));
    return out.trimmed();
}

QString RoleModelCall::processPromptTemplate(const Json& customPrompts, const char* key, const QString& builtIn)
{
    if (customPrompts.is_object() && customPrompts.contains(key) && customPrompts[key].is_string()) {
        QString t = jsonString(customPrompts, key);
        return t.replace(QLatin1String("{{original}}"), builtIn);
    }
    return builtIn;
}

QString RoleModelCall::eval(QString templ, const QList<QPair<QString, QString>>& vars)
{
    for (const auto& [k, v] : vars) templ.replace(QStringLiteral("{{") + k + QStringLiteral("}}"), v);
    return templ;
}

QString RoleModelCall::evalWithConditions(QString templ, const QList<QPair<QString, QString>>& vars)
{
    auto valueOf = [&vars](const QString& name) -> std::optional<QString> {
        for (const auto& [k, v] : vars)
            if (k == name) return v;
        return std::nullopt;
    };
    auto truthy = [&](const QString& name) {
        const auto v = valueOf(name);
        return v && !v->isEmpty() && *v != QLatin1String("false");
    };
    for (const QString& mark : {QStringLiteral("#"), QStringLiteral("^")}) {
        const QRegularExpression section(QStringLiteral("\\{\\{\\") + mark + QStringLiteral("(\\w+)\\}\\}([\\s\\S]*?)\\{\\{/\\1\\}\\}"));
        QString out;
        qsizetype last = 0;
        auto it = section.globalMatch(templ);
        while (it.hasNext()) {
            const auto m = it.next();
            out += templ.mid(last, m.capturedStart() - last);
            const bool keep = mark == QLatin1String("#") ? truthy(m.captured(1)) : !truthy(m.captured(1));
            if (keep) out += m.captured(2);
            last = m.capturedEnd();
        }
        out += templ.mid(last);
        templ = out;
    }
    return eval(templ, vars);
}

QString RoleModelCall::roleUpdateAISystemPrompt()
{
    return tx("You are a role card editing assistant. Below is the JSON data of a role card:\n"
              "{{role_data}}\n\n"
              "Modify the role according to the user's request. Rules:\n"
              "1. Change only the fields the user asks for; keep every other field exactly as it is.\n"
              "2. Keep the JSON complete and keep its field structure: every field stays present.\n"
              "3. Fields that are lists, such as alternate_greetings, stay lists of strings.\n"
              "4. Answer with the complete modified JSON object only, without explanations or any other text.",
              "你是一个角色卡编辑助手。下面是一个角色卡的JSON数据：\n"
              "{{role_data}}\n\n"
              "请根据用户的要求修改角色。规则：\n"
              "1. 只修改用户要求修改的字段，其他字段保持原样。\n"
              "2. 保持JSON完整，保留原有的字段结构，所有字段都必须存在。\n"
              "3. 列表类型的字段（例如 alternate_greetings）必须仍然是字符串列表。\n"
              "4. 只返回修改后的完整JSON对象，不要输出解释或任何其他内容。");
}

QString RoleModelCall::imageToCharacterPrompt()
{
    return tx("Analyse the character in this picture and create a role card for it. Answer in English with only one "
              "JSON object and nothing else, holding these fields:\n"
              "- name: the character's name\n"
              "- description: appearance, identity and background\n"
              "- personality: personality traits\n"
              "- scenario: the scene the character is in\n"
              "- first_mes: the character's first message to the user\n"
              "- mes_example: example dialogue in the form {{user}}: ... {{char}}: ...\n"
              "- tags: a list of short tags\n"
              "{{#user_description}}\nThe user describes the character like this: {{user_description}}\n{{/user_description}}",
              "请分析这张图片中的人物，为其创建一张角色卡。只用中文回答一个JSON对象，不要输出任何其他内容，包含以下字段：\n"
              "- name：角色名称\n"
              "- description：外貌、身份和背景\n"
              "- personality：性格特点\n"
              "- scenario：角色所处的场景\n"
              "- first_mes：角色对用户说的第一句话\n"
              "- mes_example：对话示例，格式为 {{user}}: ... {{char}}: ...\n"
              "- tags：简短标签的列表\n"
              "{{#user_description}}\n用户对角色的说明：{{user_description}}\n{{/user_description}}");
}

QString RoleModelCall::imageContextSummaryPrompt()
{
    return tx("Below is text from a web page about a picture. Write a concise description of the role shown in the "
              "picture from it, in English, and output nothing else.\n\n{{image_context}}",
              "下面是网页中关于一张图片的文字。请据此用中文写一段简洁的角色说明，不要输出其他任何内容。\n\n{{image_context}}");
}

Json RoleModelCall::parseJsonObjectReply(const QString& reply)
{
    const QString prefix = tx("AI return data format incorrect: ", "AI返回的数据格式不正确: ");
    Json parsed;
    try {
        parsed = Json::parse(ss(cleanCodeBlocks(reply.trimmed())));
    } catch (const std::exception& e) {
        throw KivelError(prefix + QString::fromUtf8(e.what()));
    }
    if (!parsed.is_object()) throw KivelError(prefix + tx("the reply is not a JSON object", "返回内容不是JSON对象"));
    return parsed;
}
