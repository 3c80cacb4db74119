#pragma once
#include "core/chatview/MarkdownBody.h"

#include <memory>

// Rendered bodies that no view shows at the moment, by their source and style, so a bubble
// that scrolls out of view and back does not parse and lay out its text again. A body is used
// by one view at a time: a view takes it, and gives it back when it goes. Bounded by count.
class MarkdownBodyCache {
public:
    MarkdownBodyCache() = delete;

    static std::unique_ptr<MarkdownBody> take(const QString& markdown, const MarkdownStyle& style, bool chunked);
    static void give(std::unique_ptr<MarkdownBody> body);
    static int size();
    static void clear();
    static constexpr int kCapacity = 64;
};
