#include "core/platform/PickerStartFolder.h"

#include "core/common/AppPaths.h"
#include "core/common/TestReset.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

namespace {
QHash<int, QString>& lastFolders()
{
    static QHash<int, QString> folders;
    return folders;
}
const bool kResetRegistered = [] {
    TestReset::add([] { lastFolders().clear(); });
    return true;
}();

bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }
}

QString PickerStartFolder::desktopFolder(Kind kind)
{
    (void)kResetRegistered;
    QString d;
    if (kind == Kind::picture) d = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    else if (kind == Kind::video) d = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // Without its own folder of videos, the desktop keeps them with the pictures as often as not.
    if (kind == Kind::video && !isFolder(d)) d = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The home folder stands in for a kind's folder on desktops that make none.
    return isFolder(d) && QDir(d) != QDir::home() ? d : QString();
}

QString PickerStartFolder::forKind(Kind kind, const QString& startIn)
{
    if (!startIn.isEmpty()) return startIn;
    const QString last = lastFolders().value(int(kind));
    if (isFolder(last)) return last;
    const QString own = desktopFolder(kind);
    return own.isEmpty() ? AppPaths::downloadsDir() : own;
}

void PickerStartFolder::picked(Kind kind, const QString& pickedPath)
{
    if (pickedPath.isEmpty()) return;
    lastFolders().insert(int(kind), QFileInfo(pickedPath).absolutePath());
}
