#pragma once
// Background moments: at start-up the periodic task (a systemd user timer that runs
// `kivel --moments-check`) is registered while some role has background moments on, and taken
// away while none has; each check looks at every role's time groups and
// generates moments for each group inside its one-hour window that has not run today, with
// at most one notification per role and every step in MomentsAutoLog.
//
// Safeguards beyond the plain schedule: a check holds an inter-process lock, so a check of
// the running application and a headless one never generate side by side; the stored
// settings are read afresh just before each generation, so a group another process has run
// today is not run again; generation uses the feed's rules (only messages newer than the
// newest moment, the chosen chat only when it belongs to the role).
#include "core/chat/ChatEngineServices.h"
#include "core/common/Json.h"
#include "core/moments/MomentsPlatform.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class MomentAutoScheduler {
public:
    MomentAutoScheduler() = delete;

    struct Services {
        std::shared_ptr<ChatAIFactory> ai;             // default: the provider factory
        std::shared_ptr<MomentsNotifier> notifier;     // default: D-Bus notifications
        std::shared_ptr<MomentsBackgroundTask> task;   // default: the systemd user timer
    };
    static void setServices(Services services); // tests; empty members take the defaults
    static Services services();

    // Once per process; failures are logged and leave it to be tried again.
    static void initialize();
    // The same, with the registration (files and `systemctl` calls that take a while) run off
    // the UI thread; the log lines and the initialised state are written on the UI thread
    // once it ends. A second call while one runs does nothing.
    static void initializeInBackground();
    // A role's background switch changed: the periodic task is registered or taken away to
    // match, off the UI thread (after the one running, when one runs). Once the background
    // registration has been started, a role that comes or goes (deleted, restored, imported)
    // is followed the same way.
    static void followSettings();
    static bool isInitialized();
    // Why the last registration of the periodic task that ended failed ("" when it worked, and
    // while the next one runs, so no step is blamed for the one before).
    static QString registrationFailure();
    // Whether that registration put the task in (else it took the task away).
    static bool registrationInstalled();
    static bool registrationRunning();
    // `then` runs on the UI thread each time a registration ends, while `context` lives.
    static void onRegistrationEnded(QObject* context, std::function<void()> then);

    enum class CheckResult { ran, busy, failed };
    // One check of every role. `busy` when another check holds the lock.
    static QCoro::Task<CheckResult> checkAndGenerateMoments();
    // The headless entry: 0 when the check ran; otherwise non-zero with `message` set.
    static QCoro::Task<int> runHeadless(QString* message);

    // |current - hour| <= 1, same calendar day.
    static bool inWindow(double currentHour, double targetHour, double* diff = nullptr);
    static QString notificationTitle(const Json& role);
    // Whitespace folded, first 10 code points, "…" when longer; a default text when empty.
    static QString notificationBody(const QString& content);
    // Shortest decimal form, always with a fraction ("12.0", "12.5").
    static QString decimal(double v);
};
