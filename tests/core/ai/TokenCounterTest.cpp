#include "core/ai/TokenCounter.h"
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"

#include <QtConcurrent/QtConcurrent>
#include <gtest/gtest.h>
#include <stdexcept>

// Token counts of single texts, from the npm package tiktoken 1.0.22 (cl100k_base):
// "user" 1, "assistant" 1, "system" 1, "narrator" 3, "Game Master" 2,
// "Hello there, how are you?" 7, "你好，今天过得怎么样？" 12, "<|endoftext|>" 7.

TEST(TokenCounter, CountsMessageAsRoleContentAndFraming)
{
    struct Case {
        const char* role;
        const char* content;
        qsizetype expected;
    };
    const Case cases[] = {
        {"user", "Hello there, how are you?", 1 + 7 + 3},
        {"assistant", "你好，今天过得怎么样？", 1 + 12 + 3},
        {"user", "", 1 + 3},
        {"narrator", "Hello there, how are you?", 3 + 7 + 3}, // any role name is plain text
        {"Game Master", "", 2 + 3},
        {"", "", 3},
        // Special-token strings are ordinary text, never an error.
        {"system", "<|endoftext|>", 1 + 7 + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " / " + c.content);
        EXPECT_EQ(TokenCounter::instance().countMessageTokens(QString::fromUtf8(c.role), QString::fromUtf8(c.content)),
                  c.expected);
    }
}

TEST(TokenCounter, CountsContextAsMessagesPlusThree)
{
    TokenCounter& counter = TokenCounter::instance();
    EXPECT_EQ(counter.countContextTokens(Json::array()), 3);

    const Json two = Json::parse(R"([{"role": "user", "content": "Hello there, how are you?"},
                                     {"role": "assistant", "content": "你好，今天过得怎么样？"}])");
    EXPECT_EQ(counter.countContextTokens(two), (1 + 7 + 3) + (1 + 12 + 3) + 3);
    const qsizetype oneByOne = counter.countMessageTokens(QStringLiteral("user"), QStringLiteral("Hello there, how are you?"))
        + counter.countMessageTokens(QStringLiteral("assistant"), QString::fromUtf8("你好，今天过得怎么样？"));
    EXPECT_EQ(counter.countContextTokens(two) - oneByOne, 3);

    // Keys other than role and content do not count.
    const Json extra = Json::parse(R"([{"role": "user", "content": "", "name": "Alice", "id": 7}])");
    EXPECT_EQ(counter.countContextTokens(extra), 1 + 3 + 3);
}

TEST(TokenCounter, ContentKeepsLeadingByteOrderMark)
{
    // "\uFEFFhello" is two tokens; a decoder that drops the mark would count one.
    const Json messages = Json::array({Json{{"role", "user"}, {"content", "\xEF\xBB\xBFhello"}}});
    EXPECT_EQ(TokenCounter::instance().countContextTokens(messages), 1 + 2 + 3 + 3);
}

TEST(TokenCounter, RefusesMessagesThatAreNotMapsOfTexts)
{
    const char* cases[] = {
        R"({"role": "user", "content": "hi"})",       // not a list
        R"(["user"])",                                // entry not a map
        R"([{"content": "hi"}])",                     // role missing
        R"([{"role": "user"}])",                      // content missing
        R"([{"role": "user", "content": 5}])",        // content not a text
        R"([{"role": null, "content": "hi"}])",       // role not a text
        R"([{"role": "user", "content": ["hi"]}])",   // content parts are not a text
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_THROW(TokenCounter::instance().countContextTokens(Json::parse(c)), std::invalid_argument);
    }
}

TEST(TokenCounter, MissingTokenDataIsAnErrorAndIsRetried)
{
    const QString shipped = AppPaths::assetDir();
    AppPaths::setAssetDir(AppPaths::tempDir());
    EXPECT_THROW(TokenCounter::instance().countMessageTokens(QStringLiteral("user"), QStringLiteral("hi")), KivelError);
    AppPaths::setAssetDir(shipped);
    EXPECT_EQ(TokenCounter::instance().countMessageTokens(QStringLiteral("user"), QStringLiteral("Hello there, how are you?")),
              1 + 7 + 3);
}

TEST(TokenCounter, FirstCountsFromSeveralThreadsAgree)
{
    QList<int> runs(8);
    const QList<qsizetype> counts = QtConcurrent::blockingMapped(runs, [](int) {
        return TokenCounter::instance().countMessageTokens(QStringLiteral("assistant"), QString::fromUtf8("你好，今天过得怎么样？"));
    });
    for (qsizetype c : counts) EXPECT_EQ(c, 1 + 12 + 3);
}
