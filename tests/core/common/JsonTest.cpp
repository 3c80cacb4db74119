#include "core/common/Json.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <limits>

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

TEST(Json, NumbersNoWholeNumberHoldsGiveTheFallback)
{
    const Json j = Json::parse(R"({"big":1e30,"small":-1e19,"bigText":"1e300","edge":-9.2233720368547758e18,"neg":-2.5,"frac":" 8.9 "})");
    const std::pair<const char*, long long> cases[] = {
        {"big", -1}, {"small", -1}, {"bigText", -1}, {"edge", std::numeric_limits<long long>::min()}, {"neg", -2}, {"frac", 8},
    };
    for (const auto& [key, expected] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(jsonInt(j, key, -1), expected);
    }
}

TEST(Json, ClampedIntHoldsEveryNumberToIntsRange)
{
    const Json j = Json::parse(R"([1e30,-1e30,3000000000,-3000000000,18446744073709551615,12,7.9,-7.9])");
    const int expected[] = {INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX, 12, 7, -7};
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(jsonClampedInt(j[i]), expected[i]);
    }
    EXPECT_THROW(jsonClampedInt(Json("12")), Json::type_error);
}

TEST(Json, ParseFailureGivesFallback)
{
    EXPECT_TRUE(parseJsonOr("{not json", Json::object()).is_object());
    EXPECT_EQ(parseJsonOr("[1,2]").size(), 2u);
    EXPECT_EQ(dumpJson(Json{{"k", "中文"}}), QString::fromUtf8(R"({"k":"中文"})"));
}
