#pragma once
#include "core/common/Json.h"

#include <QList>
#include <QString>

// One LivePage tag found in a text: offsets of the whole tag (UTF-16, end exclusive).
struct LivePageTag {
    QString slug;
    Json data; // a JSON object
    qsizetype startIndex = 0;
    qsizetype endIndex = 0;
};

// One piece of a split text: plain text, or a tag with its parsed data.
struct ContentSegment {
    enum class Type { text, livepage };
    Type type = Type::text;
    QString content; // the text piece, or the whole tag as written
    QString slug;    // tags only
    Json data;       // tags only: a JSON object

    static ContentSegment text(const QString& t) { return ContentSegment{Type::text, t, QString(), Json()}; }
    bool isLivePage() const { return type == Type::livepage; }
};

// The grammar of LivePage tags in message text:
//     <LivePage slug="quiz">{"q": 1}</LivePage>
// an element named LivePage whose only attribute is a double-quoted slug and whose body,
// trimmed, is a JSON object; it may stand inside a Markdown code fence. Stateless; bad input
// never raises (it is skipped or shown as text, with a log line).
class LivePageExtractor {
public:
    LivePageExtractor() = delete;

    static bool hasLivePageTag(const QString& text);
    // Every tag removed, then the ends trimmed; a fenced tag leaves its empty fence behind.
    static QString removeLivePageTags(const QString& text);
    // Tags whose body is a JSON object, in text order (fenced ones included).
    static QList<LivePageTag> extractFromContent(const QString& text);
    // Slug -> data of the tags of the last message only; a later tag replaces an earlier one.
    static Json extractFromMessages(const Json& messages);
    // Plain pieces (not trimmed, blank ones dropped) and tag pieces, fences around a lone tag
    // removed; a tag whose body is not an object stays text, an empty body vanishes.
    static QList<ContentSegment> splitContentWithLivePages(const QString& text);
};
