#pragma once
#include "core/common/Json.h"

#include <QString>
#include <functional>

// The readable texts of an event's unlock and completion conditions, as the pages show them.
// They belong to the chat engine's event rules, which install their own functions here; until
// then the texts name the condition's type.
class EventConditionTexts {
public:
    using Fn = std::function<QString(const Json& event, const Json& events)>;
    static Fn& unlock();
    static Fn& complete();
    static QString unlockText(const Json& event, const Json& events) { return unlock()(event, events); }
    static QString completeText(const Json& event, const Json& events) { return complete()(event, events); }
};
