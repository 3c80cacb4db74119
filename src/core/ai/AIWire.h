#pragma once
// Small pieces the provider services share: reading replies, numbers from texts, and the
// messages of the system's own that several dialects raise.
#include "core/common/Json.h"
#include "core/common/KivelError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QString>
#include <optional>

// Request bodies, parameters and replies of provider calls: conversation text. Off by
// default; QT_LOGGING_RULES="kivel.ai.wire.debug=true" shows them.
Q_DECLARE_LOGGING_CATEGORY(lcAiWire)

class AIWire {
public:
    // Parsed JSON, or a discarded value when the bytes are not JSON. A lone half of a
    // surrogate pair reads as U+FFFD (JsonInput::LoneHalves::replace).
    static Json parse(const QByteArray& bytes);
    static Json parse(const QString& text);
    // A whole reply's body, given up by the caller: held no longer than the parse needs it.
    static Json parseWhole(QByteArray&& body);
    static QByteArray bytes(const Json& body) { return QByteArray::fromStdString(body.dump()); }

    // A whole integer: a JSON integer, a real without a fraction, or a text holding one.
    static std::optional<long long> integer(const Json& value);
    // A real number: any JSON number, or a text holding one.
    static std::optional<double> real(const Json& value);

    // "Empty response received" / "接收到空响应"
    static QString emptyResponse();
    // "API response missing data field" / "API 响应中缺少 data 字段"
    static QString missingData();
    // A reply that is not of the shape the provider's API defines.
    static QString unexpectedReply(const QString& what);
    // "Image generation is not supported by <name> service"
    static QString imagesNotSupported(const QString& name);
};

// A task that fails with `message`: the answer of a call a dialect does not offer.
template <typename T> QCoro::Task<T> aiRefusedTask(QString message)
{
    throw KivelError(message);
    co_return T();
}
