#include "core/util/GroupOrder.h"

#include "core/l10n/Tx.h"

#include <algorithm>

QString GroupOrder::allLabel() { return tx("All", "全部"); }

QStringList GroupOrder::sorted(const QStringList& groups)
{
    const QString all = allLabel();
    QStringList out = groups;
    std::stable_sort(out.begin(), out.end(), [&](const QString& a, const QString& b) {
        if (a == all) return b != all;
        if (b == all) return false;
        return a < b;
    });
    return out;
}
