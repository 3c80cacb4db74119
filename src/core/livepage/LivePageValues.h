#pragma once
#include "core/common/Json.h"

#include <QString>

// How the bridge reads the plain values a page sends.
class LivePageValues {
public:
    LivePageValues() = delete;
    // A text as it is, a number in decimal, a boolean "true"/"false", null "null", an object
    // or a list as its compact JSON text.
    static QString text(const Json& value);
    // The text of argument `index`, or `fallback` when there are not that many.
    static QString argText(const Json& args, size_t index, const QString& fallback);
};
