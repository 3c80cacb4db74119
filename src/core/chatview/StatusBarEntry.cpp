/*
 * Splits a status-bar value at its first two bars: "icon| 72 |x" gives prefix "icon" and value
 * "72"; a value without bars stays untouched.
 */
#include "core/chatview/StatusBarEntry.h"

StatusBarEntry StatusBarEntry::of(const QString& name, const QString& value)
{
    StatusBarEntry e;
    e.name = name;
    const int bar = int(value.indexOf(QLatin1Char('|')));
    if (bar < 0) {
        e.value = value;
        return e;
    }
    const int next = int(value.indexOf(QLatin1Char('|'), bar + 1));
    e.prefix = value.left(bar).trimmed();
    e.value = (next < 0 ? value.mid(bar + 1) : value.mid(bar + 1, next - bar - 1)).trimmed();
    return e;
}
