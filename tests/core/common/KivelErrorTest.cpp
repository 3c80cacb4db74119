#include "core/common/KivelError.h"

#include <gtest/gtest.h>

// A failure passed up through layers that each name the action is told once.
TEST(KivelError, APrefixIsAddedOnlyWhenTheMessageDoesNotAlreadySayIt)
{
    const struct {
        const char* prefix;
        const char* message;
        const char* shown;
    } cases[] = {
        {"Speech synthesis failed: ", "Status Code: 404", "Speech synthesis failed: Status Code: 404"},
        {"Speech synthesis failed: ", "Speech synthesis failed: Status Code: 404", "Speech synthesis failed: Status Code: 404"},
        // The layers write the Chinese colon both ways.
        {"语音合成失败: ", "语音合成失败：状态码: 404", "语音合成失败：状态码: 404"},
        {"语音合成失败：", "语音合成失败: 状态码: 404", "语音合成失败: 状态码: 404"},
        {"语音合成失败：", "状态码: 404", "语音合成失败：状态码: 404"},
        // Another failure that merely mentions the words elsewhere keeps the prefix.
        {"Speech synthesis failed: ", "Network: Speech synthesis failed", "Speech synthesis failed: Network: Speech synthesis failed"},
        {"Speech synthesis failed: ", "", "Speech synthesis failed: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withPrefix(QString::fromUtf8(c.prefix), QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
}
