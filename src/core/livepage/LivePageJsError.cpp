#include "core/livepage/LivePageJsError.h"

#include "core/livepage/LivePageValues.h"

#include <cmath>
#include <limits>

namespace {
std::optional<int> integerOf(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    // A page reports what it likes: a position past int is no position, not a wrapped one.
    constexpr auto lo = std::numeric_limits<int>::min();
    constexpr auto hi = std::numeric_limits<int>::max();
    if (it->is_number_unsigned()) {
        const auto v = it->get<unsigned long long>();
        return v <= static_cast<unsigned long long>(hi) ? std::optional<int>(int(v)) : std::nullopt;
    }
    if (it->is_number_integer()) {
        const auto v = it->get<long long>();
        return v >= lo && v <= hi ? std::optional<int>(int(v)) : std::nullopt;
    }
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isfinite(d) && d == std::floor(d) && d >= lo && d <= hi) return int(d);
        return std::nullopt;
    }
    if (it->is_string()) {
        bool ok = false;
        const int v = qs(it->get<std::string>()).trimmed().toInt(&ok);
        if (ok) return v;
    }
    return std::nullopt;
}
}

QString LivePageJsError::format() const
{
    QString out = QStringLiteral("[") + type + QStringLiteral("] ") + message;
    if (source && !source->isEmpty()) out += QStringLiteral(" @ ") + *source;
    out += QLatin1Char(' ');
    if (line) {
        out += QStringLiteral("(") + QString::number(*line);
        if (column) out += QLatin1Char(':') + QString::number(*column);
        out += QLatin1Char(')');
    }
    return out;
}

std::optional<LivePageJsError> LivePageJsError::fromReport(const Json& report)
{
    LivePageJsError e;
    if (report.is_object()) {
        e.type = LivePageValues::text(report.value("type", Json(""))).trimmed();
        e.message = LivePageValues::text(report.value("message", Json(""))).trimmed();
        if (report.contains("source") && !report["source"].is_null()) e.source = LivePageValues::text(report["source"]);
        e.line = integerOf(report, "line");
        e.column = integerOf(report, "column");
    } else {
        e.message = LivePageValues::text(report);
    }
    if (e.message.isEmpty()) return std::nullopt;
    if (e.type.isEmpty()) e.type = QStringLiteral("js");
    return e;
}
