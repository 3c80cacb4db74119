#pragma once
#include <QList>
#include <QString>
#include <functional>

// What the store has to tell the user without a page asking: the files it could not read and
// set aside, and the writes of settings that failed. The first may come before there is a
// window (the preferences are read ahead of it) and from any thread; the shell takes them when
// its first window is up and then as they come (setListener).
class StoreNotices {
public:
    StoreNotices() = delete;

    struct SetAside {
        QString original; // where the file was
        QString aside;    // where it is now
    };
    // Any thread.
    static void fileSetAside(const QString& original, const QString& aside);
    static QList<SetAside> takeSetAside();

    // A write of a setting failed; `cause` is in the UI language and names the file and the
    // system's reason. Told once: the failures of one turn of the event loop are told as one
    // (a page that writes several keys), and a caller that carries the cause to the user itself
    // (a KivelError its page shows) claims it, so it is not told twice. UI thread.
    static void writeFailed(const QString& cause);
    static void claimWriteFailure();
    // The failure to tell, or an empty text.
    static QString takeWriteFailure();

    // Called on the UI thread, from the event loop, whenever there is something to take (and
    // soon after it is set when there is already); an empty function stops the calls.
    static void setListener(std::function<void()> listener);
};
