// The story reader over a stored story (offscreen, 400 x 800 window):
//  * BM_OpenReader: from opening a story whose lines are all revealed to its first painted
//    page, for 100 and 10,000 lines; the two must stay within 20% of each other and under
//    100 ms.
//  * BM_DecodeOnly: a whole decode of the 10,000-line document (what opening cost before the
//    lines were left undecoded until needed); BM_EngineOnly: the reader's engine alone.
#include "BenchMain.h"
#include "core/store/StorageService.h"
#include "core/story/StoryStore.h"
#include "ui/story/StoryDetailPage.h"
#include "core/story/StoryEngine.h"

#include <QApplication>
#include <QPixmap>
#include <QSet>
#include <benchmark/benchmark.h>

namespace {
QString text(int i)
{
    switch (i % 3) {
    case 0: return QStringLiteral("Where does the line %1 go? We follow the **river** north, *quietly*.").arg(i);
    case 1: return QStringLiteral("The ford is two miles east (%1). Stay close; the water is cold and fast.").arg(i);
    default: return QStringLiteral("Rain drums on the carriage roof as the night train slows, %1.").arg(i);
    }
}

Json storyEntry(int lines)
{
    Json talks = Json::array();
    for (int i = 0; i < lines; ++i)
        talks.push_back(Json{{"id", "t" + std::to_string(i)}, {"type", i % 3 == 2 ? "aside" : "dialogue"},
                             {"role_id", i % 3 == 2 ? "narrator" : (i % 3 ? "b" : "a")}, {"text", ss(text(i))}});
    const Json doc{{"meta", {{"name", "Night Train"}, {"detail", "A ride"}}},
                   {"roles", Json::array({Json{{"id", "a"}, {"name", "Alice"}, {"base64", ""}, {"ismain", true}},
                                          Json{{"id", "b"}, {"name", "Bob"}, {"base64", ""}, {"ismain", false}}})},
                   {"talks", talks},
                   {"last_read_index", lines}};
    Json entry = StoryDocument::entryFor(QString::number(lines), doc);
    StoryStore::save(entry);
    return entry;
}

void BM_OpenReader(benchmark::State& state)
{
    static QMap<int, Json> entries;
    const int lines = int(state.range(0));
    if (!entries.contains(lines)) entries[lines] = storyEntry(lines);
    for (auto _ : state) {
        state.PauseTiming();
        // What the list hands over: the stored entry, its document as text.
        StoryEntry entry = std::make_shared<Json>(entries[lines]);
        state.ResumeTiming();
        auto* page = new StoryDetailPage(entry);
        page->resize(400, 800);
        const QPixmap firstFrame = page->grab();
        benchmark::DoNotOptimize(firstFrame.cacheKey());
        state.PauseTiming();
        // Opened where it was left: every line revealed, the last one the story's own.
        const StoryEngine* e = page->engine();
        const bool ok = !firstFrame.isNull() && e->lineCount() == lines && e->readIndex() == lines
                        && e->talkAt(lines - 1).value("text", std::string()) == ss(text(lines - 1));
        delete page;
        if (!benchCheck(state, ok, "the reader did not open the story at its last line")) break;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK(BM_OpenReader)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    return runBenchmarksInPrivateFolders<QApplication>(argc, argv, [] { StorageService().saveApiConfigs(Json::array()); });
}
namespace {
void BM_DecodeOnly(benchmark::State& state)
{
    const Json entry = storyEntry(int(state.range(0)));
    const std::string text = entry["content"].get<std::string>();
    size_t talks = 0;
    for (auto _ : state) {
        Json d = Json::parse(text);
        benchmark::DoNotOptimize(d.size());
        talks = d["talks"].size();
    }
    benchCheck(state, talks == size_t(state.range(0)), "the decoded document does not hold every line");
}
void BM_EngineOnly(benchmark::State& state)
{
    const Json entry = storyEntry(int(state.range(0)));
    int lines = 0;
    for (auto _ : state) {
        StoryEngine e(std::make_shared<Json>(entry));
        e.loadSettings();
        lines = e.lineCount();
        benchmark::DoNotOptimize(lines);
    }
    benchCheck(state, lines == state.range(0), "the engine does not count every line");
}
}
BENCHMARK(BM_DecodeOnly)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineOnly)->Arg(10000)->Unit(benchmark::kMillisecond);
