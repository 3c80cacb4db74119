#include "core/chat/ThinkTagFilter.h"

#include <QRegularExpression>

QString ThinkTagFilter::filter(const QString& text)
{
    if (text.isEmpty()) return text;
    static const QRegularExpression block(QStringLiteral("<think>.*?</think>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression unclosed(QStringLiteral("<think>.*$"),
                                             QRegularExpression::DotMatchesEverythingOption);
    QString out = text;
    out.remove(block);
    out.remove(unclosed);
    return out.trimmed();
}
