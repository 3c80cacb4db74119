#pragma once
#include <QString>

// How one status-bar field is shown: "name: value", or, for a value written as
// "prefix|value|...", the prefix (an icon or label) and the value without the name.
struct StatusBarEntry {
    QString name;
    QString prefix; // empty for a plain entry
    QString value;
    bool decorated() const { return !prefix.isEmpty(); }

    static StatusBarEntry of(const QString& name, const QString& value);
};
