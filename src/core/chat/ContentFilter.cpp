/*
 * Strips a message down to searchable words and registers that routine, together with the
 * reasoning-block filter, with the memory service.
 */
#include "core/chat/ContentFilter.h"

#include "core/chat/CotFilter.h"
#include "core/chat/StatusBarExtractor.h"
#include "core/memory/PersistentMemoryService.h"
#include "core/chat/ThinkTagFilter.h"

#include <QRegularExpression>

void ContentFilter::installIntoFullTextIndex()
{
    PersistentMemoryService::setFilters({&ContentFilter::filterForIndexing, &CotFilter::filterCotDetails});
}

QString ContentFilter::filterForIndexing(const QString& text)
{
    if (text.isEmpty()) return text;
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Both block filters must run before the tag pattern, which removes only the tags and would
    // leave the text inside those blocks to be indexed.
    QString s = ThinkTagFilter::filter(StatusBarExtractor::removeStatusBarTags(text));
    s.remove(tag);
    QString kept;
    kept.reserve(s.size());
    for (const QChar c : std::as_const(s)) {
        const char16_t u = c.unicode();
        const bool ideograph = u >= 0x4E00 && u <= 0x9FFF;
        const bool ascii = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        // For example "<b>Hi</b>, it's 你好!" ends as "Hi its 你好".
        if (ideograph || ascii || c.isSpace()) kept += c;
    }
    kept.replace(blanks, QStringLiteral(" "));
    return kept.trimmed();
}
