#pragma once
// The main() of the benchmarks that run the application's own code: a Qt application object
// (a GUI one drawn offscreen unless a platform is set) and the application's folders in a
// private temporary folder, so a run never touches the user's data.
#include "BenchCheck.h"
#include "core/common/AppPaths.h"
#include "core/store/PathUtils.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <functional>
#include <type_traits>

// `prepare` runs in the private folders before the first benchmark (seeding shared data).
template<typename App = QCoreApplication>
int runBenchmarksInPrivateFolders(int argc, char** argv, const std::function<void()>& prepare = {})
{
    if (std::is_base_of_v<QGuiApplication, App> && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    App app(argc, argv);
    QTemporaryDir root;
    AppPaths::setDocumentsDir(root.path() + QStringLiteral("/Documents"));
    AppPaths::setTempDir(root.path() + QStringLiteral("/tmp"));
    AppPaths::setConfigDir(root.path() + QStringLiteral("/config"));
    PathUtils::init();
    if (prepare) prepare();
    return runCheckedBenchmarks(argc, argv);
}
