#pragma once
// Scripted stand-ins for everything a voice call talks to: a detector the test fires, a
// player whose files end when the test says so, services that answer from a script (and
// may hold an answer until a gate opens), and a clock the test steps.
#include "support/ScriptedAudioPlayer.h"
#include "core/media/VoiceActivityDetector.h"
#include "core/voice/VoiceCallBackend.h"
#include "core/voice/VoiceCallTimers.h"
#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <deque>
#include <stdexcept>
#include <vector>

class ManualTimers : public VoiceCallTimers {
public:
    void after(int ms, std::function<void()> fn) override { due_.push_back({now_ + ms, seq_++, std::move(fn)}); }
    qint64 nowMs() const override { return now_; }
    // Runs everything due up to now + ms, in time order, letting queued events run between.
    void advance(qint64 ms)
    {
        const qint64 target = now_ + ms;
        QCoreApplication::processEvents();
        for (;;) {
            auto next = due_.end();
            for (auto it = due_.begin(); it != due_.end(); ++it)
                if (it->at <= target && (next == due_.end() || it->at < next->at || (it->at == next->at && it->seq < next->seq))) next = it;
            if (next == due_.end()) break;
            now_ = next->at;
            auto fn = std::move(next->fn);
            due_.erase(next);
            fn();
            QCoreApplication::processEvents();
        }
        now_ = target;
        QCoreApplication::processEvents();
    }
    size_t pending() const { return due_.size(); }

private:
    struct Due {
        qint64 at;
        quint64 seq;
        std::function<void()> fn;
    };
    std::vector<Due> due_;
    qint64 now_ = 1'000'000;
    quint64 seq_ = 0;
};

class ScriptedDetector : public VoiceActivityDetector {
public:
    void startListening(const VadSettings& settings, const QString& assetFolder) override
    {
        if (failStart) throw std::runtime_error("microphone busy");
        if (!microphoneMissing.isEmpty()) throw MicrophoneUnavailable(microphoneMissing);
        lastSettings = settings;
        lastAssets = assetFolder;
        listening_ = true;
        ++startCount;
    }
    void stopListening() override { listening_ = false; }
    bool listening() const override { return listening_; }

    int startCount = 0;
    bool failStart = false;
    QString microphoneMissing; // not empty: starting fails for want of a microphone, saying this
    VadSettings lastSettings;
    QString lastAssets;

private:
    bool listening_ = false;
};

// Opens once: whoever waits on it goes on.
class Gate : public QObject {
    Q_OBJECT
public:
    bool isOpen = false;
    void open()
    {
        isOpen = true;
        Q_EMIT opened();
    }
    QCoro::Task<void> wait()
    {
        if (isOpen) co_return;
        co_await qCoro(this, &Gate::opened);
    }
Q_SIGNALS:
    void opened();
};

class ScriptedBackend : public VoiceCallBackend {
public:
    ScriptedBackend()
    {
        audioDir = AppPaths::tempDir() + QStringLiteral("/scripted-audio");
        QDir().mkpath(audioDir);
    }

    std::deque<QString> recognized;  // one per turn; empty deque: recognition fails
    Gate* recognitionGate = nullptr;
    std::vector<QString> sentences;  // of every streamed reply
    int gateBeforeSentence = -1;     // the stream waits on streamGate before this one
    Gate* streamGate = nullptr;
    std::optional<QString> streamFailure; // the stream's last event
    QString whole = QStringLiteral("A whole reply.");
    Gate* wholeGate = nullptr;
    Gate* synthesisGate = nullptr;
    bool wholeFails = false;

    std::vector<Json> streamRequests;
    std::vector<Json> wholeRequests;
    QStringList synthesized;

    QCoro::Task<QString> recognize(std::vector<double> samples, ApiConfig) override
    {
        if (samples.empty()) throw KivelError(QStringLiteral("Voice data empty"));
        if (recognitionGate) co_await recognitionGate->wait();
        if (recognized.empty()) throw KivelError(QStringLiteral("recognition refused"));
        const QString t = recognized.front();
        recognized.pop_front();
        co_return t;
    }
    QCoro::Task<QString> synthesize(QString text, ApiConfig, Json) override
    {
        if (synthesisGate) co_await synthesisGate->wait();
        if (text.trimmed().isEmpty()) throw KivelError(QStringLiteral("Speech text empty"));
        synthesized << text;
        const QString path = audioDir + QStringLiteral("/s%1.mp3").arg(synthesized.size());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write("\xFF\xFB\x90\x44 audio");
        co_return path;
    }
    AIChatStream streamReply(ApiConfig, Json messages, std::optional<double>) override
    {
        streamRequests.push_back(messages);
        return stream(sentences, gateBeforeSentence, streamGate, streamFailure);
    }
    QCoro::Task<QString> wholeReply(ApiConfig, Json messages, std::optional<double>) override
    {
        wholeRequests.push_back(messages);
        if (wholeGate) co_await wholeGate->wait();
        if (wholeFails) throw KivelError(QStringLiteral("Send message error: refused"));
        co_return whole;
    }

    QString audioDir;

private:
    static AIChatStream stream(std::vector<QString> sentences, int gateAt, Gate* gate, std::optional<QString> failure)
    {
        for (int i = 0; i < int(sentences.size()); ++i) {
            if (i == gateAt && gate) co_await gate->wait();
            co_yield AIStreamEvent::data(sentences[size_t(i)]);
        }
        if (failure) co_yield AIStreamEvent::failure(*failure);
    }
};
