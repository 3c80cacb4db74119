#pragma once
#include "core/common/Json.h"

#include <QString>

// The status bar a reply carries: "<statusBar>" up to the next "</statusBar>" (letter case
// exact), holding fields "<name>value</name>". Names and values are trimmed; a field with an
// empty name or value is left out; a later field of the same name takes over the value and
// keeps the first one's place. Only the first block of a text is read.
class StatusBarExtractor {
public:
    StatusBarExtractor() = delete;
    // The fields of the last message's content (code fences unwrapped first), as an object
    // name -> value in field order; {} for an empty list or without a block.
    static Json extractFromMessages(const Json& messages);
    static Json extractFromContent(const QString& text);
    // Every block removed, then trimmed.
    static QString removeStatusBarTags(const QString& text);
};
