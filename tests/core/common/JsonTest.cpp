#include "core/common/Json.h"

#include <gtest/gtest.h>

TEST(Json, KeepsKeyOrderAndFloatForm)
{
    Json j = Json::parse(R"({"b":1,"a":9.0,"c":"x"})");
    EXPECT_EQ(j.dump(), R"({"b":1,"a":9.0,"c":"x"})");
}

TEST(Json, ReadsValuesOfMixedTypes)
{
    const Json j = Json::parse(R"({"s":"hi","n":42,"f":"3.5","t":"true","b":false,"ns":" 7 ","bad":"x","l":["a",1,"b"]})");
    struct Case { const char* key; QString text; long long integer; bool flag; };
    const Case cases[] = {
        {"s", "hi", -1, false},
        {"n", "42", 42, true},
        {"f", "3.5", 3, false},
        {"t", "true", -1, true},
        {"b", "false", -1, false},
        {"ns", " 7 ", 7, false},
        {"bad", "x", -1, false},
        {"missing", "", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(jsonString(j, c.key), c.text);
        EXPECT_EQ(jsonInt(j, c.key, -1), c.integer);
        EXPECT_EQ(jsonBool(j, c.key, false), c.flag);
    }
    EXPECT_DOUBLE_EQ(jsonDouble(j, "f"), 3.5);
    EXPECT_EQ(jsonStringList(j, "l"), (QStringList{"a", "b"}));
}

TEST(Json, ParseFailureGivesFallback)
{
    EXPECT_TRUE(parseJsonOr("{not json", Json::object()).is_object());
    EXPECT_EQ(parseJsonOr("[1,2]").size(), 2u);
    EXPECT_EQ(dumpJson(Json{{"k", "中文"}}), QString::fromUtf8(R"({"k":"中文"})"));
}
