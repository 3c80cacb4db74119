#pragma once
#include <QRegularExpression>
#include <QString>
#include <functional>

// Every match of `re` in `text`, left to right and not overlapping, replaced by what
// `replacement` makes of it; the text between matches is kept as it is.
QString replaceEachMatch(const QString& text, const QRegularExpression& re,
                         const std::function<QString(const QRegularExpressionMatch&)>& replacement);
