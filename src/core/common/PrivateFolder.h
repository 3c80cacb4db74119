#pragma once
// A folder only this user can enter, for files that must not be shared with other accounts of
// the machine (the system's temporary folder is common to all): mode 0700, a real folder owned
// by the user, never a link put in its place.
#include <QString>

class PrivateFolder {
public:
    PrivateFolder() = delete;
    // Creates `path` (and its parents) or checks the one there. A folder that exists with
    // another owner, or open to others, is refused rather than taken over or closed: what was
    // put into it meanwhile cannot be told from our own files. Throws KivelError.
    static QString ensure(const QString& path);
    // `base` + "/" + `name` + "-" + the user id, made private.
    static QString forUser(const QString& base, const QString& name);
};
