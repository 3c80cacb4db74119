#pragma once
#include "core/common/Json.h"

#include <QString>
#include <optional>

// One script or load error of a page, as the overlay lists it.
struct LivePageJsError {
    QString type; // "error", "promise", "console", "load", or "js" for a report without a type
    QString message;
    std::optional<QString> source;
    std::optional<int> line;
    std::optional<int> column;

    // "[type] message @ source (line:column)": the source when not empty, the place when the
    // line is known (always a blank before it).
    QString format() const;
    // The error of one report the page sent (an object, or any value as the message); none
    // when its message is empty.
    static std::optional<LivePageJsError> fromReport(const Json& report);
};
