#pragma once
// The periodic background check as a systemd user timer: a oneshot service that starts
// `<application> --moments-check` and a timer that fires it every 15 minutes (persistent, so
// a run missed while the machine was off happens after the next start), written to the
// user's systemd folder and enabled with `systemctl --user`.
#include "core/moments/MomentsPlatform.h"

#include <memory>

class SystemdUserTimer : public MomentsBackgroundTask {
public:
    static constexpr const char* kServiceName = "kivel-moments-check.service";
    static constexpr const char* kTimerName = "kivel-moments-check.timer";

    // `unitDir` empty: $XDG_CONFIG_HOME/systemd/user (else ~/.config/systemd/user);
    // `program` empty: this application's own executable.
    SystemdUserTimer(QString unitDir = QString(), QString program = QString(), std::shared_ptr<CommandRunner> runner = nullptr);

    void install() override;
    // Writes those of the two files (service, timer) whose content differs from what is
    // there; returns the paths written, none when both already were as they should be.
    // Throws KivelError. install() asks systemd to read its units again only after a write.
    QStringList writeUnits() const;

    QString unitDir() const { return unitDir_; }
    // argv[0] is the program's absolute path, written by quoteProgram; the rest by quoteArgument.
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
    QString unitDir_;
    QString program_;
    std::shared_ptr<CommandRunner> runner_;
};
