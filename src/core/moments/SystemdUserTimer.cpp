#include "core/moments/SystemdUserTimer.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <optional>

int CommandRunner::run(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForStarted(5000)) return -1;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    if (output) *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

SystemdUserTimer::SystemdUserTimer(QString unitDir, QString program, std::shared_ptr<CommandRunner> runner)
    : unitDir_(std::move(unitDir)), program_(std::move(program)), runner_(std::move(runner))
{
    if (unitDir_.isEmpty()) {
        QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
        unitDir_ = base + QStringLiteral("/systemd/user");
    }
    if (program_.isEmpty()) program_ = QCoreApplication::applicationFilePath();
    if (!runner_) runner_ = std::make_shared<CommandRunner>();
}

QString SystemdUserTimer::quoteArgument(const QString& argument)
{
    if (argument.contains(QLatin1Char('\n')) || argument.contains(QLatin1Char('\r')) || argument.contains(QChar(0)))
        throw KivelError(tx("A program argument holds a line break", "程序参数含有换行"));
    QString out;
    out.reserve(argument.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) out += QLatin1Char('\\');
        if (c == QLatin1Char('%')) out += QLatin1Char('%');
        if (c == QLatin1Char('$')) out += QLatin1Char('$');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString SystemdUserTimer::quoteProgram(const QString& path)
{
    const auto refuse = [&path] {
        return KivelError(tx("The program's path cannot be run by a systemd unit (it holds a quote, a backslash or a control character): ",
                             "程序路径无法写入 systemd 单元（含有引号、反斜杠或控制字符）: ")
                          + path);
    };
    if (!QDir::isAbsolutePath(path) || path.endsWith(QLatin1Char('/')))
        throw KivelError(tx("The program path is not absolute", "程序路径不是绝对路径"));
    QString out;
    out.reserve(path.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == '"' || u == '\\' || u == '\'') throw refuse();
        if (u == '%') out += QLatin1Char('%');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString SystemdUserTimer::serviceText(const QStringList& argv)
{
    QStringList quoted;
    for (qsizetype i = 0; i < argv.size(); ++i) quoted << (i == 0 ? quoteProgram(argv[i]) : quoteArgument(argv[i]));
    // A condition's path is read as it stands but for its specifiers; quoteProgram has
    // already refused what it could not hold.
    QString condition = argv.value(0);
    condition.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QStringLiteral("[Unit]\n"
                          "Description=Kivel background moments check\n"
                          "ConditionPathExists=")
        + condition
        + QStringLiteral("\n"
                         "\n"
                         "[Service]\n"
                          "Type=oneshot\n"
                          "ExecStart=")
        + quoted.join(QLatin1Char(' ')) + QStringLiteral("\n");
}

QString SystemdUserTimer::timerText()
{
    return QStringLiteral("[Unit]\n"
                          "Description=Kivel background moments check every 15 minutes\n"
                          "\n"
                          "[Timer]\n"
                          "OnCalendar=*:0/15\n"
                          "Persistent=true\n"
                          "Unit=")
        + QLatin1String(kServiceName)
        + QStringLiteral("\n"
                         "\n"
                         "[Install]\n"
                         "WantedBy=timers.target\n");
}

QStringList SystemdUserTimer::writeUnits() const
{
    // Checked before anything is written: a unit systemd refuses must not replace a working one.
    const QString service = serviceText({program_, QStringLiteral("--moments-check")});
    if (!QDir().mkpath(unitDir_)) throw KivelError(tx("Cannot create the folder ", "无法创建文件夹 ") + unitDir_);
    const QStringList texts{service, timerText()};
    const QStringList paths{unitDir_ + QLatin1Char('/') + QLatin1String(kServiceName), unitDir_ + QLatin1Char('/') + QLatin1String(kTimerName)};
    QStringList written;
    for (int i = 0; i < 2; ++i) {
        const QByteArray bytes = texts[i].toUtf8();
        // A file already as it should be is left alone, so an unchanged start touches nothing
        // and need not have systemd read its units again.
        QFile existing(paths[i]);
        if (existing.open(QIODevice::ReadOnly) && existing.size() == bytes.size() && existing.readAll() == bytes) continue;
        existing.close();
        QSaveFile f(paths[i]);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) < 0 || !f.commit())
            throw KivelError(tx("Cannot write ", "无法写入 ") + paths[i]);
        written << paths[i];
    }
    return written;
}

QString SystemdUserTimer::enablingLink() const
{
    return unitDir_ + QStringLiteral("/timers.target.wants/") + QLatin1String(kTimerName);
}

namespace {
// A symbolic link counts whether or not its target is there.
bool present(const QString& path) { return QFileInfo(path).isSymLink() || QFileInfo::exists(path); }
}

void SystemdUserTimer::systemctl(const QStringList& arguments) const
{
    QString out;
    const int code = runner_->run(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + arguments, &out);
    if (code == 0) return;
    const QString cause = out.trimmed().isEmpty() ? tx("systemctl could not be run", "无法运行 systemctl") : out.trimmed();
    throw KivelError(tx("The system's timer service (systemctl --user ", "系统的定时服务（systemctl --user ") + arguments.join(QLatin1Char(' '))
                     + tx(") refused the background check. Cause: ", "）拒绝了后台检查。原因: ") + cause);
}

void SystemdUserTimer::install()
{
    const bool written = !writeUnits().isEmpty();
    if (!written && present(enablingLink())) return;
    if (written) systemctl({QStringLiteral("daemon-reload")});
    systemctl({QStringLiteral("enable"), QStringLiteral("--now"), QLatin1String(kTimerName)});
}

void SystemdUserTimer::remove()
{
    const QString service = unitDir_ + QLatin1Char('/') + QLatin1String(kServiceName);
    const QString timer = unitDir_ + QLatin1Char('/') + QLatin1String(kTimerName);
    const QString link = enablingLink();
    if (!present(service) && !present(timer) && !present(link)) return;
    // Disabled first, while its units are there to be read; without a reachable systemd the
    // files still go, so nothing starts the check at the next login.
    std::optional<KivelError> refused;
    try {
        systemctl({QStringLiteral("disable"), QStringLiteral("--now"), QLatin1String(kTimerName)});
    } catch (const KivelError& e) {
        refused = e;
    }
    for (const QString& path : {link, timer, service})
        if (present(path) && !QFile::remove(path)) throw KivelError(tx("Cannot remove ", "无法删除 ") + path);
    if (refused) throw *refused;
    systemctl({QStringLiteral("daemon-reload")});
}
