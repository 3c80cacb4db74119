#pragma once
#include "core/ai/ApiConfig.h"
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// What the role pages' model calls share (AI update, picture to role, translation): which
// account they use and how a JSON answer is read. The calls go through ChatService and the
// prompts come from PromptTemplates.
class RoleModelCall {
public:
    // The first configuration whose `isActive` is "true", else the first, else {}.
    static ApiConfig chooseApiConfig(const Json& configs);

    // The reply of a model that was asked for one JSON object. Throws KivelError
    // "AI return data format incorrect: <cause>" when it is not one.
    static Json parseJsonObjectReply(const QString& reply);
};
