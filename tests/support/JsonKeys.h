#pragma once
// The keys of a JSON object in their stored order, for checks that the order is kept.
#include "core/common/Json.h"

#include <QStringList>

inline QStringList keysOf(const Json& object)
{
    QStringList out;
    for (auto it = object.begin(); it != object.end(); ++it) out << qs(it.key());
    return out;
}
