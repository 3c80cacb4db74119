#pragma once
// The periodic background check as a systemd user timer: a oneshot service that starts
// `<application> --moments-check` and a timer that fires it every 15 minutes (persistent, so
// a run missed while the machine was off happens after the next start), written to the
// user's systemd folder and enabled with `systemctl --user`. The service runs only while its
// program exists, so a timer left behind by a removed package does nothing instead of failing.
#include "core/moments/MomentsPlatform.h"

#include <memory>

class SystemdUserTimer : public MomentsBackgroundTask {
public:
    static constexpr const char* kServiceName = "kivel-moments-check.service";
    static constexpr const char* kTimerName = "kivel-moments-check.timer";

    // `unitDir` empty: $XDG_CONFIG_HOME/systemd/user (else ~/.config/systemd/user);
    // `program` empty: this application's own executable.
    SystemdUserTimer(QString unitDir = QString(), QString program = QString(), std::shared_ptr<CommandRunner> runner = nullptr);

    // Writes the units that differ from what is there; then, only when something was written
    // or the timer is not enabled, has systemd read its units again and enables and starts the
    // timer: a start that finds it all in place runs no `systemctl`.
    void install() override;
    // Disables and stops the timer and removes both units and the enabling link; nothing when
    // none of them is there.
    void remove() override;
    // Writes those of the two files (service, timer) whose content differs from what is
    // there; returns the paths written, none when both already were as they should be.
    // Throws KivelError.
    QStringList writeUnits() const;
    // The link `systemctl enable` makes for the timer.
    QString enablingLink() const;

    QString unitDir() const { return unitDir_; }
    // argv[0] is the program's absolute path, written by quoteProgram (and, as the condition
    // of the run, with its specifiers escaped); the rest by quoteArgument.
    static QString serviceText(const QStringList& argv);
    static QString timerText();
    // The program path of ExecStart= in double quotes. systemd resolves "%" specifiers in it but
    // expands no variables (so "$" stays as it is), and refuses a path holding a quote, a
    // backslash or a control character however it is escaped: such a path throws KivelError
    // naming it, and nothing may be written for it.
    static QString quoteProgram(const QString& path);
    // One argument of ExecStart= in double quotes, with what systemd would otherwise expand
    // ("\\", "\"", "%", "$") escaped. Throws KivelError for a line break or a NUL.
    static QString quoteArgument(const QString& argument);

private:
    // Runs `systemctl --user <arguments>`; throws KivelError when it fails, in the UI's
    // language, with what the tool said as the cause.
    void systemctl(const QStringList& arguments) const;

    QString unitDir_;
    QString program_;
    std::shared_ptr<CommandRunner> runner_;
};
