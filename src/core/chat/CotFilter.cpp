#include "core/chat/CotFilter.h"

#include <QRegularExpression>

QString CotFilter::filterCotDetails(const QString& text)
{
    if (text.isEmpty()) return text;
    static const QRegularExpression details(QStringLiteral("<details[^>]*>.*?</details>"),
                                            QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression marker(QStringLiteral("<fakecot\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    auto it = details.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        if (!m.capturedView().contains(marker)) out += m.capturedView();
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}
