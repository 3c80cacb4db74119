#pragma once
// Failures of provider calls carry the technical text (address, status code, reply body).
// Shown to the user, the provider's own message comes first and the technical text under it.
#include "core/common/Json.h"

#include <QString>

class AIErrorText {
public:
    // The provider's own message inside a failure text: the "message" (or "msg", "detail",
    // "error" text, ...) of a JSON reply body, a short plain-text body, or the cause of a
    // failed connection. Empty when the text holds none.
    static QString providerMessage(const QString& failure);
    // The message of an answer's JSON body, however deep the service nests it ({"error":
    // {"message": ...}}, {"detail": [{"msg": ...}]}, ...); empty when it holds none.
    static QString messageIn(const Json& body);
    // The service's words in a refusal's body, cut to a readable length (TextExcerpt::kShown):
    // the message of a JSON body, else the first line of a text that is no HTML page; "" when
    // it holds none.
    static QString messageOfBody(const QByteArray& body);
    // A reply body as an error text (and so the log) carries it: JSON compact with each long
    // text in it cut, any other text cut, at most TextExcerpt::kKept characters in all.
    static QString bodyShown(const QByteArray& body);
    // The failure as the user reads it: its lead-in ("Failed to get model list: ") followed by
    // the provider's message on the first line, the technical text on the next. The text
    // itself (cut after twice kDetailsShown characters) when it holds no provider message. The
    // technical text is cut after kDetailsShown characters.
    static QString explained(const QString& failure);
    static constexpr int kDetailsShown = 300;
    // The first line of explained(), and what follows it (empty when there is no message).
    static QString headline(const QString& failure);
    static QString details(const QString& failure);
    // The failure of a streamed reply that ended without its dialect's end mark ("[DONE]" or a
    // finish reason, "message_stop", a "finishReason", Coze's end of chat): the text that
    // arrived stays, but the reply is not whole.
    static QString streamWithoutEndMark();
};
