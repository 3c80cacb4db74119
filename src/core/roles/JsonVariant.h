#pragma once
#include "core/common/Json.h"

#include <QMetaType>
#include <QVariant>

// Json objects travel through page results and route arguments as QVariants; the object's
// member order (which the prompts and the comparison view show) survives the trip.
Q_DECLARE_METATYPE(Json)

class JsonVariant {
public:
    static QVariant wrap(const Json& value) { return QVariant::fromValue(value); }
    // A wrapped Json, or a QVariantMap / QVariantHash / QVariantList (converted); else null.
    static Json unwrap(const QVariant& value);
    // True for a wrapped Json object or a string-keyed map.
    static bool isMap(const QVariant& value);
};
