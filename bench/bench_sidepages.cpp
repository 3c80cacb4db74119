// The chat's side pages over the real store (offscreen):
//  * BM_ChatSearch: the in-chat search of a conversation of 100,000 messages (the store's
//    literal LIKE search, every match newest first), beside BM_Sqlite3CliLike, the same
//    statement run by the sqlite3 shell on the same file and timed by the shell. Goal: within
//    1.5x of the shell.
//  * BM_Screenshot100: the screenshot of 100 ticked messages rendered at 3 pixels per point
//    into a PNG; the counter extra_mb is the resident memory it added (goal: under 2 s and
//    300 MB).
#include "BenchMain.h"
#include "BenchStore.h"
#include "core/chatview/SidePageArgs.h"
#include "core/sidepages/ScreenshotPreviewModel.h"
#include "core/store/StorageService.h"
#include "ui/sidepages/ScreenshotPreviewPage.h"

#include <QApplication>

namespace {
// One message in 50 holds the keyword.
QString content(int i)
{
    if (i % 50 == 7) return QStringLiteral("We found the lighthouse key at step %1.").arg(i);
    switch (i % 3) {
    case 0: return QStringLiteral("Message %1: where do we go next?").arg(i);
    case 1: return QStringLiteral("We follow the **river** north. *Quietly.* Then we rest (%1).").arg(i);
    default: return QStringLiteral("> \"Stay close,\" she said. The ford is two miles east (%1).").arg(i);
    }
}

void seedChat(const QString& chatId, int count)
{
    const Json record{{"id", ss(chatId)}, {"title", "Bench"}, {"updated_at", ss(benchTimeAt(count))}, {"role", {{"id", "r1"}, {"name", "Aria"}}}};
    seedBenchChat(chatId, record, count, content);
}

const QString kChat = QStringLiteral("search-100k");
const QString kKeyword = QStringLiteral("lighthouse");

void BM_ChatSearch(benchmark::State& state)
{
    StorageService storage;
    size_t hits = 0;
    for (auto _ : state) {
        const Json found = storage.searchChatMessages(kChat, kKeyword);
        hits = found.size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["results"] = double(hits);
}
BENCHMARK(BM_ChatSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Sqlite3CliLike(benchmark::State& state)
{
    timeInSqlite3Cli(state, DbService().getDatabasePath(),
                     QStringLiteral("SELECT id, role, content, timestamp, sender, sender_avatar FROM messages WHERE chat_id = '%1' "
                                    "AND content LIKE '%%2%' ESCAPE '\\' AND is_deleted = 0 ORDER BY timestamp DESC, id DESC;\n")
                         .arg(kChat, kKeyword));
}
BENCHMARK(BM_Sqlite3CliLike)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_Screenshot100(benchmark::State& state)
{
    const QString chat = QStringLiteral("shot-100");
    seedChat(chat, 100);
    Json record = StorageService().getChatMetaData(chat).value();
    double extra = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* page = new ScreenshotPreviewPage(ScreenshotArgs::fromChatRecord(record, 100));
        page->resize(400, 800);
        page->model()->selectAllMessages();
        page->model()->beginCapture();
        QCoreApplication::processEvents();
        const double before = residentMb();
        state.ResumeTiming();
        const QByteArray png = page->capture(3.0);
        state.PauseTiming();
        extra = std::max(extra, residentMb() - before);
        bytes = png.size();
        delete page;
        state.ResumeTiming();
    }
    state.counters["extra_mb"] = extra;
    state.counters["png_kb"] = double(bytes) / 1024.0;
}
BENCHMARK(BM_Screenshot100)->Unit(benchmark::kMillisecond)->Iterations(3);
}

int main(int argc, char** argv)
{
    return runBenchmarksInPrivateFolders<QApplication>(argc, argv, [] { seedChat(kChat, 100000); });
}
