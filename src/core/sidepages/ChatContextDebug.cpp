/*
 * Gives the inspector the context of the last request, its token counts and the text to copy.
 * Counts come from TokenCounter one message at a time; copyText() prints them beside each message
 * and hands the same numbers to totalTokens() and totalLine(), so the sum fits the lines above it.
 */
#include "core/sidepages/ChatContextDebug.h"

#include "core/ai/TokenCounter.h"
#include "core/chat/ChatContextBuilder.h"
#include "core/l10n/Tx.h"

Json ChatContextDebug::lastContextMessages() { return ChatContextBuilder::lastContext(); }

QList<qsizetype> ChatContextDebug::messageTokens(const Json& messages)
{
    QList<qsizetype> out;
    if (!messages.is_array()) return out;
    out.reserve(qsizetype(messages.size()));
    for (const Json& m : messages) out << TokenCounter::instance().countMessageTokens(jsonString(m, "role"), jsonString(m, "content"));
    return out;
}

qsizetype ChatContextDebug::totalTokens(const QList<qsizetype>& counts)
{
    // Starts from the fixed 3 that is added once per request: counts of 5 and 7 give 3 + 5 + 7 =
    // 15.
    qsizetype total = 3;
    for (qsizetype c : counts) total += c;
    return total;
}

QString ChatContextDebug::totalLine(qsizetype total)
{
    return UiLanguage::isChinese() ? QStringLiteral("总tokens约为: %1 (按cl100k_base计算)").arg(total)
                                   : QStringLiteral("Total tokens: %1 (cl100k_base)").arg(total);
}

QString ChatContextDebug::copyText(const Json& messages, const QList<qsizetype>& counts)
{
    if (!messages.is_array() || messages.empty()) return QString();
    const bool zh = UiLanguage::isChinese();
    QStringList parts;
    QList<qsizetype> used;
    for (size_t i = 0; i < messages.size(); ++i) {
        const QString role = jsonString(messages[i], "role");
        const QString content = jsonString(messages[i], "content");
        // `counts` is matched by position and may be shorter than `messages`. Entries beyond the
        // last message are never read, and `used` holds just the printed numbers, so they don't
        // reach the total either.
        const qsizetype n = qsizetype(i) < counts.size() ? counts[qsizetype(i)] : TokenCounter::instance().countMessageTokens(role, content);
        used << n;
        parts << (zh ? QStringLiteral("角色: ") : QStringLiteral("Role: ")) + role + (zh ? QStringLiteral("\n内容: ") : QStringLiteral("\nContent: "))
                     + content + QStringLiteral("\ntokens: ") + QString::number(n);
    }
    return parts.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") + totalLine(totalTokens(used));
}
