#include "core/common/KivelError.h"

QString errorText(const std::exception& e)
{
    if (auto k = dynamic_cast<const KivelError*>(&e)) return k->message();
    return QString::fromUtf8(e.what());
}
