#pragma once
// The two platform facilities of the background moments: the periodic task that starts the
// headless check while the application is closed, and local notifications. Small seams, so
// tests put in fakes; the real ones are a systemd user timer and the desktop notification
// service over D-Bus.
#include <QString>
#include <QStringList>

class MomentsBackgroundTask {
public:
    virtual ~MomentsBackgroundTask() = default;
    // Registers the periodic task (at least every 15 minutes, kept across restarts of the
    // machine). Throws KivelError when it cannot.
    virtual void install() = 0;
    // Takes the periodic task away again (nothing to do when none is registered). Throws
    // KivelError when it cannot.
    virtual void remove() = 0;
};

class MomentsNotifier {
public:
    virtual ~MomentsNotifier() = default;
    // Shows one notification. Throws KivelError when the notification service refuses.
    virtual void notify(const QString& title, const QString& body, qint64 id) = 0;
};

// Runs a program with an argument vector (never through a shell); the exit code, or -1 when
// it could not start. `output` gets what it wrote (both streams).
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual int run(const QString& program, const QStringList& arguments, QString* output = nullptr);
};
