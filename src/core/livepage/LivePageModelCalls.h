#pragma once
#include "core/ai/ApiConfig.h"
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <optional>

// The page's model, picture and speech calls (window.kivel.ai.chat, .image, .audio) with the
// overlay's account; the page never sees a key. Each works on its own copy of the account and
// never raises: a failure is the result {"error": text}.
class LivePageModelCalls {
public:
    LivePageModelCalls() = delete;

    // Arguments: the messages, then the model type ("chat", "summary" or "vision"). Gives
    // {"response": text}.
    static QCoro::Task<Json> aichat(std::optional<ApiConfig> api, Json args);
    // Argument: {prompt, options}. Gives the image service's {"url"} or {"base64", "mime"}.
    static QCoro::Task<Json> aiimage(std::optional<ApiConfig> api, Json args);
    // Argument: {text, options, roleConfig}. Gives {"base64", "mime": "audio/mpeg"}.
    static QCoro::Task<Json> aiaudio(std::optional<ApiConfig> api, Json args);

    // A per-purpose value counts only when it is neither empty nor "default", as the provider
    // factory reads it.
    static bool isSet(const QString& value);
    // The copy a chat call of that type sends: its model as `chatModel` and the purpose's
    // address, key and dialect where set. Throws KivelError "No model available in API
    // configuration" when neither the purpose nor the account names a model.
    static ApiConfig configForType(const ApiConfig& api, const QString& modelType);
    // Messages reduced to {role, content} texts.
    static Json reduceMessages(const Json& messages);
};
