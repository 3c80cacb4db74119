#pragma once
#include <QString>

// Removes the model's reasoning from a reply: every <think>...</think> block (the shortest
// one, across lines), then an unclosed <think> and everything after it. With
// `replaceNewlines` the result is also trimmed and each line feed becomes a space (one-line
// previews and titles). An empty text comes back as it is. Never throws.
class ThinkTagFilter {
public:
    ThinkTagFilter() = delete;
    static QString filter(const QString& text, bool replaceNewlines = false);
};
