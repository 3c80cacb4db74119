#pragma once
#include "core/common/Json.h"

#include <QSet>
#include <QString>

// The merge and selection rules that the preview and the restore share.
namespace BackupMerge {
// Local elements stay in place; a backup object with an `id` equal (as a value) to a local
// object's replaces it there; everything else from the backup is appended. Each id is looked up
// once, by its key: linear in the elements of both.
Json mergeById(Json local, Json backup);
// A text that two ids have alike exactly when they are equal as values (the number 5 and the
// text "5" differ, 5 and 5.0 do not).
std::string idKey(const Json& id);
// Local keys stay, every backup key is set in the backup's order.
Json mergeObject(const Json& local, const Json& backup);
// The id of a content file (story, knowledge book, chat file) in a preview item and in the
// restore selection: the file name without its last extension. One rule for both sides, so an
// item chosen in the preview is the file the restore takes.
QString fileId(const QString& fileName);
// The ids a file answers to: its own, and for "<book>.vector.json" also the id of <book>.
QStringList fileIds(const QString& fileName);
// The item key of a preview item: `id` as text, ":", then name / title / fileName / "unnamed".
QString itemKey(const Json& item);
// The id parts of the entries whose value is true.
QStringList selectedIds(const Json& selection);
// The item choice of `category` in a restore's detailed options: null when the category has
// none (no map, or an empty one), so that everything of it comes back. An empty map means
// the same for every kind: only a map with entries chooses, and then only its true ones.
const Json* itemChoice(const Json& detailed, const char* category);
// The id of a backup item as text ("" when absent; numbers written in decimal).
QString idText(const Json& value);
} // namespace BackupMerge
