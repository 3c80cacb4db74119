// The chat screen over the real store (offscreen, 400 x 800 window):
//  * BM_OpenChat: from opening a conversation to its first painted page, for 100 and 100,000
//    stored messages; the two must stay within 20% of each other and under 100 ms.
//  * BM_ScrollThousand: 1,000 loaded messages scrolled through from the newest to the oldest;
//    the counter rss_mb is the resident memory of the process at the end (limit 250 MB).
#include "BenchMain.h"
#include "BenchStore.h"
#include "core/chatview/MarkdownBodyCache.h"
#include "core/common/AppPaths.h"
#include "core/store/DbService.h"
#include "core/store/MessageManager.h"
#include "core/store/PathUtils.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"
#include "core/chat/ChatEngine.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageListView.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QPixmap>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {
// The text depends on the index alone, so the checks below can rebuild what was seeded instead of
// keeping a copy. The remainder by 4 picks the shape and the index is written into it: 99 % 4 is
// 3, which gives the think block with "map 99" and a code fence. Changing a shape changes the
// seeded chats and the expected text together.
QString content(int i)
{
    switch (i % 4) {
    case 0: return QStringLiteral("Message %1: where do we go next?").arg(i);
    case 1: return QStringLiteral("We follow the **river** north. *Quietly.*\n\n- water\n- bread\n- rope\n\nThen we rest (%1).").arg(i);
    case 2: return QStringLiteral("| Item | Count |\n|---|---|\n| Torch | %1 |\n\n> \"Stay close,\" she said.").arg(i);
    default: return QStringLiteral("<think>weighing the route</think>\nThe ford is two miles east. `map %1`\n\n```\nstep();\n```").arg(i);
    }
}

// Compares the raw stored Markdown, not what is painted. A message without a "content" key counts
// as empty text.
bool shownHolds(const Json& messages, const QString& text)
{
    const std::string wanted = text.toStdString();
    for (const Json& m : messages)
        if (m.value("content", std::string()) == wanted) return true;
    return false;
}

Json seedChat(const QString& chatId, int count)
{
    // Lives as long as the process: the benchmark library may enter a benchmark function several
    // times while it settles the iteration count, and the messages must be stored only once per
    // chat id.
    static QSet<QString> seeded;
    const Json record{{"id", ss(chatId)},
                      {"title", "Bench"},
                      {"updated_at", ss(benchTimeAt(count))},
                      {"role", {{"id", "r1"}, {"name", "Aria"}}},
                      {"mask", {{"name", "Sam"}}},
                      {"api", {{"id", "a1"}, {"apiSpec", "openai"}, {"apiBaseUrl", "http://127.0.0.1:9"}, {"chatModel", "m"}}},
                      {"pinned_buttons", Json::array({"search", "management"})}};
    if (seeded.contains(chatId)) return record;
    seeded.insert(chatId);
    seedBenchChat(chatId, record, count, content);
    return record;
}

void BM_OpenChat(benchmark::State& state)
{
    const QString chatId = QStringLiteral("open-%1").arg(state.range(0));
    const Json record = seedChat(chatId, int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        MarkdownBodyCache::clear(); // every open renders its bubbles anew
        // What an opener hands over: the stored record without its messages (the screen pages them).
        const Json stored = *StorageService().getChatMetaData(chatId);
        // Clearing the cache and reading the record stay outside the measured time; building,
        // sizing and painting the page are inside it.
        state.ResumeTiming();
        auto* page = new ChatDetailPage(stored);
        page->resize(400, 800);
        // grab() lays out and paints the page at once, without a show() or a turn of the event
        // loop, so the first frame is complete when it returns.
        const QPixmap firstFrame = page->grab();
        benchmark::DoNotOptimize(firstFrame.cacheKey());
        state.PauseTiming();
        // The open shows the conversation: its newest message is loaded and the frame is drawn.
        const Json& shown = page->engine()->messages();
        // Indexes start at 0, so for 100 messages the two newest are content(99) and content(98).
        // This is worked out before the page is deleted, because shown refers to data held by its
        // engine.
        const bool ok = !firstFrame.isNull() && !shown.empty()
                        && shownHolds(shown, content(int(state.range(0)) - 1)) && shownHolds(shown, content(int(state.range(0)) - 2));
        delete page;
        if (!benchCheck(state, ok, "the opened chat does not show its newest messages")) break;
        // Events left over from the deletion are handled while the clock is stopped, so they don't
        // burden the next open.
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_ScrollThousand(benchmark::State& state)
{
    const QString chatId = QStringLiteral("scroll-1200");
    seedChat(chatId, 1200);
    double peak = 0;
    // Taken after seeding, so the memory that seeding left behind is part of this baseline.
    const double before = residentMb();
    for (auto _ : state) {
        auto* page = new ChatDetailPage(*StorageService().getChatMetaData(chatId));
        page->resize(400, 800);
        page->show();
        // Ends at 1,000 messages or when the store has no more; the second condition keeps a
        // shorter chat from looping forever.
        while (page->engine()->messages().size() < 1000 && page->engine()->hasMoreMessages()) {
            auto more = page->engine()->loadMoreMessages();
            (void)more;
            QCoreApplication::processEvents();
        }
        ChatMessageListView* view = page->messageList()->view();
        // maxOffset() is read again at each step, so a list whose height changes while scrolling
        // is still followed to its end. The cap of 2,000 steps, at most 600,000 pixels, ends the
        // loop in any case.
        for (int step = 0; step < 2000 && view->offset() < view->maxOffset(); ++step) {
            view->setOffset(view->offset() + 300);
            QCoreApplication::processEvents();
            // processEvents() alone does not deliver deferred deletions here, as no event loop is
            // running; without this line, objects given to deleteLater() would pile up and inflate
            // the peak.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            peak = std::max(peak, residentMb());
        }
        state.counters["loaded"] = double(page->engine()->messages().size());
        const bool ok = page->engine()->messages().size() >= 1000 && view->offset() >= view->maxOffset()
                        && shownHolds(page->engine()->messages(), content(1199));
        delete page;
        QCoreApplication::processEvents();
        if (!benchCheck(state, ok, "the scroll did not reach the oldest of 1,000 loaded messages")) break;
    }
    // The highest sample taken after a scroll step, while the page was still alive.
    state.counters["rss_mb"] = peak;
    state.counters["rss_before_mb"] = before;
}
}

BENCHMARK(BM_OpenChat)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// A single pass, since the figure to read is memory, and a second pass would start with whatever
// the first left resident.
BENCHMARK(BM_ScrollThousand)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) { return runBenchmarksInPrivateFolders<QApplication>(argc, argv); }
