// Our own share of a voice turn, against loopback servers that answer at once:
//   EndOfSpeechToRecognitionRequest  from the detector's end of speech to the first bytes of
//                                    the recognition request reaching the server (samples
//                                    analysed, WAV and form built, connection made, sent);
//   ReplyAudioToPlaybackStart        from the server sending a sentence's synthesised audio
//                                    to the playback queue starting the player (MP3 check,
//                                    cache file written, file queued).
// Both use manual time: each iteration is one utterance or one sentence of a real call
// engine; the player is a scripted one (starting sound is the sound server's share).
#include "BenchMain.h"
#include "core/media/AudioService.h"
#include "core/voice/VoiceCallBackend.h"
#include "core/voice/VoiceCallEngine.h"
#include "support/ScriptedAudioPlayer.h"
#include "support/VoiceCallFakes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
using SteadyClock = std::chrono::steady_clock;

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

// A loopback HTTP server that notes when the first bytes of a request arrive (the request
// has left the client then), reads it whole and answers at once: JSON text for recognition,
// MP3 bytes for speech (noting when the answer is sent).
class RawServer {
public:
    RawServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 16);
        thread_ = std::thread([this] { run(); });
    }
    ~RawServer()
    {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    std::atomic<long long> firstBytesNs{0}; // of the last recognition request
    std::atomic<long long> speechSentNs{0};  // of the last speech answer
    std::atomic<size_t> recognitionBytes{0}; // the size of the last recognition request
    std::string speechBody;
    // The last speech request, whole (read only after its answer was sent).
    std::string lastSpeechRequest() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastSpeech_;
    }

private:
    void run()
    {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string req;
            char buf[65536];
            long long first = 0;
            size_t need = std::string::npos;
            for (;;) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                if (!first) first = nowNs();
                req.append(buf, size_t(n));
                const size_t end = req.find("\r\n\r\n");
                if (end != std::string::npos && need == std::string::npos) {
                    size_t cl = 0;
                    const size_t at = req.find("Content-Length: ");
                    if (at != std::string::npos && at < end) cl = std::stoul(req.substr(at + 16));
                    need = end + 4 + cl;
                }
                if (need != std::string::npos && req.size() >= need) break;
            }
            std::string body, type;
            const bool speech = req.find("/audio/speech") != std::string::npos;
            if (speech) {
                body = speechBody;
                type = "audio/mpeg";
                std::lock_guard<std::mutex> lock(mutex_);
                lastSpeech_ = req;
            } else {
                recognitionBytes = req.size();
                firstBytesNs = first;
                body = R"({"text":"hello"})";
                type = "application/json";
            }
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size())
                + "\r\nConnection: close\r\n\r\n";
            if (speech) speechSentNs = nowNs();
            ::send(c, (head + body).data(), head.size() + body.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string lastSpeech_;
    std::thread thread_;
};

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
    RawServer server;
    server.speechBody = mp3();
    // Three seconds of speech at 16 kHz.
    QVector<float> samples(48000);
    for (int i = 0; i < samples.size(); ++i) samples[i] = 0.3f * float(std::sin(i * 0.05));
    int n = 0;
    for (auto _ : state) {
        Call call(server.baseUrl());
        call.backend->sentence = QStringLiteral("Reply %1.").arg(++n);
        server.firstBytesNs = 0;
        const long long start = nowNs();
        Q_EMIT call.detector->speechEnd(samples);
        if (!spinUntil([&] { return server.firstBytesNs.load() != 0; })) {
            benchCheck(state, false, "no recognition request");
            break;
        }
        state.SetIterationTime(double(server.firstBytesNs.load() - start) / 1e9);
        // The request carried the three seconds as 16-bit samples.
        if (!benchCheck(state, server.recognitionBytes.load() >= size_t(samples.size()) * 2, "the recognition request did not carry the speech"))
            break;
        spinUntil([&] { return call.player->playing(); }); // let the turn finish before the call goes
    }
}
BENCHMARK(EndOfSpeechToRecognitionRequest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void ReplyAudioToPlaybackStart(benchmark::State& state)
{
    RawServer server;
    server.speechBody = mp3();
    int n = 0;
    for (auto _ : state) {
        Call call(server.baseUrl());
        call.backend->sentence = QStringLiteral("Sentence number %1.").arg(++n); // never cached
        server.speechSentNs = 0;
        long long started = 0;
        QObject::connect(call.player, &AudioFilePlayer::playingChanged, [&started](bool playing) {
            if (playing && !started) started = nowNs();
        });
        Q_EMIT call.detector->speechEnd(QVector<float>(16000, 0.2f));
        if (!spinUntil([&] { return started != 0; })) {
            benchCheck(state, false, "playback did not start");
            break;
        }
        state.SetIterationTime(double(started - server.speechSentNs.load()) / 1e9);
        // What plays is the speech of this turn's sentence.
        if (!benchCheck(state, server.lastSpeechRequest().find(call.backend->sentence.toStdString()) != std::string::npos,
                        "the speech played was not asked for this turn's sentence"))
            break;
    }
}
BENCHMARK(ReplyAudioToPlaybackStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
} // namespace

int main(int argc, char** argv) { return runBenchmarksInPrivateFolders(argc, argv); }
