#pragma once
// A regex rule named after its id ("rule <id>"), the rest left at its defaults.
#include "core/prompt/RegexScript.h"

#include <optional>

inline RegexScript rule(const QString& id, const QString& find, const QString& replace, std::optional<QString> group = {})
{
    RegexScript r;
    r.id = id;
    r.scriptName = "rule " + id;
    r.findRegex = find;
    r.replaceString = replace;
    r.group = group;
    return r;
}
