#pragma once
#include <QString>

// Removes fake chain-of-thought: every <details ...>...</details> element (letter case
// ignored, across lines; it ends at the first "</details>") that holds a <fakecot> marker
// ("<fakecot", optional blanks, optional "/", ">"). Other detail elements are content.
class CotFilter {
public:
    CotFilter() = delete;
    static QString filterCotDetails(const QString& text);
};
