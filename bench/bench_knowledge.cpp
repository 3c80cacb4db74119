// Knowledge search over 10,000 chunks of 1,536 dimensions: the book's vectors held in memory
// as floats (read once from its vector file, then served from the cache), ranked against a
// query; beside numpy's matrix-vector product over the same matrix (bench/knowledge_numpy.py).
#include "core/memory/EmbeddingIndex.h"
#include "core/memory/VectorizationService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <random>

namespace {
const int kRows = 10000, kDims = 1536;
QString g_vectorFile, g_rawFile;
EmbeddingVector g_query;

void makeBook()
{
    std::mt19937 rng(3);
    std::normal_distribution<float> dist;
    const QString dir = QDir::tempPath();
    g_vectorFile = dir + QStringLiteral("/kivel_bench_book.txt.vector.json");
    g_rawFile = dir + QStringLiteral("/kivel_bench_book.f32");
    std::vector<float> raw(size_t(kRows) * kDims);
    for (float& x : raw) x = dist(rng);
    QFile f32(g_rawFile);
    f32.open(QIODevice::WriteOnly);
    f32.write(reinterpret_cast<const char*>(raw.data()), qint64(raw.size() * sizeof(float)));
    if (!QFile::exists(g_vectorFile)) {
        QFile out(g_vectorFile);
        out.open(QIODevice::WriteOnly);
        out.write("[");
        for (int r = 0; r < kRows; ++r) {
            std::string row = (r ? ",{" : "{") + std::string("\"content\":\"chunk ") + std::to_string(r) + "\",\"embeddings\":[";
            for (int d = 0; d < kDims; ++d) row += (d ? "," : "") + std::to_string(raw[size_t(r) * kDims + d]);
            row += "]}";
            out.write(row.data(), qint64(row.size()));
        }
        out.write("]");
    }
    g_query.resize(kDims);
    for (float& x : g_query) x = dist(rng);
}

void BM_KnowledgeSearch(benchmark::State& state)
{
    EmbeddingIndex::forVectorFile(g_vectorFile); // the first load
    size_t hits = 0;
    for (auto _ : state) {
        const auto index = EmbeddingIndex::forVectorFile(g_vectorFile);
        hits = index->search(g_query, 5, 0.0).size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_KnowledgeSearch)->Unit(benchmark::kMillisecond);

// What the first search of a book costs: reading and decoding its vector file.
void BM_KnowledgeFirstLoad(benchmark::State& state)
{
    for (auto _ : state) {
        EmbeddingIndex::clearCache();
        benchmark::DoNotOptimize(EmbeddingIndex::forVectorFile(g_vectorFile));
    }
}
BENCHMARK(BM_KnowledgeFirstLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_NumpyMatVec(benchmark::State& state)
{
    for (auto _ : state) {
        QProcess py;
        // numpy's BLAS at its best on this machine: the compatibility settings of the
        // environment are dropped for this command alone.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("OPENBLAS_CORETYPE"));
        env.remove(QStringLiteral("OPENBLAS_L2_SIZE"));
        py.setProcessEnvironment(env);
        py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(KIVEL_BENCH_DIR "/knowledge_numpy.py"), g_rawFile,
                                                       QString::number(kRows), QString::number(kDims)});
        py.waitForFinished(120000);
        const QStringList out = QString::fromUtf8(py.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        if (out.size() != 2) {
            state.SkipWithError("numpy did not run");
            return;
        }
        state.SetIterationTime(out[1].toDouble() / 1000.0);
        state.counters["best_ms"] = out[0].toDouble();
    }
}
BENCHMARK(BM_NumpyMatVec)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    makeBook();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
