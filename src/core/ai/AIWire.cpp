/*
 * Reads provider replies into JSON and numbers, and words the errors that several dialects share.
 * Text is turned into UTF-8 and takes the same parse as bytes. The number readers accept a JSON
 * number or a text holding one, and return nullopt for the rest.
 */
#include "core/ai/AIWire.h"

#include "core/l10n/Tx.h"
#include "core/common/JsonInput.h"

#include <cmath>

Q_LOGGING_CATEGORY(lcAiWire, "kivel.ai.wire", QtWarningMsg)

Json AIWire::parse(const QByteArray& bytes)
{
    return JsonInput::tryParse(bytes, JsonInput::LoneHalves::replace);
}

Json AIWire::parseWhole(QByteArray&& body)
{
    return JsonInput::tryParseQuick(std::move(body));
}

Json AIWire::parse(const QString& text)
{
    return parse(text.toUtf8());
}

std::optional<long long> AIWire::integer(const Json& value)
{
    if (value.is_number_integer() || value.is_number_unsigned()) return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 3.0 reads as 3, while 3.5 gives nullopt instead of being rounded.
        if (std::isfinite(d) && std::floor(d) == d) return static_cast<long long>(d);
        return std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        // Trimmed first, so " 42 " reads as 42; the text "4.0" fails here, although the JSON
        // number 4.0 passes above.
        const long long v = qs(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return v;
    }
    return std::nullopt;
}

std::optional<double> AIWire::real(const Json& value)
{
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double v = qs(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(v)) return v;
    }
    return std::nullopt;
}

QString AIWire::emptyResponse()
{
    return tx("Empty response received", "接收到空响应");
}

QString AIWire::missingData()
{
    return tx("API response missing data field", "API 响应中缺少 data 字段");
}

QString AIWire::unexpectedReply(const QString& what)
{
    return tx("Unexpected reply from the provider: %1", "服务商返回了无法识别的响应: %1").arg(what);
}

QString AIWire::imagesNotSupported(const QString& name)
{
    return QStringLiteral("Image generation is not supported by %1 service").arg(name);
}
