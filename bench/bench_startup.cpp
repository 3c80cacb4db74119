// Start-up as a whole process, beside a bare QMainWindow of a program that links Qt Widgets
// alone, started the same way: from the spawn to the first paint of the window, on data of
// 1,000 roles and 1,000 chats. Each iteration starts both, one after the other, so the ratios
// (time, and resident memory at the first paint) are taken on one load of the machine.
// Resident memory is read by the process itself after its first paint and after the Roles tab
// has drawn its rows. Run it under Xvfb (QT_QPA_PLATFORM=xcb) to count the window system's
// part as a user's start does; it is drawn offscreen otherwise.
// BM_FirstFrameOnScreen times the real program from outside, on a private X server of its own:
// from the spawn to the first damage (X DAMAGE) of its top-level window, on a fresh profile (the
// consent screen) and on 1,000 roles, beside the bare window, one after the other.
#include "BenchCheck.h"
#include "core/common/AppPaths.h"
#include "ui/shell/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <optional>
#include <vector>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
        std::optional<Run> before;
        if (!baseline.isEmpty()) before = spawn(baseline, {QStringLiteral("app"), dir});
        if (!b || !a || (!baseline.isEmpty() && !before)) {
            benchCheck(state, false, "the probe did not paint");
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
            benchCheck(state, false, "the probe did not open the Roles tab");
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

namespace {
// A private X server for the first-frame runs, and a connection to it that sees every top-level
// window made (SubstructureNotify on the root) and each one's first drawing (a DAMAGE object
// per window, reporting once when it is first drawn on).
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server_.waitForReadyRead(20000)) return;
        name_ = QStringLiteral(":") + QString::fromLatin1(server_.readLine().trimmed());
        connection_ = xcb_connect(name_.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(connection_)) return;
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
        if (!damage || !damage->present) return;
        damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
        ready_ = true;
    }
    ~PrivateDisplay()
    {
        if (connection_) xcb_disconnect(connection_);
        server_.kill();
        server_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }
    QString name() const { return name_; }

    struct Frame {
        double ms = 0;
        int imagePlugins = 0; // image-format plugins mapped at that moment
    };
    // Spawns the program with the environment and waits for the first drawing on a mapped
    // top-level window of it; the process is ended then.
    std::optional<Frame> firstFrame(const QString& program, const QStringList& args, const QStringList& env)
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) free(e);
        std::vector<QByteArray> argStore{QFile::encodeName(program)}, envStore;
        for (const QString& a : args) argStore.push_back(a.toLocal8Bit());
        for (const QString& e : env) envStore.push_back(e.toLocal8Bit());
        std::vector<char*> argv, envp;
        for (QByteArray& a : argStore) argv.push_back(a.data());
        for (QByteArray& e : envStore) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        QElapsedTimer t;
        t.start();
        // What the program prints is not the benchmark's output.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) return std::nullopt;
        QSet<xcb_window_t> mapped;
        std::optional<Frame> frame;
        bool exited = false;
        while (!frame && !exited && t.elapsed() < 30000) {
            pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
            poll(&fd, 1, 20);
            while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
                const uint8_t type = e->response_type & 0x7f;
                if (type == XCB_CREATE_NOTIFY) {
                    const auto* c = reinterpret_cast<xcb_create_notify_event_t*>(e);
                    if (c->parent == root_) {
                        xcb_damage_create(connection_, xcb_generate_id(connection_), c->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                        xcb_flush(connection_);
                    }
                } else if (type == XCB_MAP_NOTIFY) {
                    mapped.insert(reinterpret_cast<xcb_map_notify_event_t*>(e)->window);
                } else if (type == damageEvent_ && !frame) {
                    const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
                    if (mapped.contains(d->drawable)) frame = Frame{double(t.nsecsElapsed()) / 1e6, imagePlugins(pid)};
                }
                free(e);
            }
            int status = 0;
            exited = waitpid(pid, &status, WNOHANG) == pid;
        }
        if (!exited) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) != pid; ++i) usleep(10000);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return frame;
    }

private:
    static int imagePlugins(pid_t pid)
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        if (!maps.open(QIODevice::ReadOnly)) return -1;
        QSet<QByteArray> found;
        for (const QByteArray& line : maps.readAll().split('\n'))
            if (line.contains("/imageformats/")) found.insert(line.mid(line.lastIndexOf(' ') + 1));
        return int(found.size());
    }

    QProcess server_;
    QString name_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    uint8_t damageEvent_ = 0;
    bool ready_ = false;
};

