/*
 * Runs the reasoning filter over a table of inputs, with and without its one-line mode.
 */
#include "core/chat/ThinkTagFilter.h"

#include <gtest/gtest.h>

TEST(ThinkTagFilter, RemovesReasoningBlocks)
{
    struct Case {
        QString in;
        bool oneLine;
        QString out;
    };
    // An unclosed opener drops everything to the end, while a lone closer stays as text.
    // Whitespace around a block survives unless oneLine is set, which turns line breaks into
    // spaces and trims the ends.
    const std::vector<Case> cases = {
        {"", false, ""},
        {"Hello", false, "Hello"},
        {"<think>plan\nmore</think>Hello!", false, "Hello!"},
        {"<think>plan</think>\n\nHello!", false, "\n\nHello!"},
        {"A<think>x</think>B<think>y</think>C", false, "ABC"},
        {"Before <think>still thinking\n", false, "Before "},
        {"<think>a</think>kept<think>open", false, "kept"},
        {"no </think> opener", false, "no </think> opener"},
        {"<think>plan</think>\n\nLine one\nLine two\n", true, "Line one Line two"},
        {"  just text  ", true, "just text"},
    };
    for (const auto& c : cases) EXPECT_EQ(ThinkTagFilter::filter(c.in, c.oneLine), c.out) << c.in.toStdString();
}
