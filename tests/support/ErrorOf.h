#pragma once
// The localised message a call fails with, for checks of the texts users see.
#include "core/common/KivelError.h"

#include <QString>
#include <functional>

// The message of the KivelError `f` throws, or "<no error>" when it returns.
inline QString errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const KivelError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}
