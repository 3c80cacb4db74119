/*
 * Checks that closed think blocks are cut out, an unclosed one takes the rest of the text, and a
 * lone closing tag stays.
 */
#include "core/chat/ThinkTagFilter.h"

#include <gtest/gtest.h>

TEST(ThinkTagFilter, RemovesReasoningBlocks)
{
    // Blanks left at the ends go too.
    const std::vector<std::pair<QString, QString>> cases = {
        {"", ""},
        {"Hello", "Hello"},
        {"<think>plan\nmore</think>\n\nHello!", "Hello!"},
        {"A<think>x</think>B<think>y</think>C", "ABC"},
        {"Before <think>still thinking", "Before"},
        {"<think>a</think>kept<think>open", "kept"},
        {"no </think> opener", "no </think> opener"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ThinkTagFilter::filter(in), out) << in.toStdString();
}
