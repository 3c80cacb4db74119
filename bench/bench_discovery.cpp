// The Discovery tab over three local hubs holding 5,000 cards between them (offscreen, 400 x 800):
//  * BM_LastAnswerToFirstGrid: from the moment the last hub received its request (it answers at
//    once) to the grid painted with the merged cards (goal: under 300 ms).
//  * BM_ScrollGrid: the 5,000 cards scrolled a screen at a time from top to bottom while their
//    pictures arrive; worst_frame_ms is the slowest repaint (goal: under 16 ms), rss_growth_mb
//    the resident memory after the whole scroll less that before it (goal: within 100 MB).
#include "BenchMain.h"
#include "BenchStore.h"
#include "core/discovery/DiscoveryCardModel.h"
#include "core/discovery/DiscoveryLoader.h"
#include "core/discovery/HubPictureCache.h"
#include "core/shell/DiscoveryUrlList.h"
#include "core/store/Preferences.h"
#include "support/FakeHttpServer.h"
#include "ui/discovery/DiscoveryPage.h"
#include "ui/widgets/PictureThumbnails.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <memory>

namespace {
constexpr int kCards = 5000;

std::string picturePng(int i)
{
    QImage img(300, 400, QImage::Format_RGB32);
    img.fill(QColor::fromHsv((i * 37) % 360, 150, 170));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes.toStdString();
}

struct Hubs {
    std::array<FakeHttpServer, 3> servers;
    Hubs()
    {
        std::vector<std::string> pictures;
        for (int i = 0; i < 24; ++i) pictures.push_back(picturePng(i));
        Json list = Json::array();
        for (int h = 0; h < 3; ++h) {
            Json doc{{"cards", Json::array()}};
            for (int i = h; i < kCards; i += 3) {
                const std::string n = std::to_string(i);
                doc["cards"].push_back(Json{{"id", "card-" + n}, {"name", "Card " + n}, {"fileName", n + ".png"},
                                            {"filePath", "cards/" + n + ".png"}, {"coverPath", ""}, {"fileType", "png"},
                                            {"uploadTime", "2026-01-02T10:00:00Z"}, {"gender", i % 2 ? "male" : "female"},
                                            {"intro", "A traveller from the northern hills who trades in maps and stories."},
                                            {"description", "d"}, {"personality", "p"},
                                            {"stories", i % 5 ? Json(nullptr) : Json::array({Json{{"name", "s"}, {"path", "s.json"}}})}});
            }
            servers[size_t(h)].on("GET", "*", [pictures](const RecordedRequest& r) {
                const int n = std::atoi(r.path.c_str() + r.path.find_last_of('/') + 1);
                return FakeResponse{200, "image/png", pictures[size_t(n % 24)]};
            });
            // Served as bytes: the test server would otherwise spend seconds compressing each index
            // with brotli (the client accepts it), and that is the peer's time, not ours.
            servers[size_t(h)].reply("GET", "/cards.json", FakeResponse{200, "application/octet-stream", doc.dump()});
            list.push_back(Json{{"id", std::to_string(h)}, {"url", ss(servers[size_t(h)].baseUrl())}, {"order", h}});
        }
        Preferences::instance().setString(QString::fromLatin1(DiscoveryUrlList::kKey), qs(list.dump()));
    }
};
Hubs* hubs = nullptr;
}

static void BM_LastAnswerToFirstGrid(benchmark::State& state)
{
    for (auto _ : state) {
        for (auto& s : hubs->servers) s.clearRequests();
        auto page = std::make_unique<DiscoveryPage>();
        page->resize(400, 800);
        page->show();
        while (page->loader()->hubCount() == 0 || page->loader()->loading() || page->model()->rowCount() == 0)
            QCoreApplication::processEvents();
        page->grid()->viewport()->repaint();
        const auto painted = std::chrono::steady_clock::now();
        const auto lastAsked = hubs->servers[2].lastRequest().receivedAt;
        state.SetIterationTime(std::chrono::duration<double>(painted - lastAsked).count());
        state.counters["cards"] = page->model()->rowCount();
        const bool whole = page->model()->rowCount() == kCards;
        page.reset();
        QCoreApplication::processEvents();
        if (!benchCheck(state, whole, "the grid does not hold the three hubs' 5,000 cards")) break;
    }
}
BENCHMARK(BM_LastAnswerToFirstGrid)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_ScrollGrid(benchmark::State& state)
{
    auto page = std::make_unique<DiscoveryPage>();
    page->resize(400, 800);
    page->show();
    while (page->loader()->hubCount() == 0 || page->loader()->loading() || page->model()->rowCount() == 0)
        QCoreApplication::processEvents();
    QListView* grid = page->grid();
    grid->viewport()->repaint();
    const double before = residentMb();
    double worst = 0;
    for (auto _ : state) {
        QScrollBar* bar = grid->verticalScrollBar();
        bar->setValue(0);
        while (bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + grid->viewport()->height());
            QCoreApplication::processEvents(); // pictures arriving meanwhile
            QElapsedTimer frame;
            frame.start();
            grid->viewport()->repaint();
            worst = std::max(worst, frame.nsecsElapsed() / 1e6);
        }
    }
    state.counters["worst_frame_ms"] = worst;
    state.counters["rss_growth_mb"] = residentMb() - before;
    // Scrolled to the end of all the cards, and their pictures were asked for on the way.
    size_t pictureRequests = 0;
    for (auto& s : hubs->servers)
        for (const auto& r : s.requests()) pictureRequests += r.path != "/cards.json";
    benchCheck(state, page->model()->rowCount() == kCards && grid->verticalScrollBar()->value() == grid->verticalScrollBar()->maximum()
                          && grid->indexAt(grid->viewport()->rect().bottomLeft() - QPoint(-4, 4)).row() >= kCards - 10
                          && pictureRequests > 0,
               "the scroll did not go through the 5,000 cards with their pictures");
}
BENCHMARK(BM_ScrollGrid)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv)
{
    return runBenchmarksInPrivateFolders<QApplication>(argc, argv, [] {
        static Hubs h;
        hubs = &h;
    });
}
