/*
 * Reads typed values out of a tool call's JSON arguments and formats doubles as text. The four
 * typed getters share one path: find() looks the name up, the getter checks the JSON type, and
 * wrongType() throws when it does not fit. Since find() treats JSON null as absent, a getter
 * returns nullopt for both. doubleText() stands apart from the class and needs no arguments
 * object.
 */
#include "core/agent/ToolArgs.h"

#include <charconv>
#include <cmath>

namespace {
const char* typeName(const Json& v)
{
    if (v.is_string()) return "String";
    // Must come before is_number(), which is also true for integers; otherwise 3 would be reported
    // as "double".
    if (v.is_number_integer()) return "int";
    if (v.is_number()) return "double";
    if (v.is_boolean()) return "bool";
    if (v.is_array()) return "List";
    if (v.is_object()) return "Map";
    return "Null";
}
}

// The pointer refers into args_, so it is valid only while this ToolArgs lives.
const Json* ToolArgs::find(const char* name, bool required) const
{
    const auto it = args_.find(name);
    if (it == args_.end() || it->is_null()) {
        if (required) throw ToolArgumentError(QStringLiteral("Missing required argument '%1'").arg(QLatin1String(name)));
        return nullptr;
    }
    return &*it;
}

void ToolArgs::wrongType(const char* name, const Json& v, const char* want)
{
    throw ToolArgumentError(QStringLiteral("type '%1' is not a subtype of type '%2' (argument '%3')")
                                .arg(QLatin1String(typeName(v)), QLatin1String(want), QLatin1String(name)));
}

std::optional<QString> ToolArgs::text(const char* name, bool required) const
{
    const Json* v = find(name, required);
    if (!v) return std::nullopt;
    if (!v->is_string()) wrongType(name, *v, "String");
    return qs(v->get<std::string>());
}

std::optional<qint64> ToolArgs::integer(const char* name, bool required) const
{
    const Json* v = find(name, required);
    if (!v) return std::nullopt;
    if (!v->is_number_integer()) wrongType(name, *v, "int");
    return v->get<qint64>();
}

std::optional<double> ToolArgs::number(const char* name, bool required) const
{
    const Json* v = find(name, required);
    if (!v) return std::nullopt;
    if (!v->is_number()) wrongType(name, *v, "num");
    return v->get<double>();
}

std::optional<bool> ToolArgs::boolean(const char* name, bool required) const
{
    const Json* v = find(name, required);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) wrongType(name, *v, "bool");
    return v->get<bool>();
}

QString doubleText(double v)
{
    if (std::isnan(v)) return QStringLiteral("NaN");
    if (std::isinf(v)) return v > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Negative zero compares equal to 0, so only the sign bit tells the two apart.
    if (v == 0) return std::signbit(v) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    char buf[64];
    const double a = std::fabs(v);
    if (a >= 1e-6 && a < 1e21) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        QString s = QString::fromLatin1(buf, r.ptr - buf);
        // Shortest fixed text of a whole number has no point: 5 arrives as "5" and leaves as
        // "5.0".
        if (!s.contains(QLatin1Char('.'))) s += QStringLiteral(".0");
        return s;
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    QString s = QString::fromLatin1(buf, r.ptr - buf);
    // "1e-07" -> "1e-7", "1e+21" stays.
    const qsizetype e = s.indexOf(QLatin1Char('e'));
    QString mant = s.left(e), exp = s.mid(e + 1);
    // std::to_chars puts a sign after the 'e' even for positive exponents, so the digits start at
    // index 1.
    const QChar sign = exp.at(0);
    QString digits = exp.mid(1);
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0'))) digits.remove(0, 1);
    return mant + QLatin1Char('e') + sign + digits;
}
