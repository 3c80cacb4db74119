// Knowledge books: vectorising a 1 MB book against a loopback embeddings server (our own work,
// cutting the text into chunks, pairing chunks with vectors and writing the embedding file,
// measured beside the rest of the run: the server and the wire), and reading a 10,000-chunk embedding
// file of 1,536 dimensions (as it is and into the chat's search index) beside Python's json.load of
// the same file.
#include "BenchCheck.h"
#include "core/common/AppPaths.h"
#include "core/memory/EmbeddingIndex.h"
#include "core/memory/VectorizationService.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"
#include "core/store/StoreFiles.h"
#include "core/world/KnowledgeBookManager.h"
#include "core/world/KnowledgeVectorFile.h"
#include "support/TaskRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTemporaryDir>
#include <charconv>
#include <benchmark/benchmark.h>
#include <chrono>
#include <random>

namespace {
constexpr int kDims = 1536;
// Both paths are filled in by main before the benchmarks run. The reading benchmarks share the
// file at g_bigFile and leave it unchanged.
QString g_dir;
QString g_bigFile;

// The loopback server: the project's stand-in model server (Python), whose embeddings are
// deterministic unit vectors of 1,536 dimensions.
class ModelServer {
public:
    // Blocks until the server accepts a connection or the tries run out. If the script does not
    // exist it returns before starting anything, and running() then stays false, which is what
    // callers must check.
    ModelServer()
    {
        QTcpServer probe;
        // Port 0 lets the system choose a free port. The probe is closed before the server starts,
        // because the child process has to bind that same number itself.
        probe.listen(QHostAddress::LocalHost, 0);
        port_ = probe.serverPort();
        probe.close();
        const QString script = qEnvironmentVariableIsSet("KIVEL_FAKE_MODEL_SERVER") ? qEnvironmentVariable("KIVEL_FAKE_MODEL_SERVER")
                                                                                   : QStringLiteral(KIVEL_FAKE_MODEL_SERVER);
        if (!QFileInfo::exists(script)) return;
        proc_.start(QStringLiteral("/usr/bin/python3"), {script, QStringLiteral("--port"), QString::number(port_)});
        proc_.waitForStarted();
        // A started process is not yet a listening one, so the port is polled: at most 100 tries,
        // each waiting up to 100 ms for a connection and then sleeping 50 ms, about 15 s at worst.
        for (int i = 0; i < 100; ++i) { // until it answers
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port_);
            if (s.waitForConnected(100)) break;
            QThread::msleep(50);
        }
    }
    // Waiting after the kill lets the child end before proc_ is destroyed, since QProcess must not
    // be destroyed while its process is still running.
    ~ModelServer()
    {
        proc_.kill();
        proc_.waitForFinished();
    }
    bool running() const { return proc_.state() == QProcess::Running; }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(port_); }

private:
    QProcess proc_;
    quint16 port_ = 0;
};

// Repeats five sentences until the text reaches 1 MiB. They end in different marks, Latin and
// Chinese, and one has a line break, so the splitter meets several kinds of boundary.
QString oneMegabyteBook()
{
    QString text;
    const QStringList sentences{QStringLiteral("The harbour wakes before the sun, and the gulls quarrel over the nets."),
                                QStringLiteral("Mira keeps the lighthouse ledger, one line for every ship that passes!"),
                                QStringLiteral("Nobody remembers who built the old stone pier?"),
                                QStringLiteral("港口的钟声在雾里回荡。"),
                                QStringLiteral("Storms come from the west in autumn, and the fishermen read the clouds.\n")};
    // The size is taken in UTF-8 bytes, not QString units: the Chinese sentence is 11 units but 33
    // bytes. The result passes 1 MiB by less than one sentence.
    int i = 0;
    while (text.toUtf8().size() < 1024 * 1024) text += sentences[i++ % sentences.size()] + QLatin1Char(' ');
    return text;
}

