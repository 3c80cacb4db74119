/*
 * Strips reasoning from a reply with two patterns that are compiled once and applied in a fixed
 * order.
 */
#include "core/chat/ThinkTagFilter.h"

#include <QRegularExpression>

QString ThinkTagFilter::filter(const QString& text, bool replaceNewlines)
{
    if (text.isEmpty()) return text;
    static const QRegularExpression block(QStringLiteral("<think>.*?</think>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression unclosed(QStringLiteral("<think>.*\\z"),
                                             QRegularExpression::DotMatchesEverythingOption);
    if (!block.isValid() || !unclosed.isValid()) return text;
    QString out = text;
    out.remove(block);
    // Must follow the removal of closed blocks: run first, it would cut from the first opening tag
    // and take the answer behind it too.
    out.remove(unclosed);
    if (replaceNewlines) out = out.trimmed().replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}
