#pragma once
#include "core/common/Json.h"

#include <QString>
#include <optional>
#include <stdexcept>

// Reading a tool call's arguments as the schema types them. A missing required argument or
// one of another type throws ToolArgumentError, whose text names the argument and the types.
class ToolArgumentError : public std::runtime_error {
public:
    explicit ToolArgumentError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class ToolArgs {
public:
    explicit ToolArgs(const Json& args) : args_(args.is_object() ? args : Json::object()) {}

    // Absent or null gives nullopt; `required` throws instead.
    std::optional<QString> text(const char* name, bool required = false) const;
    std::optional<qint64> integer(const char* name, bool required = false) const; // JSON integers only
    std::optional<double> number(const char* name, bool required = false) const;
    std::optional<bool> boolean(const char* name, bool required = false) const;

private:
    const Json* find(const char* name, bool required) const;
    [[noreturn]] static void wrongType(const char* name, const Json& v, const char* want);
    Json args_;
};

// Dart-style number text: shortest round trip, ".0" for whole numbers, exponent outside
// 1e-6 .. 1e21, "NaN", "Infinity", "-Infinity".
QString doubleText(double v);