// Runs the real vectorisation once per iteration, then repeats the local steps by themselves to
// split its time. The benchmark's own time column covers both, so total_ms is the figure for the
// run alone. The counters keep the values of the last iteration.
void BM_VectoriseOneMegabyteBook(benchmark::State& state)
{
    // Declared first so that it is destroyed last: the server outlives the storage and the manager
    // that use it.
    ModelServer server;
    if (!server.running()) {
        benchCheck(state, false, "the stand-in model server is not there (set KIVEL_FAKE_MODEL_SERVER)");
        return;
    }
    // The active configuration must carry this server's address, because the port differs from run
    // to run.
    StorageService storage;
    storage.saveApiConfigs(Json::array({Json{{"isActive", "true"}, {"apiKey", "sk-bench"}, {"apiBaseUrl", ss(server.base())},
                                             {"embeddingModel", "bench-embedding"}}}));
    const QString text = oneMegabyteBook();
    QDir().mkpath(StorageService::getVectorBookDirectory());
    // The book is put in its folder before the manager loads its list, and is later asked for by
    // this same file name.
    StoreFiles::writeFile(StorageService::getVectorBookDirectory() + QStringLiteral("/harbour.txt"), text.toUtf8());
    KnowledgeBookManager manager(storage);
    manager.start();
    manager.loadBooks();
    double totalMs = 0, ownMs = 0, chunkMs = 0, encodeMs = 0, writeMs = 0;
    int chunks = 0;
    for (auto _ : state) {
        QElapsedTimer whole;
        whole.start();
        const auto result = runTask(manager.vectorize(QStringLiteral("harbour.txt")), 600000);
        totalMs = double(whole.nsecsElapsed()) / 1e6;
        chunks = result.chunks;

        // Our own steps of the same run, timed on their own: cutting, pairing and writing.
        std::mt19937 rng(5);
        std::normal_distribution<float> dist;
        QElapsedTimer own;
        own.start();
        const QStringList pieces = VectorizationService::splitTextIntoChunks(storage.readKnowledgeBookContent(QStringLiteral("harbour.txt")));
        chunkMs = double(own.nsecsElapsed()) / 1e6;
        // Allocating and filling the vectors is in no recorded figure: invalidate() drops this
        // reading and start() begins a new one just before the encoding.
        own.restart();
        std::vector<std::vector<float>> vectors(size_t(pieces.size()), std::vector<float>(kDims));
        own.invalidate();
        // The factor 0.03 gives components about as large as those of a unit vector of 1,536
        // dimensions (1/sqrt(1536) is about 0.026), so the numbers to be written are of similar
        // size to the server's.
        for (auto& v : vectors)
            for (float& x : v) x = dist(rng) * 0.03f;
        own.start();
        const QByteArray file = KnowledgeVectorFile::encode(pieces, vectors);
        encodeMs = double(own.nsecsElapsed()) / 1e6;
        own.restart();
        // The ".own" suffix keeps this copy apart from the file vectorize() wrote, so the check
        // below reads the result of the real run.
        StoreFiles::writeFile(storage.vectorFilePath(QStringLiteral("harbour.txt")) + QStringLiteral(".own"), file);
        writeMs = double(own.nsecsElapsed()) / 1e6;
        ownMs = chunkMs + encodeMs + writeMs;
        benchmark::DoNotOptimize(file.size());
        // The book's vector file holds every chunk of the text with its model vector.
        const auto stored = KnowledgeVectorFile::decode(StoreFiles::readFile(storage.vectorFilePath(QStringLiteral("harbour.txt"))));
        // The count must agree between the run's result, a fresh split of the text and the stored
        // file. The matrix is one flat array, so its size is chunks times 1,536. The lower bound
        // of 100 stops a nearly empty book from passing.
        if (!benchCheck(state, chunks == pieces.size() && stored.size() == chunks && chunks > 100 && stored.matrix.size() == size_t(chunks) * kDims,
                        "the vector file does not hold every chunk of the book"))
            break;
    }
    state.counters["chunks"] = chunks;
    state.counters["total_ms"] = totalMs;
    // A remainder, not a measurement: whatever part of the run was not repeated above falls into
    // it. With a total of 2,000 ms and 50 ms of own work it would be 1,950 ms, and the own share
    // 2.5 %.
    state.counters["server_and_wire_ms"] = totalMs - ownMs;
    state.counters["own_ms"] = ownMs;
    state.counters["chunk_ms"] = chunkMs;
    state.counters["encode_ms"] = encodeMs;
    state.counters["write_ms"] = writeMs;
    state.counters["own_share_pct"] = 100.0 * ownMs / totalMs;
}
BENCHMARK(BM_VectoriseOneMegabyteBook)->Unit(benchmark::kMillisecond)->Iterations(2);

