// The chat's side pages over the real store (offscreen):
//  * BM_ChatSearch: the in-chat search of a conversation of 100,000 messages (the store's
//    literal LIKE search, every match newest first), beside BM_Sqlite3CliLike, the same
//    statement run by the sqlite3 shell on the same file and timed by the shell. Goal: within
//    1.5x of the shell.
//  * BM_Screenshot100: the screenshot of 100 ticked messages rendered at 3 pixels per point
//    into a PNG, on a shown page; the counter extra_mb is the peak resident memory it added
//    (goal: under 2 s and 300 MB), height_px the picture's height.
#include "BenchMain.h"
#include "BenchStore.h"
#include "core/chatview/SidePageArgs.h"
#include "core/sidepages/ScreenshotPreviewModel.h"
#include "core/store/StorageService.h"
#include "ui/sidepages/ScreenshotPreviewPage.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QSet>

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

// The highest resident size since the last resetPeak(), in MB (Linux keeps it per process).
double peakResidentMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// How many colours a line down the middle of `picture` crosses: a blank capture has one.
int coloursDownTheMiddle(const QImage& picture)
{
    QSet<QRgb> seen;
    for (int y = 0; y < picture.height(); y += 3) seen.insert(picture.pixel(picture.width() / 2, y));
    return int(seen.size());
}

void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

const QString kChat = QStringLiteral("search-100k");
const QString kKeyword = QStringLiteral("lighthouse");

QString likeStatement(const QString& columns)
{
    return QStringLiteral("SELECT %1 FROM messages WHERE chat_id = '%2' AND content LIKE '%%3%' ESCAPE '\\' AND is_deleted = 0 "
                          "ORDER BY timestamp DESC, id DESC;\n")
        .arg(columns, kChat, kKeyword);
}

void BM_ChatSearch(benchmark::State& state)
{
    StorageService storage;
    Json found;
    for (auto _ : state) {
        found = storage.searchChatMessages(kChat, kKeyword);
        benchmark::DoNotOptimize(found);
    }
    state.counters["results"] = double(found.size());
    // Every match, newest first: the shell's rows for the same statement, and one message in 50.
    QStringList ours;
    for (const Json& row : found) ours << (row["id"].is_string() ? qs(row["id"].get<std::string>()) : QString::number(row["id"].get<qint64>()));
    const QStringList theirs = sqlite3Lines(DbService().getDatabasePath(), likeStatement(QStringLiteral("id")));
    benchCheck(state, ours.size() == 2000 && ours == theirs, "the search's matches differ from the sqlite3 shell's");
}
BENCHMARK(BM_ChatSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Sqlite3CliLike(benchmark::State& state)
{
    timeInSqlite3Cli(state, DbService().getDatabasePath(), likeStatement(QStringLiteral("id, role, content, timestamp, sender, sender_avatar")));
}
BENCHMARK(BM_Sqlite3CliLike)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_Screenshot100(benchmark::State& state)
{
    const QString chat = QStringLiteral("shot-100");
    seedChat(chat, 100);
    Json record = StorageService().getChatMetaData(chat).value();
    double extra = 0;
    qint64 bytes = 0;
    int height = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* page = new ScreenshotPreviewPage(ScreenshotArgs::fromChatRecord(record, 100));
        page->resize(400, 800);
        // Shown and laid out as on screen, so the capture draws the rows a user would see.
        page->show();
        page->model()->selectAllMessages();
        page->model()->beginCapture();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        const double before = residentMb();
        resetPeak();
        state.ResumeTiming();
        const QByteArray png = page->capture(3.0);
        state.PauseTiming();
        // The picture lives only inside capture(): its cost is the peak, not what is left after.
        extra = std::max(extra, peakResidentMb() - before);
        bytes = png.size();
        QBuffer buffer(const_cast<QByteArray*>(&png));
        const QImage picture = QImageReader(&buffer, "png").read();
        height = picture.height();
        delete page;
        // A picture of a hundred rows at three pixels a point: far taller than the window,
        // and not blank.
        const bool drawn = !picture.isNull() && picture.width() >= 300 * 3 && height > 800 * 3 && coloursDownTheMiddle(picture) > 2;
        if (!benchCheck(state, drawn,
                        QStringLiteral("the screenshot (%1 x %2, %3 colours) is not a picture of the hundred messages")
                            .arg(picture.width()).arg(height).arg(coloursDownTheMiddle(picture)).toStdString()))
            break;
        state.ResumeTiming();
    }
    state.counters["extra_mb"] = extra;
    state.counters["png_kb"] = double(bytes) / 1024.0;
    state.counters["height_px"] = height;
}
BENCHMARK(BM_Screenshot100)->Unit(benchmark::kMillisecond)->Iterations(3);
}

int main(int argc, char** argv)
{
    return runBenchmarksInPrivateFolders<QApplication>(argc, argv, [] { seedChat(kChat, 100000); });
}
