// The chat's side pages over the real store (offscreen):
//  * BM_ChatSearch: the in-chat search of a conversation of 100,000 messages (the store's
//    literal LIKE search, every match newest first), beside BM_Sqlite3CliLike, the same
//    statement run by the sqlite3 shell on the same file and timed by the shell. Goal: within
//    1.5x of the shell.
//  * BM_Screenshot100: the screenshot of 100 ticked messages rendered at 3 pixels per point
//    into a PNG, on a shown page; the counter extra_mb is the peak resident memory it added
//    (goal: under 2 s and 300 MB), height_px the picture's height.
#include "core/chatview/SidePageArgs.h"
#include "core/common/AppPaths.h"
#include "core/sidepages/ScreenshotPreviewModel.h"
#include "core/store/DbService.h"
#include "core/store/PathUtils.h"
#include "core/store/StorageService.h"
#include "core/store/TimeStamp.h"
#include "ui/sidepages/ScreenshotPreviewPage.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QBuffer>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {
QString timeAt(qint64 second) { return TimeStamp::format(QDateTime(QDate(2020, 1, 1), QTime(0, 0)).addSecs(second)); }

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
    const Json record{{"id", ss(chatId)}, {"title", "Bench"}, {"updated_at", ss(timeAt(count))}, {"role", {{"id", "r1"}, {"name", "Aria"}}}};
    DbService db;
    auto& sql = db.database();
    sql.transaction([&] {
        sql.execute(QStringLiteral("INSERT INTO chats (id, title, created_at, updated_at, data) VALUES (?, ?, ?, ?, ?)"),
                    {chatId, "Bench", timeAt(0), timeAt(count), dumpJson(record)});
        for (int i = 0; i < count; ++i)
            sql.execute(QStringLiteral("INSERT INTO messages (chat_id, role, content, timestamp, uuid, is_deleted, is_synced) "
                                       "VALUES (?, ?, ?, ?, ?, 0, 0)"),
                        {chatId, i % 2 ? "assistant" : "user", content(i), timeAt(i), QUuid::createUuid().toString(QUuid::WithoutBraces)});
    });
}

double residentMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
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

void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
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
    const QString sql = QStringLiteral(".output /dev/null\n.timer on\n")
                        + QStringLiteral("SELECT id, role, content, timestamp, sender, sender_avatar FROM messages WHERE chat_id = '%1' "
                                         "AND content LIKE '%%2%' ESCAPE '\\' AND is_deleted = 0 ORDER BY timestamp DESC, id DESC;\n")
                              .arg(kChat, kKeyword)
                              .repeated(20);
    for (auto _ : state) {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {DbService().getDatabasePath()});
        p.write(sql.toUtf8());
        p.closeWriteChannel();
        p.waitForFinished(300000);
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        double total = 0;
        int runs = 0;
        const QRegularExpression re(QStringLiteral("Run Time: real ([0-9.]+)"));
        for (auto it = re.globalMatch(out); it.hasNext();) {
            total += it.next().captured(1).toDouble();
            ++runs;
        }
        if (runs == 0) {
            state.SkipWithError("sqlite3 printed no timings");
            return;
        }
        state.SetIterationTime(total / runs);
    }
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
        height = QImageReader(&buffer, "png").size().height();
        delete page;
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir root;
    AppPaths::setDocumentsDir(root.path() + QStringLiteral("/Documents"));
    AppPaths::setTempDir(root.path() + QStringLiteral("/tmp"));
    AppPaths::setConfigDir(root.path() + QStringLiteral("/config"));
    PathUtils::init();
    seedChat(kChat, 100000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
