// A role's moments feed over stored moments, each with 5 comments (offscreen, 480 x 900):
//  * BM_OpenFeed: from building the feed page to its first page of moments painted, for a
//    role with 100 and with 10,000 moments (the goal: within 50 ms, and the 10,000 case
//    within 20 % of the 100 case).
//  * BM_ScrollFeed/0: 200 loaded moments scrolled a screen at a time from top to bottom; each
//    iteration is one repainted screen, the counter worst_frame_ms the slowest of them (the
//    goal: under 16 ms); p99_frame_ms and frames_over_16ms show whether the worst one is a
//    lone outlier of a busy machine. BM_ScrollFeed/120 scrolls by wheel steps of 120 pixels
//    instead, where most of a frame shows rows already drawn.
//  * BM_LikeInLongFeed: with 200 moments loaded, a like from the call to the repainted
//    screen: only the liked moment's row is made again, however long the feed.
#include "BenchMain.h"
#include "core/chat/ThinkingLog.h"
#include "core/moments/MomentsFeed.h"
#include "core/moments/MomentsListModel.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"
#include "ui/moments/CharacterMomentsPage.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/CardListView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <algorithm>
#include <ctime>
#include <sys/resource.h>
#include <vector>
#include <benchmark/benchmark.h>

namespace {
// Context switches of this thread so far: voluntary ones are waits (on a file, a lock, another
// thread), involuntary ones the scheduler giving the core to another process.
std::pair<long, long> threadSwitches()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return {u.ru_nvcsw, u.ru_nivcsw};
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void seedRole(const QString& roleId, int count)
{
    StorageService storage;
    const QString text = QStringLiteral("Walked along the harbour at dusk and painted the boats coming home. ");
    const QDateTime start(QDate(2024, 1, 1), QTime(8, 0));
    for (int i = 0; i < count; ++i) {
        Json comments = Json::array();
        for (int c = 0; c < 5; ++c)
            comments.push_back(Json{{"user", c % 2 ? "Alice" : "ME"}, {"content", ss(QStringLiteral("Comment %1 on a lovely evening").arg(c))}});
        Json m{{"id", ss(roleId + QStringLiteral("_%1").arg(i))}, {"role_id", ss(roleId)}, {"role_name", "Alice"}, {"role_avatar", ""},
               {"content", ss(text.repeated(1 + i % 3))}, {"timestamp", ss(TimeStamp::format(start.addSecs(60 * i)))},
               {"created_at", ss(TimeStamp::format(start.addSecs(60 * i)))}, {"likes", Json::array({"ME"})}, {"comments", comments}};
        storage.createMoment(m);
        if (i % 200 == 0) ThinkingLog::clear();
    }
    ThinkingLog::clear();
}

std::unique_ptr<CharacterMomentsPage> openFeed(const QString& roleId)
{
    AppTheme::apply(AppTheme::seed()); // the application's style and style sheet, scroll bars included
    auto page = std::make_unique<CharacterMomentsPage>(Json{{"id", ss(roleId)}, {"name", "Alice"}}, nullptr);
    page->resize(480, 900);
    page->show();
    while (!page->feed()->isInitialized()) QCoreApplication::processEvents();
    page->list()->viewport()->repaint();
    return page;
}
}

static void BM_OpenFeed(benchmark::State& state)
{
    const QString role = QStringLiteral("bench%1").arg(state.range(0));
    for (auto _ : state) {
        auto page = openFeed(role);
        benchmark::DoNotOptimize(page->rows()->rowCount());
        state.PauseTiming();
        if (page->feed()->moments().size() != 20) benchCheck(state, false, "the first page is not 20 moments");
        page.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenFeed)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

static void BM_ScrollFeed(benchmark::State& state)
{
    auto page = openFeed(QStringLiteral("bench10000"));
    for (int i = 0; i < 9; ++i) page->feed()->loadMore();
    QCoreApplication::processEvents();
    if (page->feed()->moments().size() != 200) benchCheck(state, false, "200 moments were not loaded");
    QScrollBar* bar = page->list()->verticalScrollBar();
    const int step = state.range(0) > 0 ? int(state.range(0)) : page->list()->viewport()->height();
    double worst = 0;
    int slow = 0;
    std::vector<double> frames;
    double worstCpu = 0;
    int slowCpu = 0;
    long waits = 0, preempted = 0;
    int slowWaiting = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const double cpu0 = threadCpuMs();
        const auto [v0, i0] = threadSwitches();
        bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + step);
        page->list()->viewport()->repaint();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        const double cpu = threadCpuMs() - cpu0;
        const auto [v1, i1] = threadSwitches();
        waits += v1 - v0;
        preempted += i1 - i0;
        if (ms >= 16.0 && v1 > v0) ++slowWaiting;
        frames.push_back(ms);
        worst = std::max(worst, ms);
        worstCpu = std::max(worstCpu, cpu);
        if (ms >= 16.0) ++slow;
        if (cpu >= 16.0) ++slowCpu;
    }
    // The same frames counted in this thread's own CPU time: what the frame costs without the
    // time the machine gave to other processes.
    state.counters["worst_frame_cpu_ms"] = worstCpu;
    state.counters["frames_over_16ms_cpu"] = slowCpu;
    // Where wall time beyond CPU time went: waits of the painting thread itself, or other
    // processes taking its core.
    state.counters["waits_per_frame"] = double(waits) / double(std::max<size_t>(1, frames.size()));
    state.counters["preemptions_per_frame"] = double(preempted) / double(std::max<size_t>(1, frames.size()));
    state.counters["slow_frames_that_waited"] = slowWaiting;
    std::sort(frames.begin(), frames.end());
    state.counters["worst_frame_ms"] = worst;
    state.counters["p99_frame_ms"] = frames.empty() ? 0 : frames[size_t(double(frames.size() - 1) * 0.99)];
    state.counters["frames_over_16ms"] = slow;
}
BENCHMARK(BM_ScrollFeed)->Arg(0)->Arg(120)->Unit(benchmark::kMicrosecond)->Iterations(500);

static void BM_LikeInLongFeed(benchmark::State& state)
{
    auto page = openFeed(QStringLiteral("bench10000"));
    for (int i = 0; i < 9; ++i) page->feed()->loadMore();
    QCoreApplication::processEvents();
    if (page->feed()->moments().size() != 200) benchCheck(state, false, "200 moments were not loaded");
    const QString id = jsonString(page->feed()->moments()[1], "id"); // on the first screen
    for (auto _ : state) {
        page->feed()->toggleLike(id);
        QCoreApplication::processEvents();
        page->list()->viewport()->repaint();
    }
}
BENCHMARK(BM_LikeInLongFeed)->Unit(benchmark::kMillisecond)->Iterations(40);

int main(int argc, char** argv)
{
    return runBenchmarksInPrivateFolders<QApplication>(argc, argv, [] {
        seedRole(QStringLiteral("bench100"), 100);
        seedRole(QStringLiteral("bench10000"), 10000);
    });
}