// The environment of one first-frame run: the private display, and HOME and the XDG folders
// under DIR, so the run reads and writes nothing of the user's (and talks to no session bus).
QStringList frameEnvironment(const QString& display, const QString& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), dir);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/xdg-config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir + QStringLiteral("/xdg-data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir + QStringLiteral("/run"));
    env.insert(QStringLiteral("TMPDIR"), dir + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    for (const char* sub : {"/xdg-config", "/xdg-data", "/run", "/tmp"}) QDir().mkpath(dir + QLatin1String(sub));
    QFile::setPermissions(dir + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return env.toStringList();
}

// 1,000 roles and 1,000 chats where the program itself looks for them (the XDG folders).
const QString& seededProfile()
{
    static QTemporaryDir dir;
    static bool seeded = false;
    if (!seeded) {
        seeded = true;
        QProcess::execute(QStringLiteral(KIVEL_STARTUP_PROBE), {QStringLiteral("seed"), dir.path(), QStringLiteral("1000"), QStringLiteral("1000")});
        QDir().mkpath(dir.path() + QStringLiteral("/xdg-data"));
        QDir().mkpath(dir.path() + QStringLiteral("/xdg-config"));
        QFile::link(dir.path() + QStringLiteral("/documents"), dir.path() + QStringLiteral("/xdg-data/Kivel"));
        QFile::link(dir.path() + QStringLiteral("/config"), dir.path() + QStringLiteral("/xdg-config/Kivel"));
    }
    static const QString path = dir.path();
    return path;
}
}

// KIVEL_APP_BASELINE may name the program of another build (the one before a change): it then
// starts too in each iteration, fresh and on the 1,000 roles, on the same display and load.
static void BM_FirstFrameOnScreen(benchmark::State& state)
{
    const QString baseline = qEnvironmentVariable("KIVEL_APP_BASELINE");
    PrivateDisplay display;
    if (!display.ready()) {
        benchCheck(state, false, "no private X server with DAMAGE (Xvfb)");
        return;
    }
    const QString seeded = seededProfile();
    if (!QFile::exists(seeded + QStringLiteral("/xdg-data/Kivel/database/kivel_chat.db"))) {
        benchCheck(state, false, "the profile of 1,000 roles was not written");
        return;
    }
    std::vector<double> bare, fresh, roles, baseFresh, baseRoles;
    int freshPlugins = 0, rolesPlugins = 0, baseFreshPlugins = 0;
    for (auto _ : state) {
        QTemporaryDir bareHome, freshHome;
        const auto b = display.firstFrame(QStringLiteral(KIVEL_BARE_WINDOW_PROBE), {QStringLiteral("stay")}, frameEnvironment(display.name(), bareHome.path()));
        const auto f = display.firstFrame(QStringLiteral(KIVEL_APP), {}, frameEnvironment(display.name(), freshHome.path()));
        const auto r = display.firstFrame(QStringLiteral(KIVEL_APP), {}, frameEnvironment(display.name(), seeded));
        if (!b || !f || !r || f->imagePlugins < 0 || r->imagePlugins < 0) {
            benchCheck(state, false, "a window did not draw (or its process could not be read)");
            return;
        }
        // A fresh profile's first start shows the consent screen: its data folder must exist.
        if (!QFileInfo(freshHome.path() + QStringLiteral("/xdg-config/Kivel")).isDir()) {
            benchCheck(state, false, "the fresh start did not make its profile");
            return;
        }
        if (!baseline.isEmpty()) {
            QTemporaryDir baseHome;
            const auto bf = display.firstFrame(baseline, {}, frameEnvironment(display.name(), baseHome.path()));
            const auto br = display.firstFrame(baseline, {}, frameEnvironment(display.name(), seeded));
            if (!bf || !br) {
                benchCheck(state, false, "the baseline's window did not draw");
                return;
            }
            baseFresh.push_back(bf->ms);
            baseRoles.push_back(br->ms);
            baseFreshPlugins = std::max(baseFreshPlugins, bf->imagePlugins);
        }
        bare.push_back(b->ms);
        fresh.push_back(f->ms);
        roles.push_back(r->ms);
        freshPlugins = std::max(freshPlugins, f->imagePlugins);
        rolesPlugins = std::max(rolesPlugins, r->imagePlugins);
        state.SetIterationTime((b->ms + f->ms + r->ms) / 1000.0);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["bare_ms"] = median(bare);
    state.counters["fresh_ms"] = median(fresh);
    state.counters["fresh_ratio"] = median(fresh) / median(bare);
    state.counters["roles_ms"] = median(roles);
    state.counters["roles_ratio"] = median(roles) / median(bare);
    state.counters["fresh_image_plugins"] = freshPlugins;
    state.counters["roles_image_plugins"] = rolesPlugins;
    if (!baseFresh.empty()) {
        state.counters["baseline_fresh_ratio"] = median(baseFresh) / median(bare);
        state.counters["baseline_roles_ratio"] = median(baseRoles) / median(bare);
        state.counters["baseline_fresh_image_plugins"] = baseFreshPlugins;
    }
}
BENCHMARK(BM_FirstFrameOnScreen)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// What every start pays before its first paint to learn whether a window of the profile runs
// already (none does here): the socket's name from the two folders, and one stat.
static void BM_SecondStartCheckWithNoWindowRunning(benchmark::State& state)
{
    QTemporaryDir dir;
    AppPaths::setConfigDir(dir.path() + QStringLiteral("/config"));
    AppPaths::setDocumentsDir(dir.path() + QStringLiteral("/Documents"));
    if (QFileInfo::exists(SingleInstance::serverName()) || SingleInstance::handOver()) {
        benchCheck(state, false, "a window of this profile answered");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(SingleInstance::handOver());
}
BENCHMARK(BM_SecondStartCheckWithNoWindowRunning)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return runCheckedBenchmarks(argc, argv);
}
