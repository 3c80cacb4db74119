#pragma once
#include <QString>

// Safe file names. `sanitizeFileName` makes one out of any text (a role's name, a book's
// title); `isSafeName` tells whether a text that will name a file can be used as it is
// (ids and names arrive from imports, backups and cloud downloads).
class FileNameUtils {
public:
    FileNameUtils() = delete;

    // Keeps ASCII letters and digits, "_", "." and the common CJK ideographs; every other
    // UTF-16 unit becomes "_", runs of "_" collapse, edges are trimmed. Empty stays empty;
    // a result that is empty or made of dots alone becomes "unnamed_file".
    static QString sanitizeFileName(const QString& name);

    // True for a plain file name: not empty, not "." or "..", no path separator, no control
    // character, at most 255 bytes in UTF-8.
    static bool isSafeName(const QString& name);

    // `dir` + "/" + `name` when `name` is safe and the result lies directly inside `dir`;
    // throws KivelError otherwise. Every write or delete of a named file goes through it.
    static QString childPath(const QString& dir, const QString& name);
};
