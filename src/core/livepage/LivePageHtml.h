#pragma once
#include "core/common/Json.h"

#include <QString>

// What the overlay writes into a page's HTML before it loads it: the data object, the page
// environment and the fixed bridge script.
class LivePageHtml {
public:
    LivePageHtml() = delete;

    // JSON text that can stand inside a <script> element: every "<" and the line separators
    // U+2028 and U+2029 are written as \u escapes, so no value can end the element or open a
    // comment in it, and the decoded value is unchanged. Throws when the value has no JSON
    // form.
    static QString scriptJson(const Json& value);
    // The two script elements of the bridge (the namespace, then the error reporter).
    static QString bridgeScript();
    // The data script, the environment script and the bridge, put just before the first
    // "</head>", else just after the first "<body>", else in front (exact, case-sensitive
    // matches). The HTML unchanged when a value cannot be written (logged).
    static QString injectDataToHtml(const QString& html, const Json& data, const Json& environment);
};
