// Our own share of a voice turn, against loopback servers that answer at once:
//   EndOfSpeechToRecognitionRequest  from the detector's end of speech to the recognition
//                                    request reaching the server (samples analysed, WAV and
//                                    form built, request sent);
//   ReplyAudioToPlaybackStart        from the server sending a sentence's synthesised audio
//                                    to the playback queue starting the player (MP3 check,
//                                    cache file written, file queued).
// Both use manual time: each iteration is one utterance or one sentence of a real call
// engine; the player is a scripted one (starting sound is the sound server's share).
#include "BenchMain.h"
#include "core/media/AudioService.h"
#include "core/voice/VoiceCallBackend.h"
#include "core/voice/VoiceCallEngine.h"
#include "support/FakeHttpServer.h"
#include "support/ScriptedAudioPlayer.h"
#include "support/VoiceCallFakes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>

namespace {
using SteadyClock = std::chrono::steady_clock;

std::atomic<long long> arrivalNs{0};
long long nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count(); }

bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Real recognition and synthesis; the model's reply scripted (one sentence per turn).
class LoopbackBackend : public VoiceCallBackend {
public:
    QString sentence;
    AIChatStream streamReply(ApiConfig, Json, std::optional<double>) override { return one(sentence); }

private:
    static AIChatStream one(QString s) { co_yield AIStreamEvent::data(s); }
};

struct Call {
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::shared_ptr<LoopbackBackend> backend = std::make_shared<LoopbackBackend>();
    ScriptedPlayer* player = new ScriptedPlayer;
    AudioService audio{std::unique_ptr<AudioFilePlayer>(player)};
    ScriptedDetector* detector = nullptr;
    std::unique_ptr<VoiceCallEngine> engine;

    explicit Call(const QString& base)
    {
        VoiceCallDeps deps;
        deps.backend = backend;
        deps.audio = &audio;
        deps.timers = timers;
        deps.detectors = [this]() -> std::unique_ptr<VoiceActivityDetector> {
            auto d = std::make_unique<ScriptedDetector>();
            detector = d.get();
            return d;
        };
        const Json record{{"id", "bench"}, {"role", {{"name", "Mira"}, {"language_params", "voice=alloy"}}}};
        const Json api{{"apiBaseUrl", ss(base)}, {"apiKey", "k"}, {"speechModel", "tts-1"}, {"asrModel", "whisper-1"}, {"chatModel", "m"}};
        engine = std::make_unique<VoiceCallEngine>(record, api, deps);
        engine->open();
        engine->answer();
        timers->advance(600);
    }
};

std::string mp3()
{
    return std::string("\xFF\xFB\x90\x44", 4) + std::string(4000, 'a');
}

void EndOfSpeechToRecognitionRequest(benchmark::State& state)
{
    FakeHttpServer server;
    server.on("POST", "/audio/transcriptions", [](const RecordedRequest&) {
        arrivalNs = nowNs();
        FakeResponse r;
        r.body = R"({"text":"hello"})";
        return r;
    });
    server.on("POST", "/audio/speech", [](const RecordedRequest&) {
        FakeResponse r;
        r.contentType = "audio/mpeg";
        r.body = mp3();
        return r;
    });
    // Three seconds of speech at 16 kHz.
    QVector<float> samples(48000);
    for (int i = 0; i < samples.size(); ++i) samples[i] = 0.3f * float(std::sin(i * 0.05));
    int n = 0;
    for (auto _ : state) {
        Call call(server.baseUrl());
        call.backend->sentence = QStringLiteral("Reply %1.").arg(++n);
        arrivalNs = 0;
        const long long start = nowNs();
        Q_EMIT call.detector->speechEnd(samples);
        if (!spinUntil([] { return arrivalNs.load() != 0; })) {
            state.SkipWithError("no recognition request");
            break;
        }
        state.SetIterationTime(double(arrivalNs.load() - start) / 1e9);
        spinUntil([&] { return call.player->playing(); }); // let the turn finish before the call goes
    }
}
BENCHMARK(EndOfSpeechToRecognitionRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void ReplyAudioToPlaybackStart(benchmark::State& state)
{
    FakeHttpServer server;
    server.on("POST", "/audio/transcriptions", [](const RecordedRequest&) {
        FakeResponse r;
        r.body = R"({"text":"hello"})";
        return r;
    });
    server.on("POST", "/audio/speech", [](const RecordedRequest&) {
        FakeResponse r;
        r.contentType = "audio/mpeg";
        r.body = mp3();
        arrivalNs = nowNs(); // the reply leaves now
        return r;
    });
    int n = 0;
    for (auto _ : state) {
        Call call(server.baseUrl());
        call.backend->sentence = QStringLiteral("Sentence number %1.").arg(++n); // never cached
        arrivalNs = 0;
        long long started = 0;
        QObject::connect(call.player, &AudioFilePlayer::playingChanged, [&started](bool playing) {
            if (playing && !started) started = nowNs();
        });
        Q_EMIT call.detector->speechEnd(QVector<float>(16000, 0.2f));
        if (!spinUntil([&] { return started != 0; })) {
            state.SkipWithError("playback did not start");
            break;
        }
        state.SetIterationTime(double(started - arrivalNs.load()) / 1e9);
    }
}
BENCHMARK(ReplyAudioToPlaybackStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
} // namespace

int main(int argc, char** argv) { return runBenchmarksInPrivateFolders(argc, argv); }
