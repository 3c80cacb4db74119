#include "core/livepage/LivePageValues.h"

QString LivePageValues::text(const Json& value)
{
    if (value.is_null()) return QStringLiteral("null");
    if (value.is_object() || value.is_array()) return qs(value.dump());
    return jsonToString(value);
}

QString LivePageValues::argText(const Json& args, size_t index, const QString& fallback)
{
    if (!args.is_array() || args.size() <= index) return fallback;
    return text(args[index]);
}
