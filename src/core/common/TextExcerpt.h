#pragma once
// What a server said, cut to a length a message can show: a refusal may carry a megabyte of
// text, and neither a toast nor a log line is the place for it.
#include <QByteArray>
#include <QString>

class TextExcerpt {
public:
    TextExcerpt() = delete;
    // Shown in a message; kept in an error text (and so in the log).
    static constexpr qsizetype kShown = 300;
    static constexpr qsizetype kKept = 2000;
    // `text` with at most `maxChars` characters: cut between whole characters (a surrogate
    // pair, a letter and its combining marks stay together) and ended with "…" when cut.
    static QString cut(const QString& text, qsizetype maxChars);
    // The same of UTF-8 bytes, decoding only their start.
    static QString cut(const QByteArray& utf8, qsizetype maxChars);
};
