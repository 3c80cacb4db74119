#pragma once
// Tests of what two processes of one profile do to each other. The test starts one of its own
// program's disabled tests as the other process, over the same folders; that test takes the
// folders with adoptParentFolders() (and does nothing when run on its own).
#include "core/common/AppPaths.h"
#include "core/common/TestReset.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <memory>

namespace childproc {
inline constexpr const char* kRootVariable = "KIVEL_TEST_PARENT_ROOT";

// In the second process: the parent's folders, and every singleton forgotten. False when the
// test was not started by a parent.
inline bool adoptParentFolders()
{
    const QString root = qEnvironmentVariable(kRootVariable);
    if (root.isEmpty()) return false;
    AppPaths::setDocumentsDir(root + QStringLiteral("/Documents"));
    AppPaths::setTempDir(root + QStringLiteral("/tmp"));
    AppPaths::setDownloadsDir(root + QStringLiteral("/Downloads"));
    AppPaths::setConfigDir(root + QStringLiteral("/config"));
    TestReset::resetAll();
    return true;
}

// Starts the disabled test `suite.DISABLED_name` of this program over the current test's
// folders, with `variables` ("NAME=value") added to its environment.
inline std::unique_ptr<QProcess> start(const QString& test, const QStringList& variables = {})
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kRootVariable), testRootDir());
    for (const QString& v : variables) env.insert(v.section(QLatin1Char('='), 0, 0), v.section(QLatin1Char('='), 1));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + test});
    return p;
}

// Waits (bounded) for the process; its exit code, -1 when it did not end in time or crashed.
// What it printed goes to `output`.
inline int finish(QProcess& p, QString* output = nullptr, int timeoutMs = 60000)
{
    // waitForFinished() says false for a process that has ended already.
    const bool ended = p.state() == QProcess::NotRunning || p.waitForFinished(timeoutMs);
    if (!ended) {
        p.kill();
        p.waitForFinished(5000);
    }
    if (output) *output = QString::fromLocal8Bit(p.readAll());
    return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

inline int run(const QString& test, const QStringList& variables = {}, QString* output = nullptr)
{
    auto p = start(test, variables);
    return finish(*p, output);
}
} // namespace childproc
