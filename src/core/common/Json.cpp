#include "core/common/Json.h"
#include "core/common/JsonInput.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

QString jsonToString(const Json& v, const QString& def)
{
    if (v.is_string()) return qs(v.get_ref<const std::string&>());
    if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.is_number_integer()) return QString::number(v.get<long long>());
    if (v.is_number_unsigned()) return QString::number(v.get<unsigned long long>());
    if (v.is_number_float()) return qs(v.dump());
    return def;
}

QString jsonString(const Json& obj, const char* key, const QString& def)
{
    if (!obj.is_object()) return def;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return def;
    return jsonToString(*it, def);
}

bool jsonBool(const Json& obj, const char* key, bool def)
{
    if (!obj.is_object()) return def;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return def;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    if (it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        if (s == "true" || s == "1") return true;
        if (s == "false" || s == "0") return false;
    }
    return def;
}

namespace {
// A whole number from a double only where one exists: past the range the cast is undefined.
std::optional<long long> wholeOf(double d)
{
    if (!std::isfinite(d) || d < -0x1p63 || d >= 0x1p63) return std::nullopt;
    return static_cast<long long>(d);
}
}

long long jsonInt(const Json& obj, const char* key, long long def)
{
    if (!obj.is_object()) return def;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return def;
    if (it->is_number_integer() || it->is_number_unsigned()) return it->get<long long>();
    if (it->is_number_float()) {
        return wholeOf(it->get<double>()).value_or(def);
    }
    if (it->is_string()) {
        bool ok = false;
        const QString s = qs(it->get_ref<const std::string&>()).trimmed();
        long long v = s.toLongLong(&ok);
        if (ok) return v;
        const double d = s.toDouble(&ok);
        if (ok) return wholeOf(d).value_or(def);
    }
    return def;
}

int jsonClampedInt(const Json& number)
{
    if (number.is_number_unsigned()) return int(std::min<unsigned long long>(number.get<unsigned long long>(), INT_MAX));
    if (number.is_number_integer()) return int(std::clamp<long long>(number.get<long long>(), INT_MIN, INT_MAX));
    const double d = number.get<double>();
    if (std::isnan(d)) return 0;
    return int(std::clamp<double>(d, INT_MIN, INT_MAX));
}

double jsonDouble(const Json& obj, const char* key, double def)
{
    if (!obj.is_object()) return def;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return def;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        bool ok = false;
        double d = qs(it->get_ref<const std::string&>()).trimmed().toDouble(&ok);
        if (ok) return d;
    }
    return def;
}

QStringList jsonStringList(const Json& obj, const char* key)
{
    QStringList out;
    if (!obj.is_object()) return out;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_array()) return out;
    for (const auto& e : *it) {
        if (e.is_string()) out << qs(e.get_ref<const std::string&>());
    }
    return out;
}

Json parseJsonOr(const QString& text, const Json& fallback)
{
    Json j = JsonInput::tryParse(text.toStdString());
    // Not a conditional expression: that would copy the parsed value instead of moving it.
    if (j.is_discarded()) return fallback;
    return j;
}

QString dumpJson(const Json& j, int indent)
{
    return qs(j.dump(indent, ' ', false, Json::error_handler_t::replace));
}
