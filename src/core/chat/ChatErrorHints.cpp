/*
 * Turns the raw text of a failed request into the text of a toast, in two passes that do not
 * depend on each other. One looks for known phrases in a lower-cased copy to pick a hint, the
 * other replaces secrets in the original. The request's toast joins both results, while the toast
 * for local failures uses only the second. Nothing is kept between calls but the compiled
 * patterns.
 */
#include "core/chat/ChatErrorHints.h"

#include "core/ai/AIHttpClient.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/shell/AppErrorHandler.h"

#include <QRegularExpression>
#include <algorithm>

namespace {
// The comparison is case-sensitive, so the text and the words must both be in lower case already.
bool containsAny(const QString& lower, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (lower.contains(QLatin1String(w))) return true;
    return false;
}
}

// The first group that matches wins, so the order of the tests is a rule: "Connection closed: 401
// Unauthorized" is a key failure although "connection" would also make it a network one.
ChatErrorHints::Kind ChatErrorHints::classify(const QString& failure)
{
    const QString lower = failure.toLower();
    if (containsAny(lower, {"invalid token", "invalid api key", "invalid key", "authentication failed", "unauthorized", "401",
                            "incorrect api key", "wrong api key"}))
        return Kind::key;
    if (containsAny(lower, {"quota exceeded", "insufficient quota", "billing", "rate limit", "exceeded your current quota",
                            "maximum monthly", "account balance", "credit"}))
        return Kind::quota;
    if (containsAny(lower, {"connection", "timeout", "network", "socket", "could not resolve host", "connect", "timed out",
                            "connection terminated"}))
        return Kind::network;
    if (containsAny(lower, {"model not found", "invalid model", "unsupported model", "model overloaded", "currently overloaded"}))
        return Kind::model;
    return Kind::none;
}

QString ChatErrorHints::scrub(const QString& text, const ApiConfig& api)
{
    QStringList secrets;
    for (const char* key : {"apiKey", "summaryApiKey", "visionApiKey", "embeddingApiKey"}) {
        const QString v = ApiConfigs::text(api, key).trimmed();
        // Very short values are passed over because replacing them would blot out ordinary text,
        // and "default" is a plain word that failures may contain.
        if (v.size() >= 4 && v != QLatin1String("default")) secrets << v;
    }
    // Longest first: with the keys "abcd" and "abcd1234", replacing the short one first would
    // leave "***1234" in the text.
    std::sort(secrets.begin(), secrets.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString out = text;
    for (const QString& s : secrets) {
        out.replace(s, QStringLiteral("***"));
        // The provider layer writes keys in its masked form, which still shows 12 of their
        // characters.
        const QString masked = AIHttpClient::maskKey(s);
        // The check for empty matters because QString::replace with an empty search text inserts
        // the stars between all characters.
        if (!masked.isEmpty()) out.replace(masked, QStringLiteral("***"));
    }
    out = AppErrorHandler::scrubSecrets(out);
    // The name must follow "?", "&", a blank or the start of the text: "?key=abc&x=1" becomes
    // "?key=***&x=1", while "monkey=5" stays.
    static const QRegularExpression keyParam(QStringLiteral("((?:[?&\\s]|^)(?:api_?)?key=)[^&\\s\"']+"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral("(Bearer\\s+)[^\\s\"',;]+"), QRegularExpression::CaseInsensitiveOption);
    out.replace(keyParam, QStringLiteral("\\1***"));
    out.replace(bearer, QStringLiteral("\\1***"));
    return out;
}

QString ChatErrorHints::message(const QString& failure, const ApiConfig& api, const QString& prefix)
{
    // Without a key the answer is always the same, so the failure's own text is neither classified
    // nor shown.
    if (ApiConfigs::text(api, "apiKey").isEmpty())
        return tx("Please set API key before using", "请先到「设置」→「API设置」处左滑设置卡片填写API密钥");
    const QString text = scrub(failure, api);
    // The kind is judged on the raw failure, but only the scrubbed text is appended.
    switch (classify(failure)) {
    case Kind::key:
        return tx("Possible reason: API key (", "可能原因：API密钥（")
            + tx("...) is invalid, please check if the key is correct or has expired ", "...）无效，请核查密钥是否正确或已失效   ") + text;
    case Kind::quota:
        return tx("Possible reason: account balance insufficient or request frequency limit exceeded, please check account balance or "
                  "recharge and try again ",
                  "可能原因：账户额度不足或者请求超过频次限制，请检查账户余额或充值后再试 ")
            + text;
    case Kind::network:
        return tx("Possible reason: network connection problem, please check your network status and try again ",
                  "可能原因：网络连接问题，请检查您的网络状态后重试 ")
            + text;
    case Kind::model:
        return tx("Possible reason: model call error, the current selected model may be unavailable or overloaded ",
                  "可能原因：模型调用错误，当前选择的模型可能不可用或过载 ")
            + text;
    case Kind::none: break;
    }
    return prefix + QStringLiteral(" (API Key: ") + QStringLiteral("...): ") + text;
}

QString ChatErrorHints::localMessage(const QString& failure, const ApiConfig& api, const QString& prefix)
{
    return withPrefix(prefix + QStringLiteral(": "), scrub(failure, api));
}
