#pragma once
#include <QString>

// Reduces a message to the plain words the full-text index keeps: status bar and think
// blocks removed, then every tag, then everything but CJK ideographs (U+4E00..U+9FFF),
// ASCII letters and digits and whitespace (dropped characters leave no space), then runs
// of whitespace made one space and the ends trimmed.
class ContentFilter {
public:
    ContentFilter() = delete;
    static QString filterForIndexing(const QString& text);
    // Makes the full-text index clean messages this way (and drop fake reasoning blocks).
    static void installIntoFullTextIndex();
};
