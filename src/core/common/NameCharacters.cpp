#include "core/common/NameCharacters.h"

namespace NameCharacters {

bool misleads(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f)     // C0, DEL, C1
        || c == 0x061c                               // Arabic letter mark
        || (c >= 0x200b && c <= 0x200f)              // zero-width space, non-joiner, joiner; LRM, RLM
        || c == 0x2028 || c == 0x2029                // line and paragraph separators
        || (c >= 0x202a && c <= 0x202e)              // embeddings and overrides
        || c == 0x2060                               // word joiner
        || (c >= 0x2066 && c <= 0x2069)              // isolates
        || c == 0xfeff;                              // zero-width no-break space
}

// Every such character lies in the Basic Multilingual Plane: the UTF-16 units are looked at
// one by one, and a surrogate (half of another character) is none of them.
bool anyMisleading(const QString& name)
{
    for (const QChar c : name)
        if (misleads(c.unicode())) return true;
    return false;
}

QString replaceMisleading(const QString& name, QChar replacement)
{
    QString out = name;
    for (QChar& c : out)
        if (misleads(c.unicode())) c = replacement;
    return out;
}

} // namespace NameCharacters
