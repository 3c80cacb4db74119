#pragma once
#include <QString>
#include <optional>

// Typed numbers of the slider's input dialog: digits, at most one point, digits.
class NumericInput {
public:
    // The longest leading part of `text` of the form digits[.digits]; the rest is dropped.
    static QString filter(const QString& text);
    // A filtered text read as a number; empty text and a lone point are no number.
    static std::optional<double> parse(const QString& text);
    // The shortest decimal that reads back as `v`, always with a point (10 -> "10.0").
    static QString shortestDecimal(double v);
    // `v` with exactly `decimals` digits after the point, halves rounded away from zero.
    static QString fixed(double v, int decimals);
};
