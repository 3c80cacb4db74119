#include "core/prompt/ChatConfigForm.h"

#include <gtest/gtest.h>

TEST(ChatConfigForm, CountFields)
{
    struct Case {
        const char* text;
        const char* error; // "" = valid
    };
    const std::vector<Case> cases = {
        {"", "hint"}, {"0", "Please enter a valid number"}, {"000", "Please enter a valid number"}, {"0010", ""},
        {"1", ""},    {"99999999999", "Please enter a valid number"}, {"12", ""},
    };
    for (const Case& c : cases) {
        const auto e = ChatConfigForm::countError(c.text, "hint");
        EXPECT_EQ(e.value_or(""), c.error) << c.text;
    }
}

TEST(ChatConfigForm, TemperatureTexts)
{
    const std::vector<std::pair<double, const char*>> received = {{0.0, "0.0"}, {0.7, "0.7"}, {2.0, "2.0"}, {1.25, "1.25"}, {0.1 + 0.2, "0.30000000000000004"}};
    for (const auto& [v, text] : received) EXPECT_EQ(ChatConfigForm::temperatureText(v), text) << v;
    const std::vector<std::pair<double, const char*>> slider = {{0.3, "0.3"}, {2.0, "2.0"}, {0.1 + 0.2, "0.3"}, {0, "0.0"}};
    for (const auto& [v, text] : slider) EXPECT_EQ(ChatConfigForm::sliderTemperatureText(v), text) << v;
    EXPECT_EQ(ChatConfigForm::parseTemperature("abc"), 0.0);
    EXPECT_EQ(ChatConfigForm::parseTemperature(" 1.5 "), 1.5);
}
