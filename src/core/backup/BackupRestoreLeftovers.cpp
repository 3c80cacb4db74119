/*
 * Takes three work folders in turn and logs each removal's outcome; one that reports failure does
 * not stop the next.
 */
#include "core/backup/BackupRestoreLeftovers.h"

#include "core/backup/BackupService.h"
#include "core/backup/BackupZip.h"

#include <QDebug>
#include <QFileInfo>

void BackupRestoreLeftovers::remove()
{
    for (const char* name : {"restore", "temp_db", "preview"}) {
        const QString folder = BackupService::workFolder(QString::fromLatin1(name));
        // exists() follows links and is false for a dangling one, so the link test keeps that from
        // being skipped.
        if (!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink()) continue;
        if (BackupFs::removeTree(folder)) qInfo().noquote() << "Removed what an unfinished restore left behind:" << folder;
        else qWarning().noquote() << "Cannot remove what an unfinished restore left behind:" << folder;
    }
}
