// The Roles tab over stored roles (offscreen, 480 x 900):
//  * BM_OpenRoleList: from building the tab to its first painted rows, for 1,000 and 10,000
//    roles, each with its own avatar and background reference (limit 100 ms at 10,000).
//  * BM_FirstScreenPictures: from building the tab to the pictures of its first screen of
//    rows decoded and painted (1,000 roles; nothing cached before).
//  * BM_ScrollRoleList: 10,000 roles scrolled a screen at a time from top to bottom; each
//    iteration is one repainted screen, the counter worst_frame_ms the slowest of them.
#include "BenchMain.h"
#include "core/common/AppPaths.h"
#include "core/store/PathUtils.h"
#include "core/store/StorageService.h"
#include "ui/roles/RoleListPage.h"
#include "ui/widgets/PictureThumbnails.h"
#include "ui/widgets/CardListView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {
void seedRoles(int count)
{
    static int seeded = -1;
    if (seeded == count) return;
    seeded = count;
    const QString pictures = AppPaths::documentsDir() + QStringLiteral("/pictures");
    QDir().mkpath(pictures);
    for (int i = 0; i < 20; ++i) {
        QImage img(1024, 576, QImage::Format_RGB32);
        img.fill(QColor::fromHsv(i * 18, 160, 160));
        img.save(pictures + QStringLiteral("/p%1.jpg").arg(i));
    }
    const QString about = QStringLiteral("A patient guide who remembers every road of the old kingdom. ").repeated(6);
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(Json{{"id", ss(QStringLiteral("role-%1").arg(i))},
                            {"name", ss(QStringLiteral("Role %1").arg(i, 5, 10, QLatin1Char('0')))},
                            {"avatar", ss(QStringLiteral("rel://pictures/p%1.jpg").arg(i % 20))},
                            {"background", ss(QStringLiteral("rel://pictures/p%1.jpg").arg((i + 7) % 20))},
                            {"description", ss(about)},
                            {"is_pinned", i % 97 == 0 ? "true" : "false"}});
    StorageService().saveRoleConfigs(list);
}

// The tab on screen with its rows painted once.
std::unique_ptr<RoleListPage> openTab()
{
    auto page = std::make_unique<RoleListPage>();
    page->resize(480, 900);
    page->show();
    while (!page->isLoaded()) QCoreApplication::processEvents();
    page->list()->viewport()->repaint();
    return page;
}
}

static void BM_OpenRoleList(benchmark::State& state)
{
    seedRoles(int(state.range(0)));
    for (auto _ : state) {
        auto page = openTab();
        const int rows = page->list()->model()->rowCount();
        benchmark::DoNotOptimize(rows);
        state.PauseTiming();
        page.reset();
        if (!benchCheck(state, rows == state.range(0), "the tab does not list every stored role")) break;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenRoleList)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

static void BM_FirstScreenPictures(benchmark::State& state)
{
    seedRoles(1000);
    for (auto _ : state) {
        PictureThumbnails::instance().clear();
        int ready = 0;
        const auto counting = QObject::connect(&PictureThumbnails::instance(), &PictureThumbnails::ready, qApp, [&ready] { ++ready; });
        auto page = openTab();
        const int started = PictureThumbnails::instance().decodesStarted();
        while (ready < started) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        page->list()->viewport()->repaint();
        state.PauseTiming();
        QObject::disconnect(counting);
        if (!benchCheck(state, started > 0 && ready >= started, "the first screen's pictures were not decoded")) break;
        state.counters["pictures"] = started;
        page.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstScreenPictures)->Unit(benchmark::kMillisecond)->MinTime(2.0);

static void BM_ScrollRoleList(benchmark::State& state)
{
    seedRoles(10000);
    auto page = openTab();
    QScrollBar* bar = page->list()->verticalScrollBar();
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + page->list()->viewport()->height());
        page->list()->viewport()->repaint();
        worst = std::max(worst, double(t.nsecsElapsed()) / 1e6);
    }
    state.counters["worst_frame_ms"] = worst;
    benchCheck(state, page->list()->model()->rowCount() == 10000 && bar->maximum() > 0, "the scrolled list does not hold the 10,000 roles");
}
BENCHMARK(BM_ScrollRoleList)->Unit(benchmark::kMicrosecond)->Iterations(2000);

int main(int argc, char** argv) { return runBenchmarksInPrivateFolders<QApplication>(argc, argv); }
