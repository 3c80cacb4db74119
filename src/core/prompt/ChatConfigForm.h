#pragma once
// The rules of the global chat settings form: how its count fields are checked and how the
// temperature is written into its field.
#include <QString>
#include <optional>

class ChatConfigForm {
public:
    // The message a count field shows on Save, or none when it is valid: its own hint when
    // empty, "Please enter a valid number" when it is not an integer of at least 1.
    static std::optional<QString> countError(const QString& text, const QString& emptyHint);
    // The four fields' hints (which are also their messages when empty).
    static QString historyCountHint();
    static QString maxTokensHint();
    static QString groupHistoryCountHint();
    static QString groupMaxTokensHint();

    // A received temperature in the shortest decimal form that reads back the same, with a
    // fraction always shown (0.0 gives "0.0", 0.7 gives "0.7").
    static QString temperatureText(double value);
    // A slider value with exactly one decimal (2 gives "2.0").
    static QString sliderTemperatureText(double value);
    // The number in the temperature field; 0 when it is not one.
    static double parseTemperature(const QString& text);
};
