// Streamed replies: the cost of one chunk must not grow with the reply received so far.
// Each run reads a whole reply of N chunks, every chunk split across two reads in the
// middle of a UTF-8 character; the rate per chunk should stay flat as N grows.
#include "core/ai/AIWire.h"
#include "core/ai/SseLineSplitter.h"

#include <benchmark/benchmark.h>

namespace {
QByteArray chunkLine(int i)
{
    const Json c{{"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", "片段 " + std::to_string(i)}}}}})}};
    return "data: " + QByteArray::fromStdString(c.dump()) + "\n\n";
}

void BM_StreamedReply(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<QByteArray> pieces;
    for (int i = 0; i < n; ++i) {
        const QByteArray line = chunkLine(i);
        const qsizetype cut = line.indexOf("\xE7\x89\x87") + 1; // inside the first CJK character
        pieces.push_back(line.left(cut));
        pieces.push_back(line.mid(cut));
    }
    for (auto _ : state) {
        SseLineSplitter splitter;
        qsizetype chars = 0;
        for (const QByteArray& p : pieces) {
            for (const QString& line : splitter.feed(p)) {
                if (!line.startsWith(QLatin1String("data: "))) continue;
                const Json j = AIWire::parse(line.mid(6));
                chars += qsizetype(j["choices"][0]["delta"]["content"].get_ref<const std::string&>().size());
            }
        }
        benchmark::DoNotOptimize(chars);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
}

BENCHMARK(BM_StreamedReply)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_MAIN();
