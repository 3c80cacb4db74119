#pragma once
#include <QString>

// Where an open-file chooser starts when its caller names no folder: where the user last
// picked a file of the same kind in this run, else the desktop's folder for that kind
// (pictures, videos), else the downloads folder, where cards and exports arrive. Never the
// program's working folder, which means nothing to the user.
class PickerStartFolder {
public:
    enum class Kind { file, picture, video };

    static QString forKind(Kind kind, const QString& startIn = QString());
    // Remembers the folder of `pickedPath` for the next chooser of that kind.
    static void picked(Kind kind, const QString& pickedPath);
    // The folder the desktop names for the kind, or empty when it names none that exists.
    static QString desktopFolder(Kind kind);
};
