#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QWidget;

// One window per profile: a second start of the same user on the same configuration and
// documents folders hands over to the window already running (which comes to the front and
// takes the focus) and ends, so two windows never write the same data from stale copies.
// Other profiles (other folders) have a name of their own. `kivel --moments-check`, the
// background check, is a second process by design and never asks.
//
// The first start claims the profile with a lock before anything is shown and holds it while
// it runs (the kernel drops it with the process); its window answers on a local socket once it
// is on screen. A start that finds the profile claimed waits for that window to answer.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The local socket of this user and profile: in $XDG_RUNTIME_DIR when there is one (the
    // user's own), else in the temporary folder; the name holds the user id and a hash of the
    // two folders. The lock lies beside it.
    static QString serverName();
    static QString lockPath();

    enum class Start {
        own,        // this start opens the window
        handedOver, // the running window came forward: this start ends
    };
    // Run first, before the application object: claims the profile, or hands over to the
    // window of the start that claimed it, waiting up to `waitMs` for it to answer (it answers
    // once its first frame is up). A start whose claimant ended meanwhile takes the claim over;
    // one whose claimant never answers (hung) opens a window of its own after the wait rather
    // than leave the user with none. Without a place for the lock it asks once.
    static Start claim(int waitMs = 15000, int answerMs = 3000);
    // Asks the running window of this profile to come forward, without an event loop. True
    // only when it answered that it did. A socket of another user is never talked to.
    static bool handOver(int timeoutMs = 3000);
    // Answers later starts by bringing `window` forward (shown, restored, raised, activated).
    // A socket left by a killed window is replaced; the new one is usable by this user alone.
    // Null when another window listens already.
    static SingleInstance* listen(QWidget* window);

    // Brings a window to the front and gives it the focus.
    static void bringForward(QWidget* window);

Q_SIGNALS:
    void handedOver();

private:
    explicit SingleInstance(QWidget* window);
    void onConnection();

    QPointer<QWidget> window_;
    QLocalServer* server_ = nullptr;
};
