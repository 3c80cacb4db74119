#pragma once
// One provider account: a flat JSON object whose every value is a text (flags "true"/"false",
// numbers as decimal text, lists as JSON text). All accounts live as one JSON array under
// the preference `api_configs`.
#include "core/common/Json.h"

#include <QString>
#include <QStringList>

using ApiConfig = Json;

struct ApiConfigKeys {
    // The 36 keys the configuration dialog writes, in the order it writes them.
    static const QStringList& dialogKeys();
    // What the dialog puts in a field when an existing record lacks the key ("openai" for
    // `apiSpec`, "default" for `summaryApiSpec` and `visionApiSpec`, "false" for the flags,
    // "0.0" for `temperature`, "[]" for `regexSettings`, "" otherwise). `id` has none: a
    // record without one gets a fresh UUID when it is saved.
    static QString missingValue(const QString& key);
    // Written by the owners of the list, never by the dialog.
    static constexpr const char* isActive = "isActive";
};

class ApiConfigs {
public:
    // The text under `key`, "" when absent or not a text.
    static QString text(const ApiConfig& config, const char* key);
    // A fresh version-4 UUID in its 36-character form.
    static QString newId();
    // The copy a vision caller builds: `visionModel` in place of `chatModel`, and each of
    // `visionApiUrl`, `visionApiKey`, `visionApiSpec` that is not empty in place of
    // `apiBaseUrl`, `apiKey`, `apiSpec`; a vision dialect "default" keeps `apiSpec`.
    static ApiConfig forVision(const ApiConfig& config);
    // "true" or "1" (text or flag).
    static bool agentMode(const ApiConfig& config);
};
