#pragma once
#include "core/common/Json.h"

#include <QString>

// The JSON files of an unpacked backup archive, read into memory only under a cap: a parsed
// record costs several times its bytes, so a crafted file of blanks or one huge string must not
// take the machine's memory. The caps sit far above what the application writes: an index
// holds the typed preferences and the list of entry names (a few MB for the largest
// collections we have seen); a chat, story or event book file reaches tens of MB.
namespace BackupRecordFile {
inline constexpr qint64 kMaxIndexBytes = 64LL * 1024 * 1024;
inline constexpr qint64 kMaxRecordBytes = 128LL * 1024 * 1024;

// Throws KivelError "The backup archive was refused: …" when the file is larger than
// `maxBytes` (before reading it) or is not JSON, and KivelError when it cannot be read.
Json read(const QString& path, qint64 maxBytes = kMaxRecordBytes);

// The same, with a file that cannot be read, is too large or is not JSON given as null.
Json readOrNull(const QString& path, qint64 maxBytes = kMaxRecordBytes);

// Throws the refusal above when the file at `path` is larger than `maxBytes`; `name` is how
// the message names it (the entry name).
void checkSize(const QString& path, const QString& name, qint64 maxBytes);
} // namespace BackupRecordFile
