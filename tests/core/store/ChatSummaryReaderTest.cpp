#include "core/store/ChatSummaryReader.h"

#include <gtest/gtest.h>

TEST(ChatSummaryReader, ExtractsListKeysAndReducesCopies)
{
    struct Case {
        const char* data;
        const char* extract; // null: not readable
    };
    const Case cases[] = {
        {R"({"id":"x","title":"A \"q\" \u00e9","updated_at":"2024-01-01T00:00:00.000","is_pinned":true,"other":[1,{"a":2}]})",
         R"({"title":"A \"q\" é","updated_at":"2024-01-01T00:00:00.000","is_pinned":true})"},
        {R"({"role":{"id":"r","name":"N","avatar":"rel://a.png","desp":"long"},"mask":{},"api":{"id":"a","apiKey":"secret"}})",
         R"({"role":{"id":"r","name":"N","avatar":"rel://a.png"},"mask":{},"api":{"id":"a"}})"},
        {R"({"is_group_chat":true,"roles":[{"id":"1","avatar":"x","first_message":"hi"},{"name":"B"},"odd"]})",
         R"({"is_group_chat":true,"roles":[{"id":"1","avatar":"x"},{"name":"B"},"odd"]})"},
        {R"({"title":null,"role":null,"is_pinned":"true","created_at":5})", R"({"is_pinned":"true","created_at":5})"},
        {R"({"title":"first","title":"second"})", R"({"title":"second"})"},
        {R"({})", R"({})"},
        {R"([1,2])", nullptr},
        {R"({broken)", nullptr},
        {R"({"a":1} trailing)", nullptr},
        {"", nullptr},
    };
    ChatSummaryReader reader;
    for (const Case& c : cases) {
        const auto got = reader.read(c.data);
        if (!c.extract) {
            EXPECT_FALSE(got.has_value()) << c.data;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.data;
        EXPECT_EQ(dumpJson(*got), qs(c.extract)) << c.data;
    }
}

TEST(ChatSummaryReader, LongRecordsOneAfterAnother)
{
    // The reader reuses its buffer: a short record after a long one must not see the long
    // one's tail.
    ChatSummaryReader reader;
    const std::string longText = R"({"title":")" + std::string(100000, 'x') + R"(","is_pinned":false})";
    ASSERT_TRUE(reader.read(longText).has_value());
    const auto shortOne = reader.read(R"({"title":"s"})");
    ASSERT_TRUE(shortOne.has_value());
    EXPECT_EQ(dumpJson(*shortOne), R"({"title":"s"})");
}
