// Knowledge search over 10,000 chunks of 1,536 dimensions: the book's vectors held in memory
// as floats (read once from its vector file, then served from the cache), ranked against a
// query; beside numpy's matrix-vector product over the same matrix (bench/knowledge_numpy.py).
#include "BenchCheck.h"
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
QString g_vectorFile, g_rawFile, g_queryFile;
EmbeddingVector g_query;
QString g_ourBest; // the rows of our five best hits, as numpy prints its own

void makeBook()
{
    std::mt19937 rng(3);
    std::normal_distribution<float> dist;
    const QString dir = QDir::tempPath();
    g_vectorFile = dir + QStringLiteral("/kivel_bench_book.txt.vector.json");
    g_rawFile = dir + QStringLiteral("/kivel_bench_book.f32");
    std::vector<float> raw(size_t(kRows) * kDims);
    // Rounded as the vector file writes them, so numpy ranks the very vectors the book holds.
    for (float& x : raw) x = std::stof(std::to_string(dist(rng)));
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
    QFile query(g_queryFile = dir + QStringLiteral("/kivel_bench_query.f32"));
    query.open(QIODevice::WriteOnly);
    query.write(reinterpret_cast<const char*>(g_query.data()), qint64(g_query.size() * sizeof(float)));
}

void BM_KnowledgeSearch(benchmark::State& state)
{
    EmbeddingIndex::forVectorFile(g_vectorFile); // the first load
    std::vector<EmbeddingIndex::Hit> hits;
    for (auto _ : state) {
        const auto index = EmbeddingIndex::forVectorFile(g_vectorFile);
        hits = index->search(g_query, 5, 0.0);
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = double(hits.size());
    QStringList rows;
    for (const auto& h : hits) rows << QString::number(h.chunk);
    g_ourBest = rows.join(QLatin1Char(','));
    benchCheck(state, hits.size() == 5, "the search did not give five hits");
}
BENCHMARK(BM_KnowledgeSearch)->Unit(benchmark::kMillisecond);

// What the first search of a book costs: reading and decoding its vector file.
void BM_KnowledgeFirstLoad(benchmark::State& state)
{
    for (auto _ : state) {
        EmbeddingIndex::clearCache();
        const auto index = EmbeddingIndex::forVectorFile(g_vectorFile);
        benchmark::DoNotOptimize(index);
        if (!benchCheck(state, index->size() == kRows && index->dimensions() == kDims, "the book was not read whole")) break;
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
                                                       QString::number(kRows), QString::number(kDims), QStringLiteral("50"), g_queryFile});
        py.waitForFinished(120000);
        const QStringList out = QString::fromUtf8(py.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        if (!benchCheck(state, out.size() == 3, "numpy did not run")) return;
        if (g_ourBest.isEmpty()) {
            const auto index = EmbeddingIndex::forVectorFile(g_vectorFile);
            QStringList rows;
            for (const auto& h : index->search(g_query, 5, 0.0)) rows << QString::number(h.chunk);
            g_ourBest = rows.join(QLatin1Char(','));
        }
        if (!benchCheck(state, out[2] == g_ourBest, "numpy's five best rows " + out[2].toStdString() + " are not ours " + g_ourBest.toStdString()))
            return;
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
    return runCheckedBenchmarks(argc, argv);
}