// The fixed seed gives the same vectors on each run. The quotation marks in the text make the
// writer and the readers handle JSON escapes. The readers below check for exactly 10,000 chunks,
// so that number must change in all of them together.
void makeBigFile()
{
    g_bigFile = g_dir + QStringLiteral("/big.txt.vector.json");
    std::mt19937 rng(3);
    std::normal_distribution<float> dist;
    QStringList contents;
    std::vector<std::vector<float>> vectors(10000, std::vector<float>(kDims));
    for (int r = 0; r < 10000; ++r) {
        contents << QStringLiteral("Chunk %1 of the book, with a line of its text \"quoted\".").arg(r);
        for (float& x : vectors[size_t(r)]) x = dist(rng);
    }
    StoreFiles::writeFile(g_bigFile, KnowledgeVectorFile::encode(contents, vectors));
}

// Times the disk read and the decoding together, as one cost.
void BM_ReadVectorFile(benchmark::State& state)
{
    int chunks = 0;
    for (auto _ : state) {
        const auto d = KnowledgeVectorFile::decode(StoreFiles::readFile(g_bigFile));
        chunks = d.size();
        benchmark::DoNotOptimize(d.matrix.data());
        if (!benchCheck(state, chunks == 10000 && d.matrix.size() == size_t(10000) * kDims, "the vector file was not read whole")) break;
    }
    state.counters["chunks"] = chunks;
    state.counters["file_mb"] = double(QFileInfo(g_bigFile).size()) / 1e6;
}
BENCHMARK(BM_ReadVectorFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the chat's first search of the book costs: the file read into the search index, norms included.
void BM_ChatFirstSearchLoad(benchmark::State& state)
{
    int chunks = 0;
    for (auto _ : state) {
        // Without this, iterations after the first would be handed the cached index and would not
        // read the file at all.
        EmbeddingIndex::clearCache();
        const auto index = EmbeddingIndex::forVectorFile(g_bigFile);
        chunks = index->size();
        benchmark::DoNotOptimize(index.get());
        if (!benchCheck(state, chunks == 10000 && index->dimensions() == kDims, "the search index does not hold the whole book")) break;
    }
    // Releases the last index, whose vectors alone take about 61 MB as floats (10,000 x 1,536 x 4
    // bytes), before later benchmarks run.
    EmbeddingIndex::clearCache();
    state.counters["chunks"] = chunks;
}
BENCHMARK(BM_ChatFirstSearchLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: Python's json.load of the same file, timed inside Python (start-up left out).
void BM_PythonJsonLoad(benchmark::State& state)
{
    for (auto _ : state) {
        QProcess py;
        // The script prints the milliseconds and then the number of chunks. The clock covers
        // opening, reading and parsing; len(d) is evaluated after the time is taken.
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import json,sys,time\nt=time.perf_counter()\nd=json.load(open(sys.argv[1]))\n"
                                                       "print((time.perf_counter()-t)*1000, len(d))"),
                  g_bigFile});
        py.waitForFinished(600000);
        const QStringList out = QString::fromUtf8(py.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        // If Python fails to start, the output is empty and splits into one empty string, so the
        // count of two fails. An output of "812.5 10000" passes and is recorded as 0.8125 s.
        if (!benchCheck(state, out.size() == 2, "python did not run")) return;
        if (!benchCheck(state, out[1].toInt() == 10000, "python read another number of chunks")) return;
        state.SetIterationTime(out[0].toDouble() / 1000.0);
        state.counters["chunks"] = out[1].toDouble();
    }
}
// UseManualTime makes the benchmark report the time passed to SetIterationTime instead of the
// process's whole life.
BENCHMARK(BM_PythonJsonLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The folder and all that is written in it are removed when root goes out of scope, so root
    // must live until the benchmarks have returned.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/kivel_bench_books_XXXXXX"));
    g_dir = root.path();
    // The three folders are redirected before any storage object exists, so the bench book and its
    // API configuration go into the temporary folder and not into the user's own data.
    AppPaths::setDocumentsDir(g_dir + QStringLiteral("/documents"));
    AppPaths::setConfigDir(g_dir + QStringLiteral("/config"));
    AppPaths::setTempDir(g_dir + QStringLiteral("/tmp"));
    makeBigFile();
    return runCheckedBenchmarks(argc, argv);
}
