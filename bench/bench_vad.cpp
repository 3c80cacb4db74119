#include "core/common/AppPaths.h"
#include "BenchCheck.h"
#include "core/media/OnnxRuntime.h"
#include "core/media/VadStream.h"
#include "support/SpeechRecording.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>

// Voice-activity detection over one minute of 16 kHz speech and silence (sentences spoken by
// espeak-ng, quiet noise between them), the way the microphone detector runs it: one thread,
// chunks of 100 ms. The goal is 100x real time or more. The program ends by running the same
// model with npm onnxruntime-node (bench/vad_peer.mjs, third_party/node) on the same samples
// and comparing the speech segments, frame for frame.

namespace {
constexpr int kRate = 16000;
constexpr int kSeconds = 60;

QVector<float>& minute()
{
    static QVector<float> samples;
    return samples;
}

QString modelPath() { return AppPaths::asset(QStringLiteral("silero_vad_v5.onnx")); }

// Six sentences with pauses of 1.5 to 3 s, then silence to the full minute.
QString makeMinute(const QString& dir)
{
    const char* sentences[] = {
        "Good morning, I would like to book a table for two people tonight",
        "The weather is lovely today and the sun is shining over the hills",
        "Could you tell me how far it is to the nearest train station",
        "I have been reading a wonderful book about the history of the sea",
        "Please remind me to call my sister tomorrow afternoon",
        "Thank you very much, that was exactly what I needed to hear",
    };
    QVector<float>& out = minute();
    out.clear();
    int n = 0;
    for (const char* s : sentences) {
        QDir(dir).mkpath(QString::number(n));
        const SpeechRecording r = makeSpeechRecording(QDir(dir).filePath(QString::number(n)), QString::fromUtf8(s),
                                                      1.5 + 0.3 * n, 1.5);
        if (!r.error.isEmpty()) return r.error;
        out += r.samples;
        ++n;
    }
    if (out.size() > kRate * kSeconds) return QStringLiteral("the sentences are longer than a minute");
    out.resize(kRate * kSeconds, 0.f);
    std::mt19937 noise(7);
    std::normal_distribution<float> hiss(0.f, 0.002f);
    for (float& v : out) v += hiss(noise);
    return {};
}

std::vector<std::pair<qint64, qint64>> segmentsOf(VadStream& stream, const QVector<float>& samples)
{
    std::vector<std::pair<qint64, qint64>> segments;
    const qsizetype chunk = kRate / 10;
    auto take = [&](std::vector<VadEvent> events) {
        for (const VadEvent& e : events)
            if (e.kind == VadEvent::SpeechEnd) segments.emplace_back(e.firstFrame, e.endFrame);
    };
    for (qsizetype at = 0; at < samples.size(); at += chunk)
        take(stream.feed(samples.constData() + at, std::min(chunk, samples.size() - at)));
    take(stream.stop());
    return segments;
}

// The peer's segments of the minute, set by compareWithPeer() before the benchmarks run.
std::vector<std::pair<qint64, qint64>> g_peerSegments;

void BM_VadOneMinute(benchmark::State& state)
{
    VadStream stream(OnnxRuntime::load(OnnxRuntime::defaultLibraryPath()), modelPath(), VadSettings{});
    std::vector<std::pair<qint64, qint64>> segments;
    for (auto _ : state) {
        stream.reset();
        segments = segmentsOf(stream, minute());
    }
    if (!benchCheck(state, segments == g_peerSegments, "the segments after a reset differ from onnxruntime-node's")) return;
    state.counters["segments"] = double(segments.size());
    // Seconds of sound per second of work: the real-time factor.
    state.counters["x_realtime"] = benchmark::Counter(double(kSeconds) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VadOneMinute)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// One 512-sample inference, the unit of work.
void BM_VadWindow(benchmark::State& state)
{
    SileroVad vad(OnnxRuntime::load(OnnxRuntime::defaultLibraryPath()), modelPath());
    const float* at = minute().constData();
    qsizetype offset = 0;
    for (auto _ : state) {
        const float p = vad.windowProbability(at + offset);
        benchmark::DoNotOptimize(p);
        if (!(p >= 0.f && p <= 1.f)) {
            benchCheck(state, false, "a window's speech probability is not a probability");
            break;
        }
        offset = (offset + SileroVad::kWindow) % (minute().size() - SileroVad::kWindow);
    }
}
BENCHMARK(BM_VadWindow)->Unit(benchmark::kMicrosecond);

// Ours and onnxruntime-node, one after the other on the same samples. Returns false when the
// segments differ.
bool compareWithPeer(const QString& dir)
{
    VadStream stream(OnnxRuntime::load(OnnxRuntime::defaultLibraryPath()), modelPath(), VadSettings{});
    stream.keepProbabilities(true);
    QElapsedTimer clock;
    clock.start();
    const auto ours = segmentsOf(stream, minute());
    const double oursMs = double(clock.nsecsElapsed()) / 1e6;
    const double factor = kSeconds * 1000.0 / oursMs;

    const QString node = QStringLiteral(KIVEL_NODE_EXECUTABLE);
    const QString modules = QStringLiteral(KIVEL_NODE_MODULES_DIR);
    if (node.isEmpty() || !QFile::exists(modules + QStringLiteral("/onnxruntime-node"))) {
        std::fprintf(stderr, "onnxruntime-node: not installed (run scripts/install-deps.sh): nothing to compare with\n");
        return false;
    }
    const QString raw = QDir(dir).filePath(QStringLiteral("minute.f32"));
    QFile f(raw);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(reinterpret_cast<const char*>(minute().constData()), minute().size() * qsizetype(sizeof(float)));
    f.close();
    QProcess peer;
    peer.start(node, {QStringLiteral(KIVEL_BENCH_DIR "/vad_peer.mjs"), modelPath(), raw, modules});
    if (!peer.waitForFinished(600000) || peer.exitCode() != 0) {
        std::fprintf(stderr, "onnxruntime-node: failed: %s\n", peer.readAllStandardError().constData());
        return false;
    }
    const QJsonObject r = QJsonDocument::fromJson(peer.readAllStandardOutput()).object();
    std::vector<std::pair<qint64, qint64>> theirs;
    for (const QJsonValue& s : r.value(QStringLiteral("segments")).toArray())
        theirs.emplace_back(s.toArray().at(0).toInteger(), s.toArray().at(1).toInteger());
    const QJsonArray probabilities = r.value(QStringLiteral("probabilities")).toArray();
    double maxDiff = probabilities.size() == qsizetype(stream.probabilities().size()) ? 0 : 1;
    for (qsizetype i = 0; i < probabilities.size() && i < qsizetype(stream.probabilities().size()); ++i)
        maxDiff = std::max(maxDiff, std::abs(probabilities.at(i).toDouble() - double(stream.probabilities()[size_t(i)])));
    const double theirMs = r.value(QStringLiteral("ms")).toDouble();
    QStringList listed;
    for (auto [a, b] : ours) listed << QStringLiteral("%1-%2").arg(a).arg(b);
    // Times are printed only for the same segments: a fast wrong answer is no figure.
    const bool same = ours == theirs && !ours.empty();
    std::fprintf(stderr, "segments (frames of 96 ms) %s: %s; largest frame probability difference %.2g\n",
                 same ? "identical" : "DIFFER", qPrintable(listed.join(QLatin1Char(' '))), maxDiff);
    if (!same) return false;
    g_peerSegments = theirs;
    std::fprintf(stderr, "kivel: %zu segments, %.1f ms for %d s (%.0fx real time; the goal is 100x: %s)\n", ours.size(),
                 oursMs, kSeconds, factor, factor >= 100 ? "met" : "NOT MET");
    std::fprintf(stderr, "onnxruntime-node %s: %zu segments, %.1f ms for %d s (%.0fx real time)\n",
                 qPrintable(r.value(QStringLiteral("runtime")).toString()), theirs.size(), theirMs, kSeconds,
                 kSeconds * 1000.0 / theirMs);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString failed = makeMinute(dir.path());
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "cannot make the recording: %s\n", qPrintable(failed));
        return 1;
    }
    // The peer first: the model's figures below mean something only for the peer's segments.
    if (!compareWithPeer(dir.path())) return 1;
    return runCheckedBenchmarks(argc, argv);
}
