// Chinese word segmentation of a 5 MB mixed corpus (the test corpus repeated: prose, code,
// emoji, and words that mix Latin letters or digits with ideographs such as A型, PH值, 4S店)
// beside the reference jieba (Debian's python3-jieba) cutting the same text in the same
// process run; a figure is printed only when both cut the corpus into the very same tokens.
#include "BenchCheck.h"
#include "core/memory/WordSegmenter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {
QStringList g_lines;
qint64 g_bytes = 0;
QString g_corpusPath;

void makeCorpus()
{
    QFile f(QStringLiteral(KIVEL_TEST_DATA_DIR "/jieba/corpus.txt"));
    f.open(QIODevice::ReadOnly);
    const QStringList base = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    QString all;
    while (all.toUtf8().size() < 5 * 1024 * 1024)
        for (const QString& l : base) {
            g_lines << l;
            all += l + QLatin1Char('\n');
        }
    g_bytes = all.toUtf8().size();
    g_corpusPath = QDir::tempPath() + QStringLiteral("/kivel_segment_corpus.txt");
    QFile out(g_corpusPath);
    out.open(QIODevice::WriteOnly);
    out.write(all.toUtf8());
}

QByteArray digest(const QStringList& tokens) { return QCryptographicHash::hash(tokens.join(QChar(0x1F)).toUtf8(), QCryptographicHash::Sha1).toHex(); }

const char* kPeer = R"PY(
import sys, time, logging, hashlib, jieba
jieba.setLogLevel(logging.ERROR)
jieba.initialize()
lines = open(sys.argv[1], encoding='utf-8', newline='').read().split('\n')[:-1]
start = time.perf_counter()
tokens = []
cut = jieba.lcut_for_search if len(sys.argv) > 2 and sys.argv[2] == 'search' else jieba.lcut
for l in lines: tokens.extend(cut(l))
elapsed = time.perf_counter() - start
print(elapsed, len(tokens), hashlib.sha1('\x1f'.join(tokens).encode('utf-8')).hexdigest())
)PY";

// The reference cut of the corpus (`mode` "cut", or "search" for the index's cut):
// {seconds, tokens, digest}, or nothing when python did not run.
QStringList runPeer(const QString& mode = QStringLiteral("cut"))
{
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kPeer), g_corpusPath, mode});
    py.waitForFinished(600000);
    const QStringList out = QString::fromUtf8(py.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    return out.size() == 3 ? out : QStringList();
}

const QStringList& peerOnce()
{
    static const QStringList out = runPeer();
    return out;
}

bool sameAsPeer(const QStringList& peer, const QStringList& mine)
{
    return peer.size() == 3 && peer[2].toLatin1() == digest(mine) && peer[1].toLongLong() == mine.size();
}

void BM_KivelCut(benchmark::State& state)
{
    const auto seg = WordSegmenter::shared();
    size_t tokens = 0;
    for (auto _ : state) {
        tokens = 0;
        for (const QString& l : g_lines) tokens += size_t(seg->cut(l).size());
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * g_bytes);
    state.counters["tokens"] = double(tokens);
    QStringList mine;
    for (const QString& l : g_lines) mine += seg->cut(l);
    benchCheck(state, sameAsPeer(peerOnce(), mine), "the cut differs from python3-jieba's (or python3-jieba did not run)");
}
BENCHMARK(BM_KivelCut)->Unit(benchmark::kMillisecond);

void BM_KivelCutForIndex(benchmark::State& state)
{
    const auto seg = WordSegmenter::shared();
    for (auto _ : state)
        for (const QString& l : g_lines) benchmark::DoNotOptimize(seg->cutForIndex(l));
    state.SetBytesProcessed(state.iterations() * g_bytes);
    QStringList mine;
    for (const QString& l : g_lines) mine += seg->cutForIndex(l);
    benchCheck(state, sameAsPeer(runPeer(QStringLiteral("search")), mine),
               "the index's cut differs from python3-jieba's search cut (or python3-jieba did not run)");
}
BENCHMARK(BM_KivelCutForIndex)->Unit(benchmark::kMillisecond);



// The reference cut, timed inside python after its dictionary has loaded.
void BM_PythonJiebaCut(benchmark::State& state)
{
    const auto seg = WordSegmenter::shared();
    QStringList mine;
    for (const QString& l : g_lines) mine += seg->cut(l);
    for (auto _ : state) {
        const QStringList out = runPeer();
        if (!benchCheck(state, !out.isEmpty(), "python3-jieba did not run")) return;
        if (!benchCheck(state, sameAsPeer(out, mine), "python3-jieba's cut differs from ours")) return;
        state.SetIterationTime(out[0].toDouble());
        state.counters["tokens"] = out[1].toDouble();
    }
    state.SetBytesProcessed(state.iterations() * g_bytes);
}
BENCHMARK(BM_PythonJiebaCut)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    makeCorpus();
    WordSegmenter::shared();
    std::fprintf(stderr, "corpus %s: %lld bytes, %lld lines\n", qPrintable(g_corpusPath), (long long)g_bytes, (long long)g_lines.size());
    return runCheckedBenchmarks(argc, argv);
}
