#include "core/util/NumericInput.h"

#include <gtest/gtest.h>

namespace {
struct FilterCase {
    const char* typed;
    const char* kept;
};
class NumericFilterTable : public ::testing::TestWithParam<FilterCase> {};
}

TEST_P(NumericFilterTable, KeepsTheLongestNumericPrefix)
{
    EXPECT_EQ(NumericInput::filter(QString::fromLatin1(GetParam().typed)), QString::fromLatin1(GetParam().kept));
}

INSTANTIATE_TEST_SUITE_P(All, NumericFilterTable, ::testing::Values(
    FilterCase{"1.2.3", "1.2"}, FilterCase{"12.", "12."}, FilterCase{"12..", "12."},
    FilterCase{"-5", ""}, FilterCase{"5-", "5"}, FilterCase{".5", ".5"}, FilterCase{"1 2", "1"},
    FilterCase{"abc", ""}, FilterCase{"3e5", "3"}, FilterCase{"", ""}, FilterCase{"0.25", "0.25"},
    FilterCase{"+1", ""}));

TEST(NumericInput, ParsesWhatTheFieldCanHold)
{
    EXPECT_EQ(NumericInput::parse("5."), 5.0);
    EXPECT_EQ(NumericInput::parse(".5"), 0.5);
    EXPECT_EQ(NumericInput::parse("2"), 2.0);
    EXPECT_EQ(NumericInput::parse(""), std::nullopt);
    EXPECT_EQ(NumericInput::parse("."), std::nullopt);
    EXPECT_EQ(NumericInput::parse("1.2.3"), std::nullopt);
}

TEST(NumericInput, BoundsAndInitialText)
{
    EXPECT_EQ(NumericInput::shortestDecimal(0), "0.0");
    EXPECT_EQ(NumericInput::shortestDecimal(2), "2.0");
    EXPECT_EQ(NumericInput::shortestDecimal(10), "10.0");
    EXPECT_EQ(NumericInput::shortestDecimal(0.1), "0.1");
    EXPECT_EQ(NumericInput::shortestDecimal(1.5), "1.5");
    EXPECT_EQ(NumericInput::fixed(0.7, 2), "0.70");
    EXPECT_EQ(NumericInput::fixed(20, 0), "20");
    EXPECT_EQ(NumericInput::fixed(0.125, 2), "0.13"); // an exact half rounds away from zero
    EXPECT_EQ(NumericInput::fixed(2.5, 0), "3");
}
