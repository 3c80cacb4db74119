#pragma once
// One question to a language model outside a conversation screen (connection test, role
// update and translation, LivePage generation and the page bridge's chat call, the voice
// call): a whole reply, or the reply streamed as sentences. Every call builds its own
// provider service from the account and releases it when the call ends, so calls may run
// side by side.
//
// Request: the account's `chatModel` (required); the messages as {role, content, imageUrls?}
// maps; the temperature given, else the account's `temperature` when its
// `enableTemperature` is "true", else none; `max_tokens` the account's `maxTokens`, else the
// caller's default cap. Short calls keep the default cap of 1000; generation whose answer is
// a whole page or card passes no cap.
#include "core/ai/AIService.h"
#include "core/ai/ApiConfig.h"
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

struct ChatCallOptions {
    std::optional<double> temperature;
    std::optional<int> defaultMaxTokens = 1000;

    static ChatCallOptions uncapped()
    {
        ChatCallOptions o;
        o.defaultMaxTokens.reset();
        return o;
    }
};

class ChatService {
public:
    ChatService() = delete;

    // The reply text (possibly empty). Throws KivelError "Send message error: <cause>"; an
    // account temperature that is not a number is such a cause.
    static QCoro::Task<QString> sendMessage(ApiConfig config, Json messages, ChatCallOptions options = {});

    // The reply cut into sentences as they arrive: each data event is one piece, ending with
    // its run of "。！？!?" and kept as written (untrimmed); the rest of the reply comes as the
    // last piece when the provider marks the end or its stream closes, unless it is blank.
    // A failure is the last event, an error "Stream message error: <cause>" (pieces sent
    // before it stay sent). An account temperature that is not a number sends none.
    // Dropping the stream cancels the request.
    static AIChatStream sendMessageStream(ApiConfig config, Json messages, ChatCallOptions options = {});

    // Feeds streamed text and hands back the sentences it completes.
    class SentenceSplitter {
    public:
        QStringList feed(const QString& text);
        // The remainder when it is not blank (and then forgets it).
        std::optional<QString> finish();

    private:
        QString buffer_;
    };
};
