#pragma once
#include <QString>

// Stored paths: records never hold the absolute path of a file in the documents folder but
// "rel://" + the path below it, or "file://" + an absolute path for a file elsewhere.
// This is the one place that turns them into openable paths and back, and that maps paths
// of another installation's container onto this documents folder.
class PathUtils {
public:
    PathUtils() = delete;

    // Reads the documents and temporary folders; called once at start-up. Never throws.
    static void init();

    // Throw KivelError while init has not run.
    static QString documentsPath();
    static QString cachePath();
    static QString speechCachePath(); // created when missing

    // "" -> "", "file://A" -> A, "rel://R" -> documents + "/" + R, anything else unchanged.
    // A "rel://" path that leaves the documents folder, or one read before init, gives "".
    static QString getAbsolutePath(const QString& stored);
    // The stored form of a path (see above). Never throws.
    static QString getRelativePath(const QString& path);

    // Forgets both folders (tests).
    static void reset();
};
