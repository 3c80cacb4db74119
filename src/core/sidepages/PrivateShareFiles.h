#pragma once
// Files the application writes only to hand them to the share facility (chat screenshots,
// memory exports, story exports). They live in a folder of the temporary folder that only this
// user can enter (mode 0700, checked to be a real folder owned by the user, never a link), in
// a folder of this run held by a lock file while the process lives, are created new with mode
// 0600, and are removed once shared and, whatever is left, when the application ends. A run
// that ended without quitting (killed, crashed) leaves its folder: the next start removes
// every folder whose run is gone (removeStale), never one of a run still going.
#include <QByteArray>
#include <QString>

class PrivateShareFiles {
public:
    PrivateShareFiles() = delete;

    // This run's folder, created when missing. Throws KivelError when it cannot be made private.
    static QString folder();
    // Writes `bytes` to a new file `name` (a plain file name) in the folder; returns its path.
    // Throws KivelError when the file exists or cannot be written.
    static QString write(const QString& name, const QByteArray& bytes);
    // Removes one file of the folder; other paths are left alone. Never throws.
    static void remove(const QString& path);
    // Removes every file of this run's folder. Never throws.
    static void removeAll();
    // Removes the folders of runs that have ended, and files an older layout left at the top.
    // Never throws; returns the number of folders removed.
    static int removeStale();
    // Removes everything at the end of the application (once per process).
    static void removeAllAtExit();
};
