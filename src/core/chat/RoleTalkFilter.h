#pragma once
#include "core/common/Json.h"

#include <QString>

// The part of a reply that a role says aloud. Status bar, LivePage tags, think blocks and
// fake reasoning are removed first; then, by the role's `speech_content_filter`:
//   "inside_half_quotes", "inside_quotes"  the texts inside "..." joined by one blank;
//   "inside_full_quotes"                   the texts inside “...”;
//   "inside_corner_brackets"               the texts inside 「...」;
//   anything else ("outside_brackets")     the text without (...), （...）, [...] and {...}.
// Emoji and pictographs (U+1F000..U+1FFFF, U+2600..U+27BF, U+2B00..U+2BFF) are dropped
// last; the result is not trimmed.
class RoleTalkFilter {
public:
    RoleTalkFilter() = delete;
    static QString filterByType(const QString& text, const QString& type);
    static QString filter(const QString& text, const Json& role);
};
