#include "core/chatview/FeedbackMail.h"

#include "core/l10n/Tx.h"

QStringList FeedbackMail::types()
{
    return {tx("Uncomfortable content", "内容令人不适"), tx("Offensive content", "内容具有冒犯性"),
            tx("Suggestion improvement", "建议改进")};
}

QString FeedbackMail::shownRoleName(const QString& roleName)
{
    return roleName.isEmpty() ? tx("Assistant", "助手") : roleName;
}

QString FeedbackMail::title(const QString& roleName)
{
    return tx("Feedback about role \"", "关于角色“") + roleName + tx("\"", "”的反馈");
}

QString FeedbackMail::question(const QString& roleName)
{
    return tx("You think there is a problem with the conversation with \"", "您认为与“") + roleName
        + tx("\"?", "”的对话存在问题？");
}

QString FeedbackMail::encodeComponent(const QString& text)
{
    static const QByteArray keep = QByteArrayLiteral("-_.!~*'()");
    QString out;
    for (const char ch : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || keep.contains(char(c)))
            out += QLatin1Char(char(c));
        else
            out += QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

FeedbackMail FeedbackMail::compose(const Input& in)
{
    const QString name = shownRoleName(in.roleName);
    const QString roleId = in.roleId.isEmpty() ? tx("Unknown", "未知") : in.roleId;
    FeedbackMail m;
    m.subject = UiLanguage::isChinese() ? QStringLiteral("Kivel反馈：关于角色[") + name + QStringLiteral("]的") + in.type
                                        : QStringLiteral("Kivel feedback: about role [") + name + QStringLiteral("] ") + in.type;
    const QString sep = QStringLiteral(": ");
    m.body = tx("Feedback type", "反馈类型") + sep + in.type + QLatin1Char('\n') + title(name) + sep + name
        + QLatin1Char('\n') + question(name) + sep + (in.text.isEmpty() ? tx("(Not provided)", "（未提供）") : in.text)
        + QLatin1Char('\n') + QString(16, QLatin1Char(' ')) + QLatin1Char('\n') + QString(21, QLatin1Char('-'))
        + QLatin1Char('\n') + tx("Role ID", "角色ID") + sep + roleId + QLatin1Char('\n') + tx("Device info", "设备信息") + sep
        + QStringLiteral("macos ") + in.osVersion + QLatin1Char('\n') + tx("App version", "应用版本")
        + QStringLiteral(": Kivel App ") + in.appVersion + QLatin1Char(' ') + in.buildNumber + QLatin1Char('\n')
        + QString(16, QLatin1Char(' '));
    m.link = QStringLiteral("mailto:") + in.address + QStringLiteral("?subject=") + encodeComponent(m.subject)
        + QStringLiteral("&body=") + encodeComponent(m.body);
    return m;
}
