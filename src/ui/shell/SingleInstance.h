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
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The local socket of this user and profile: in $XDG_RUNTIME_DIR when there is one (the
    // user's own), else in the temporary folder; the name holds the user id and a hash of the
    // two folders.
    static QString serverName();
    // Cheap when no window runs (one stat of the socket's path): asks the running window of
    // this profile to come forward. True when it answered, and this start should end.
    static bool handOver(int timeoutMs = 3000);
    // Answers later starts by bringing `window` forward (shown, restored, raised, activated).
    // A socket left by a killed window is replaced. Null when another window listens already.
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
