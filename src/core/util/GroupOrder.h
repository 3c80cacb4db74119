#pragma once
#include <QString>
#include <QStringList>

// Order of the group chips: the all-label first (only when present), the rest by UTF-16 code units.
class GroupOrder {
public:
    static QString allLabel();
    static QStringList sorted(const QStringList& groups);
};
