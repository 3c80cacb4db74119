#pragma once
#include <QString>

// Removes the model's reasoning from a reply: every <think>...</think> block (the shortest
// one, across lines), then an unclosed <think> and everything after it. The result is
// trimmed, so a reply that opens with its reasoning reads from its first visible word.
// An empty text comes back as it is. Never throws.
class ThinkTagFilter {
public:
    ThinkTagFilter() = delete;
    static QString filter(const QString& text);
};
