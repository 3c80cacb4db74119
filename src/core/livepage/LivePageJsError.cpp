#include "core/livepage/LivePageJsError.h"

#include "core/livepage/LivePageValues.h"

#include <cmath>

namespace {
std::optional<int> integerOf(const Json& obj, const char* key)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (it->is_number_integer() || it->is_number_unsigned()) return int(it->get<long long>());
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (std::isfinite(d) && d == std::floor(d)) return int(d);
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
