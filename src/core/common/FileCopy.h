#pragma once
#include <QFileDevice>
#include <QString>

namespace FileCopy {

// Puts a copy of `source` at `target` through a temporary beside it that replaces the target
// in one rename once it is whole: a failed or killed copy leaves the target as it was, never
// truncated or removed. `permissions`, when given, are those of the new file. False when the
// source cannot be read or the copy cannot be written; a target that is the source itself is
// left alone and counts as done.
bool replaceWithCopy(const QString& source, const QString& target,
                     QFileDevice::Permissions permissions = QFileDevice::Permissions());

} // namespace FileCopy
