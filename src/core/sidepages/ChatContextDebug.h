#pragma once
// The request-context inspector's data: the context of the last one-to-one request (as the
// chat engine assembled it, for any chat of the process), its token counts with the
// cl100k_base encoding, and the texts the inspector and the group room copy.
#include "core/common/Json.h"

#include <QList>
#include <QString>

class ChatContextDebug {
public:
    ChatContextDebug() = delete;

    // {role, content, ...} maps in sending order; [] before the first request of the process.
    static Json lastContextMessages();

    // One count per message: tokens of the role + tokens of the content + 3.
    static QList<qsizetype> messageTokens(const Json& messages);
    // The sum of the message counts + 3 (an empty list costs 3).
    static qsizetype totalTokens(const QList<qsizetype>& counts);
    // "Role: r\nContent: c\ntokens: n" per message, an empty line between them, then two line
    // breaks and "Total tokens: N (cl100k_base)"; "" when there is no message. A count
    // missing from `counts` is counted on the spot.
    static QString copyText(const Json& messages, const QList<qsizetype>& counts);
    // "Total tokens: N (cl100k_base)" in the UI language.
    static QString totalLine(qsizetype total);
};
