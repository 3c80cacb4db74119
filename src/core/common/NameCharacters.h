#pragma once
#include <QString>

// Characters that make a file name read other than it is, or not read at all: C0 and C1
// controls (U+009B is the 8-bit CSI of terminals), the bidirectional embeddings, overrides,
// isolates and marks ("report\u202Egpj.md" shows as "reportdm.jpg"), the zero-width ones and
// the line and paragraph separators. One rule for every name that may reach another machine:
// what the application names a file it takes in, what the backup writes and what a restore
// accepts from an archive.
namespace NameCharacters {
bool misleads(char32_t c);
// Whether `name` holds such a character.
bool anyMisleading(const QString& name);
// `name` with each such character replaced by `replacement`.
QString replaceMisleading(const QString& name, QChar replacement = QLatin1Char('_'));
} // namespace NameCharacters
