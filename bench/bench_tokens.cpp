#include "BenchCheck.h"
#include "core/ai/BpeEncoder.h"
#include "core/ai/TokenCounter.h"
#include "core/common/AppPaths.h"
#include "TokenCorpus.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>
#include <cstdio>

// Token counting of a mixed English / Chinese / code / emoji text (bench/TokenCorpus.h). The
// program starts by encoding the 5 MB corpus with the npm package tiktoken as well
// (scripts/install-deps.sh puts it in third_party/node) and refuses to go on unless both give
// the very same token ids; it prints both times and their ratio: this machine is noisy, so only
// the ratio of one run means much.

namespace {

const QString& corpusOf(qsizetype bytes)
{
    static QString small = TokenCorpus::make(100 * 1024);
    static QString large = TokenCorpus::make(1024 * 1024);
    static QString huge = TokenCorpus::make(5 * 1024 * 1024);
    return bytes <= 100 * 1024 ? small : bytes <= 1024 * 1024 ? large : huge;
}

void BM_CountTokens(benchmark::State& state)
{
    const QString& text = corpusOf(state.range(0));
    TokenCounter& counter = TokenCounter::instance();
    qsizetype tokens = counter.countMessageTokens(QString(), text); // loads the tables once
    for (auto _ : state) {
        tokens = counter.countMessageTokens(QString(), text) - 3;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
    state.counters["tokens"] = double(tokens);
}
BENCHMARK(BM_CountTokens)->Arg(100 * 1024)->Arg(1024 * 1024)->Arg(5 * 1024 * 1024)->Unit(benchmark::kMillisecond);

// A chat's token inspector: forty short messages, the common case.
void BM_CountContext(benchmark::State& state)
{
    Json messages = Json::array();
    const QString& text = corpusOf(100 * 1024);
    for (int i = 0; i < 40; ++i)
        messages.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", ss(text.mid(i * 997, 400))}});
    TokenCounter& counter = TokenCounter::instance();
    counter.countContextTokens(messages);
    for (auto _ : state) benchmark::DoNotOptimize(counter.countContextTokens(messages));
}
BENCHMARK(BM_CountContext)->Unit(benchmark::kMicrosecond);

// What the first count costs: reading the rank tables.
void BM_LoadEncoding(benchmark::State& state)
{
    const QString path = AppPaths::asset(QStringLiteral("cl100k_base.json"));
    for (auto _ : state) benchmark::DoNotOptimize(BpeEncoder::fromFile(path));
}
BENCHMARK(BM_LoadEncoding)->Unit(benchmark::kMillisecond);

// Our counter and npm tiktoken on the same file, one after the other.
void compareWithTiktoken(const QString& path, const QString& text)
{
    TokenCounter& counter = TokenCounter::instance();
    const int rounds = 5;
    qsizetype ours = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < rounds; ++i) ours = counter.countMessageTokens(QString(), text) - 3;
    const double oursMs = double(clock.nsecsElapsed()) / 1e6 / rounds;
    std::fprintf(stderr, "kivel:    %lld tokens, %.1f ms per count\n", (long long)ours, oursMs);

    const QString node = QStringLiteral(KIVEL_NODE_EXECUTABLE);
    const QString modules = QStringLiteral(KIVEL_NODE_MODULES_DIR);
    if (node.isEmpty() || !QFile::exists(modules + QStringLiteral("/tiktoken"))) {
        benchCheck(false, "tiktoken is not installed (run scripts/install-deps.sh): nothing to compare the counts with");
        return;
    }
    QProcess peer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_PATH"), modules);
    peer.setProcessEnvironment(env);
    peer.start(node, {QStringLiteral(KIVEL_BENCH_DIR "/tiktoken_count.js"), path, QString::number(rounds)});
    if (!peer.waitForFinished(600000) || peer.exitCode() != 0) {
        benchCheck(false, "tiktoken failed: " + peer.readAllStandardError().toStdString());
        return;
    }
    const QByteArray line = peer.readAllStandardOutput().trimmed();
    // "tiktoken: <bytes> bytes, <tokens> tokens, <ms> ms per count, <speed> MiB/s, ids <sha1>"
    const QList<QByteArray> words = line.split(' ');
    const long long theirs = words.size() > 4 ? words[3].toLongLong() : -1;
    const double theirMs = words.size() > 6 ? words[5].toDouble() : 0;
    const QByteArray theirIds = words.value(words.size() - 1);
    // The figures mean something only when both cut the text into the very same tokens.
    const std::vector<int> ids = BpeEncoder::fromFile(AppPaths::asset(QStringLiteral("cl100k_base.json")))->encodeOrdinary(text);
    QByteArray raw;
    for (int id : ids)
        for (int b = 0; b < 4; ++b) raw.append(char((quint32(id) >> (8 * b)) & 0xFF));
    const QByteArray ourIds = QCryptographicHash::hash(raw, QCryptographicHash::Sha1).toHex();
    if (!benchCheck(theirs == ours && qsizetype(ids.size()) == ours && theirIds == ourIds,
                    "the token ids differ from tiktoken's: " + std::to_string(ours) + " / " + std::to_string(theirs) + " tokens"))
        return;
    std::fprintf(stderr, "%s\n", line.constData());
    std::fprintf(stderr, "token ids identical; kivel is %.2fx as fast as tiktoken\n", oursMs > 0 ? theirMs / oursMs : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString& huge = corpusOf(5 * 1024 * 1024);
    const QString path = QDir::tempPath() + QStringLiteral("/kivel_token_corpus.txt");
    QFile out(path);
    if (out.open(QIODevice::WriteOnly)) out.write(huge.toUtf8());
    out.close();
    std::fprintf(stderr, "corpus %s: %lld bytes\n", qPrintable(path), (long long)huge.toUtf8().size());

    // The peer first: no figure of ours is printed for counts that differ from tiktoken's.
    compareWithTiktoken(path, huge);
    if (benchExitCode() != 0) return benchExitCode();
    return runCheckedBenchmarks(argc, argv);
}
