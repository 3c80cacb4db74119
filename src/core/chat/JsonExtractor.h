#pragma once
#include "core/common/Json.h"

#include <QString>

// Finds the JSON values a model wrote into free text ("Here you go: [...] Hope it helps").
// Scans left to right: at each "{" or "[" it reads one whole value, strings and nesting
// included, and keeps it when it parses; the scan goes on after a value found, or after
// the bracket when none starts there. So brackets inside strings and nested values are
// read whole.
class JsonExtractor {
public:
    JsonExtractor() = delete;
    static Json extractJson(const QString& text); // a list of the values, in text order
    static Json extractFirstJson(const QString& text); // the first of them, or null
};
