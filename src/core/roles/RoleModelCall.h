#pragma once
#include "core/ai/ApiConfig.h"
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// One-off model calls the role pages make (AI update, picture to role, translation), with the
// prompts they send and the clean-up of what comes back.
class RoleModelCall {
public:
    // The first configuration whose `isActive` is "true", else the first, else {}.
    static ApiConfig chooseApiConfig(const Json& configs);

    // One whole reply from the configuration's chat model. Messages are {role, content,
    // imageUrls?} maps. Temperature: the given one, else the configuration's when its
    // `enableTemperature` is "true"; `max_tokens` from `maxTokens`, else 1000.
    // Throws KivelError "Send message error: <cause>".
    static QCoro::Task<QString> sendMessage(ApiConfig config, Json messages, std::optional<double> temperature = std::nullopt);

    // Fenced blocks (``` with an optional language tag of a common format) replaced by their
    // body, then the whole text trimmed.
    static QString cleanCodeBlocks(const QString& text);
    // The user's override under `key` with every "{{original}}" replaced by the built-in text,
    // else the built-in text.
    static QString processPromptTemplate(const Json& customPrompts, const char* key, const QString& builtIn);
    // Every "{{name}}" replaced by its value, variable by variable.
    static QString eval(QString templ, const QList<QPair<QString, QString>>& vars);
    // "{{#v}}...{{/v}}" kept when v is set and not empty, "{{^v}}...{{/v}}" when it is not,
    // then placeholders filled; placeholders without a variable stay.
    static QString evalWithConditions(QString templ, const QList<QPair<QString, QString>>& vars);

    static QString roleUpdateAISystemPrompt();
    static QString imageToCharacterPrompt();
    static QString imageContextSummaryPrompt();

    // The reply of a model that was asked for one JSON object. Throws KivelError
    // "AI return data format incorrect: <cause>" when it is not one.
    static Json parseJsonObjectReply(const QString& reply);
};
