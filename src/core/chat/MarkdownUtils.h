#pragma once
#include <QString>

class MarkdownUtils {
public:
    MarkdownUtils() = delete;
    // Every fenced block replaced by its body, then the whole text trimmed. After the opening
    // three backticks the longest known language tag there (json, xml, javascript, java,
    // swift, dart, kotlin, python, ruby, csharp, cpp, c, php, go, html, css, yaml, markdown,
    // md, bash, shell; letter case exact) and blanks up to a line break are dropped; any
    // other tag stays in the body. A fence that is never closed stays as it is.
    static QString cleanCodeBlocks(const QString& text);
};
