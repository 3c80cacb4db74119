#include "core/moments/SystemdUserTimer.h"

#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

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
    return QStringLiteral("[Unit]\n"
                          "Description=Kivel background moments check\n"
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
        // Every start registers the timer: a file already as it should be is left alone, so
        // an unchanged start touches nothing and need not have systemd read its units again.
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

void SystemdUserTimer::install()
{
    QString out;
    if (!writeUnits().isEmpty()
        && runner_->run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("daemon-reload")}, &out) != 0)
        throw KivelError(tx("systemctl --user daemon-reload failed: ", "systemctl --user daemon-reload 失败: ") + out.trimmed());
    if (runner_->run(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("enable"), QStringLiteral("--now"), QLatin1String(kTimerName)}, &out) != 0)
        throw KivelError(tx("systemctl --user enable failed: ", "systemctl --user enable 失败: ") + out.trimmed());
}
