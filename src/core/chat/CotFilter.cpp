/*
 * Matches each details element with one pattern and tests it with a second, so an element without
 * the marker is put back unchanged.
 */
#include "core/chat/CotFilter.h"

#include "core/util/RegexReplace.h"

#include <QRegularExpression>

QString CotFilter::filterCotDetails(const QString& text)
{
    if (text.isEmpty()) return text;
    static const QRegularExpression details(QStringLiteral("<details[^>]*>.*?</details>"),
                                            QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression marker(QStringLiteral("<fakecot\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    // A single pattern for both could run past one element's closing tag to find a marker in the
    // next.
    return replaceEachMatch(text, details, [](const QRegularExpressionMatch& m) {
        return m.capturedView().contains(marker) ? QString() : m.captured();
    });
}
