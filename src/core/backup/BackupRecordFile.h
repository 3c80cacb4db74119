#pragma once
#include "core/common/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The JSON files of an unpacked backup archive. A parsed record costs what its values cost,
// not what its bytes do: a file of single-digit numbers takes some twenty times its size, one
// of long strings little more than its size. So a record is parsed into memory only after a
// streaming pass (which holds no value) has found what the parse would take, and only under a
// budget of the machine's memory. What needs no whole record never parses one: the preview
// reads the few fields it shows in a stream, and a chat or story file merges into the local
// one key by key, so files of any size the application writes come back.
namespace BackupRecordFile {
inline constexpr qint64 kMaxIndexBytes = 64LL * 1024 * 1024;

// The memory a record parsed whole may take: a sixteenth of the machine's memory, within
// 256 MB and 1 GB.
qint64 memoryBudget();
// A budget of `bytes` (0 goes back to the machine's), for tests.
void setMemoryBudgetForTests(qint64 bytes);

// What a streaming pass tells of a record without holding it.
struct Shape {
    bool json = false;         // the text is one JSON value, nesting no deeper than JsonInput::kMaxDepth
    bool object = false;       // ... and it is an object
    bool array = false;        // ... or an array
    qint64 parsedBytes = 0;    // the memory a parse would take (an upper estimate)
    QString error;             // why it is not JSON
};
Shape shapeOf(const QString& path);
Shape shapeOf(const QByteArray& bytes);

// Why the record at `path` cannot be parsed whole ("" when it can): not JSON, or a parse past
// the memory budget. `name` is how the text names it.
QString refusalOf(const QString& path, const QString& name);

// Parses the record under the budget; throws KivelError "The backup archive was refused: …"
// when it is not JSON or would take more than the budget, and KivelError when it cannot be
// read.
Json read(const QString& path);
Json parse(const QByteArray& bytes, const QString& name);

// The same, with a file that cannot be read or parsed given as null.
Json readOrNull(const QString& path);

// Some fields of an object record, read in one stream: `paths` are keys ("title") or a key of
// an object member ("role/name"). A scalar there is given as it is, an array as its element
// count; objects, and strings past 64 KB, are left out. An object of the paths found, empty
// when the record is not an object; throws KivelError when the file is not JSON.
Json fields(const QString& path, const QStringList& paths);

// Writes to `target` (through a temporary renamed over it) the object merge of the object
// records `local` and `backup`: the local keys in their order, each with the backup's value
// when the backup has the key, then the backup's other keys in its order. Values are copied as
// they are written, never parsed; a backup of the same bytes leaves the file unwritten. False
// (and nothing written) when either file is not a JSON
// object; throws KivelError when the write fails.
bool mergeObjectFiles(const QString& local, const QString& backup, const QString& target);
} // namespace BackupRecordFile
