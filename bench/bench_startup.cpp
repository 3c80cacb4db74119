// Start-up as a whole process, beside a bare QMainWindow of a program that links Qt Widgets
// alone, started the same way: from the spawn to the first paint of the window, on data of
// 1,000 roles and 1,000 chats. Each iteration starts both, one after the other, so the ratios
// (time, and resident memory at the first paint) are taken on one load of the machine.
// Resident memory is read by the process itself after its first paint and after the Roles tab
// has drawn its rows. Run it under Xvfb (QT_QPA_PLATFORM=xcb) to count the window system's
// part as a user's start does; it is drawn offscreen otherwise.
#include "core/common/AppPaths.h"
#include "ui/shell/SingleInstance.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <optional>
#include <vector>

namespace {
struct Run {
    double ms = 0;
    long paintedKb = 0;
    long rolesKb = 0;
};

std::optional<Run> spawn(const QString& program, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM"))) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A probe of another build may not keep its files in its data folder: nothing of a run
    // goes to the user's ~/.config (the moments timer's units).
    static QTemporaryDir xdgConfig;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdgConfig.path());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    Run run;
    QByteArray out;
    while (p.waitForReadyRead(30000)) {
        out += p.readAllStandardOutput();
        if (run.ms == 0 && out.contains("painted")) run.ms = double(t.nsecsElapsed()) / 1e6;
        if (out.contains("roles ") || (!args.contains(QStringLiteral("roles")) && run.ms > 0)) break;
    }
    p.waitForFinished(30000);
    out += p.readAllStandardOutput();
    if (run.ms == 0) return std::nullopt;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("painted ")) run.paintedKb = line.mid(8).toLong();
        if (line.startsWith("roles ")) run.rolesKb = line.mid(6).toLong();
    }
    return run;
}

std::optional<Run> spawnApp(const QStringList& args) { return spawn(QStringLiteral(KIVEL_STARTUP_PROBE), args); }
std::optional<Run> spawnBare() { return spawn(QStringLiteral(KIVEL_BARE_WINDOW_PROBE), {}); }

const QString& seededDir()
{
    static QTemporaryDir dir;
    static bool seeded = false;
    if (!seeded) {
        seeded = true;
        QProcess::execute(QStringLiteral(KIVEL_STARTUP_PROBE), {QStringLiteral("seed"), dir.path(), QStringLiteral("1000"), QStringLiteral("1000")});
    }
    static const QString path = dir.path();
    return path;
}
}

// KIVEL_STARTUP_PROBE_BASELINE may name the startup_probe of another build (the one before a
// change): it then starts third in each iteration, on the same data and the same load.
static void BM_FirstWindowBesideABareWindow(benchmark::State& state)
{
    const QString dir = seededDir();
    const QString baseline = qEnvironmentVariable("KIVEL_STARTUP_PROBE_BASELINE");
    std::vector<double> bare, app, bareMb, appMb, base, baseMb;
    for (auto _ : state) {
        const auto b = spawnBare();
        const auto a = spawnApp({QStringLiteral("app"), dir});
        const auto before = baseline.isEmpty() ? std::nullopt : spawn(baseline, {QStringLiteral("app"), dir});
        if (!b || !a || (!baseline.isEmpty() && !before)) {
            state.SkipWithError("the probe did not paint");
            return;
        }
        bare.push_back(b->ms);
        app.push_back(a->ms);
        bareMb.push_back(b->paintedKb / 1024.0);
        appMb.push_back(a->paintedKb / 1024.0);
        if (before) {
            base.push_back(before->ms);
            baseMb.push_back(before->paintedKb / 1024.0);
        }
        state.SetIterationTime((b->ms + a->ms) / 1000.0);
    }
    // Medians: a shared machine's load comes in bursts.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["bare_ms"] = median(bare);
    state.counters["app_ms"] = median(app);
    state.counters["ratio"] = median(app) / median(bare);
    state.counters["bare_MB"] = median(bareMb);
    state.counters["app_MB"] = median(appMb);
    state.counters["memory_ratio"] = median(appMb) / median(bareMb);
    if (!base.empty()) {
        state.counters["baseline_ms"] = median(base);
        state.counters["baseline_ratio"] = median(base) / median(bare);
        state.counters["baseline_MB"] = median(baseMb);
    }
}
BENCHMARK(BM_FirstWindowBesideABareWindow)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

static void BM_ResidentAfterTheRolesTab(benchmark::State& state)
{
    const QString dir = seededDir();
    Run last;
    for (auto _ : state) {
        const auto r = spawnApp({QStringLiteral("app"), dir, QStringLiteral("roles")});
        if (!r || r->rolesKb <= 0) {
            state.SkipWithError("the probe did not open the Roles tab");
            return;
        }
        last = *r;
        state.SetIterationTime(r->ms / 1000.0);
    }
    state.counters["first_paint_MB"] = last.paintedKb / 1024.0;
    state.counters["roles_tab_MB"] = last.rolesKb / 1024.0;
    const auto bare = spawnBare();
    if (bare) state.counters["bare_window_MB"] = bare->paintedKb / 1024.0;
}
BENCHMARK(BM_ResidentAfterTheRolesTab)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// What every start pays before its first paint to learn whether a window of the profile runs
// already (none does here): the socket's name from the two folders, and one stat.
static void BM_SecondStartCheckWithNoWindowRunning(benchmark::State& state)
{
    QTemporaryDir dir;
    AppPaths::setConfigDir(dir.path() + QStringLiteral("/config"));
    AppPaths::setDocumentsDir(dir.path() + QStringLiteral("/Documents"));
    if (QFileInfo::exists(SingleInstance::serverName()) || SingleInstance::handOver()) {
        state.SkipWithError("a window of this profile answered");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(SingleInstance::handOver());
}
BENCHMARK(BM_SecondStartCheckWithNoWindowRunning)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
