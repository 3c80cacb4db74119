#pragma once
#include "core/common/Json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <string>
#include <utility>
#include <vector>

class ByteSource;

// The JSON files of an unpacked backup archive. A parsed record costs what its values cost,
// not what its bytes do: a file of single-digit numbers takes some twenty times its size, one
// of long strings little more than its size. So a record is parsed into memory only after a
// streaming pass (JsonScanner, which holds no value) has found what the parse would take, and
// only under a budget of the machine's memory. What needs no whole record never parses one:
// the preview reads the few fields it shows in a stream, and chat, story and list files merge
// into the local ones in a stream, so files of any size the application writes come back. A
// run (a restore, a preview) parses one record at a time, so the budget holds for the run.
namespace BackupRecordFile {
inline constexpr qint64 kMaxIndexBytes = 64LL * 1024 * 1024;
// An object parsed whole looks each key up among those before it: one of more members than
// this is no record of ours, and would take minutes.
inline constexpr qint64 kMaxMembers = 1 << 16;

// The memory a record parsed whole may take on a machine of `physicalBytes`: a sixteenth of
// it, within 256 MB and 1 GB.
qint64 memoryBudgetOf(qint64 physicalBytes);
// That of this machine (or the one set for tests).
qint64 memoryBudget();
// A budget of `bytes` (0 goes back to the machine's), for tests.
void setMemoryBudgetForTests(qint64 bytes);

// What a streaming pass tells of a record without holding it.
struct Shape {
    bool json = false;         // the text is one JSON value, nesting no deeper than JsonInput::kMaxDepth
    bool object = false;       // ... and it is an object
    bool array = false;        // ... or an array
    qint64 treeBytes = 0;      // the memory the parsed value holds (an upper estimate)
    qint64 parsedBytes = 0;    // the most the parse takes on its way there: the value, the
                               // parser's buffer of the longest text, a list as it grows
    qint64 widestObject = 0;   // the most members of one object
    QString error;             // why it is not JSON
};
Shape shapeOf(const QString& path);
Shape shapeOf(const QByteArray& bytes);
Shape shapeOf(ByteSource& source);

// Why the record at `path` cannot be parsed whole ("" when it can): not JSON, or a parse past
// the memory budget. `name` is how the text names it.
QString refusalOf(const QString& path, const QString& name);

// Why the event book at `path` cannot come back ("" when it can): not a JSON object, or what
// its restore holds past the memory budget. A book's events are never parsed: they are merged
// in a stream (writeMergedArrays); what is held is its other fields, parsed, and the ids of
// its events. One rule for the backup, the preview and the restore.
QString eventBookRefusalOf(const QString& path, const QString& name);
QString eventBookRefusalOf(ByteSource& source, const QString& name);
// fields() of an event book read from `source`, and in the same pass eventBookRefusalOf() into
// `refusal`.
Json eventBookFields(ByteSource& source, const QStringList& paths, const QString& name, QString& refusal);

// The number of elements of a record that is a list, -1 for any other JSON; read in a stream.
// Throws KivelError when it is not JSON.
qint64 listLength(ByteSource& source, const QString& name);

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
// The same of a record read from `source` (an archive entry as it is unpacked), named `name`.
Json fields(ByteSource& source, const QStringList& paths, const QString& name);

// Where a value lies in a record file, in bytes.
struct Range {
    qint64 begin = 0, end = 0;
};
// The top-level members of an object record in their order, each with where its value lies
// (a key written twice stands at its first place with its last value, as the parser takes
// it). False when the file is not a JSON object, or not one of a record's size of keys.
bool memberRanges(const QString& path, std::vector<std::pair<std::string, Range>>& out);
// The text at `range` of the file (throws KivelError when it cannot be read).
QByteArray textAt(const QString& path, Range range);

// Writes to `target`, through a temporary renamed over it, `head`, then the elements of the
// arrays at `localArray` of `local` and at `backupArray` of `backup` merged as
// BackupMerge::mergeById merges them (an empty `local`: the backup's elements alone), then
// `tail`. The elements are copied as they are written, never parsed; what is held is the
// backup's ids and where their elements lie. False (nothing written) when a range holds no
// JSON array; throws KivelError when the write fails, and "The backup archive was refused: …"
// when the backup's ids would take more memory than the budget.
bool writeMergedArrays(const QString& local, Range localArray, const QString& backup, Range backupArray, const QByteArray& head,
                       const QByteArray& tail, const QString& target);

// Writes to `target` (through a temporary renamed over it) the object merge of the object
// records `local` and `backup`: the local keys in their order, each with the backup's value
// when the backup has the key, then the backup's other keys in its order. Values are copied as
// they are written, never parsed; a backup of the same bytes leaves the file unwritten. False
// (and nothing written) when either file is not a JSON
// object; throws KivelError when the write fails.
bool mergeObjectFiles(const QString& local, const QString& backup, const QString& target);
} // namespace BackupRecordFile
