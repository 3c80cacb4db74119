/*
 * Turns microphone sound into speech events. readAudio collects bytes on the detector's thread,
 * takeSamples makes whole floats of them, and post hands these to a VadStream on a one-thread
 * pool, whose events are queued back to deliver and leave as signals. startListening first ends a
 * running session, keeps the stream if model and settings are unchanged, and raises generation_
 * once the microphone runs. That number travels with the queued results, so those of an earlier
 * session are recognised and dropped when they arrive.
 */
#include "ui/media/multimedia/MicrophoneVoiceActivityDetector.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/media/OnnxRuntime.h"
#include "core/media/SileroVad.h"
#include "core/media/VadStream.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <cstring>

namespace {
Q_LOGGING_CATEGORY(lcVad, "kivel.media.vad", QtWarningMsg)

bool sameSettings(const VadSettings& a, const VadSettings& b)
{
    // Every field listed here decides whether startListening may keep its stream. The thresholds
    // are compared exactly, so the smallest change builds a new one. A setting added to
    // VadSettings must be added here too, or changing it alone would leave the old stream in use.
    return a.frameSize == b.frameSize && a.minSpeechFrameCount == b.minSpeechFrameCount &&
           a.preSpeechPadFrameCount == b.preSpeechPadFrameCount && a.redemptionFrameCount == b.redemptionFrameCount &&
           a.positiveSpeechThreshold == b.positiveSpeechThreshold && a.negativeSpeechThreshold == b.negativeSpeechThreshold &&
           a.submitSpeechOnPause == b.submitSpeechOnPause && a.modelVersion == b.modelVersion;
}

QString audioErrorText(QAudio::Error e)
{
    switch (e) {
    case QAudio::OpenError: return tx("the microphone cannot be opened", "无法打开麦克风");
    case QAudio::IOError: return tx("the microphone stopped delivering sound", "麦克风停止输入声音");
    case QAudio::UnderrunError: return tx("the microphone fell behind", "麦克风输入跟不上");
    case QAudio::FatalError: return tx("the sound system failed", "音频系统出错");
    case QAudio::NoError: break;
    }
    return {};
}
}

MicrophoneVoiceActivityDetector::MicrophoneVoiceActivityDetector(QObject* parent)
    : MicrophoneVoiceActivityDetector(OnnxRuntime::defaultLibraryPath(), parent)
{
}

MicrophoneVoiceActivityDetector::MicrophoneVoiceActivityDetector(const QString& libraryPath, QObject* parent)
    : VoiceActivityDetector(parent), runtime_(OnnxRuntime::load(libraryPath))
{
    // With one thread, reset, feed and stop run in the order they were queued and never at the
    // same time, so the stream needs no lock of its own here.
    worker_.setMaxThreadCount(1);
    worker_.setObjectName(QStringLiteral("VoiceActivity"));
}

MicrophoneVoiceActivityDetector::~MicrophoneVoiceActivityDetector()
{
    // Cleared before the source stops, because stopping may emit stateChanged and that handler
    // returns at once when listening_ is false.
    listening_ = false;
    if (source_) source_->stop();
    source_.reset();
    // Frames still queued are of no use; the one being run is waited for, so the worker never
    // outlives what it posts to.
    worker_.clear();
    worker_.waitForDone();
}

QString MicrophoneVoiceActivityDetector::modelPath(const QString& assetFolder)
{
    const QString name = QLatin1String(SileroVad::kModelFile);
    if (QDir::isAbsolutePath(assetFolder)) return QDir(assetFolder).absoluteFilePath(name);
    // cleanPath drops a trailing slash, so "assets/" and "assets" both reach the application's
    // asset folder, while "models/vad/" becomes "models/vad" below the program's folder.
    const QString rel = QDir::cleanPath(assetFolder);
    if (rel == QLatin1String("assets")) return AppPaths::asset(name);
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(rel + QLatin1Char('/') + name);
}

void MicrophoneVoiceActivityDetector::startListening(const VadSettings& settings, const QString& assetFolder)
{
    stopListening();
    const QString model = modelPath(assetFolder);
    if (!stream_ || streamModel_ != model || !sameSettings(streamSettings_, settings)) {
        // Tasks already queued hold their own shared pointer to the stream, so replacing it here
        // does not pull it away from the worker.
        stream_ = std::make_shared<VadStream>(runtime_, model, settings);
        streamModel_ = model;
        streamSettings_ = settings;
    }

    const QAudioDevice input = QMediaDevices::defaultAudioInput();
    if (input.isNull()) throw MicrophoneUnavailable(tx("No microphone is available", "没有可用的麦克风"));
    QAudioFormat format;
    format.setSampleRate(SileroVad::kSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Float);
    // Float is preferred because it needs no conversion. Int16 is the second choice, and the test
    // that follows looks at whichever format is then set.
    if (!input.isFormatSupported(format)) format.setSampleFormat(QAudioFormat::Int16);
    if (!input.isFormatSupported(format))
        throw MicrophoneUnavailable(tx("The microphone %1 cannot record 16 kHz mono", "麦克风 %1 无法以 16 kHz 单声道录音")
                             .arg(input.description()));
    auto source = std::make_unique<QAudioSource>(input, format);
    // About 100 ms of sound per read keeps the latency of an end of speech low.
    source->setBufferSize(format.bytesForDuration(100000));
    QIODevice* device = source->start();
    if (!device || source->error() != QAudio::NoError)
        throw MicrophoneUnavailable(tx("The microphone cannot be started: %1", "无法启动麦克风：%1")
                             .arg(audioErrorText(source->error())));

    qCDebug(lcVad) << "listening on" << input.description() << format;
    // Raised only after the microphone has started: a start that throws leaves the number alone,
    // so the closing events of the session before it are still delivered.
    const quint64 generation = ++generation_;
    std::shared_ptr<VadStream> stream = stream_;
    // Queued before readyRead is connected, so the reset runs ahead of the first samples of this
    // session and after the stop of the one before.
    worker_.start([stream] { stream->reset(); });
    format_ = format;
    // A byte left from the last session would shift every sample of this one.
    pending_.clear();
    source_ = std::move(source);
    device_ = device;
    listening_ = true;
    connect(device, &QIODevice::readyRead, this, &MicrophoneVoiceActivityDetector::readAudio);
    connect(source_.get(), &QAudioSource::stateChanged, this, [this, generation](QAudio::State state) {
        if (!listening_ || generation != generation_ || state != QAudio::StoppedState || !source_) return;
        if (source_->error() == QAudio::NoError) return;
        qCWarning(lcVad) << "microphone stopped:" << source_->error();
        Q_EMIT microphoneFailed(tx("The microphone stopped: %1", "麦克风已停止：%1").arg(audioErrorText(source_->error())));
    });
}

std::vector<float> MicrophoneVoiceActivityDetector::takeSamples(QByteArray& pending, QAudioFormat::SampleFormat format)
{
    std::vector<float> samples;
    if (format == QAudioFormat::Float) {
        // Integer division keeps whole samples only: 4099 pending bytes give 1024 floats, 4096
        // bytes are removed and 3 wait for the next read.
        samples.resize(size_t(pending.size()) / sizeof(float));
        if (samples.empty()) return samples; // memcpy of nothing from a null buffer is undefined
        std::memcpy(samples.data(), pending.constData(), samples.size() * sizeof(float));
        pending.remove(0, qsizetype(samples.size() * sizeof(float)));
    } else {
        samples.resize(size_t(pending.size()) / sizeof(qint16));
        for (size_t i = 0; i < samples.size(); ++i) {
            qint16 v;
            std::memcpy(&v, pending.constData() + i * sizeof v, sizeof v);
            // Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5; the largest value, 32767,
            // stays just below 1.0.
            samples[i] = float(v) / 32768.f;
        }
        pending.remove(0, qsizetype(samples.size() * sizeof(qint16)));
    }
    return samples;
}

void MicrophoneVoiceActivityDetector::readAudio()
{
    if (!listening_ || !device_) return;
    pending_ += device_->readAll();
    std::vector<float> samples = takeSamples(pending_, format_.sampleFormat());
    if (!samples.empty()) post(std::move(samples));
}

void MicrophoneVoiceActivityDetector::post(std::vector<float> samples)
{
    std::shared_ptr<VadStream> stream = stream_;
    const quint64 generation = generation_;
    QPointer<MicrophoneVoiceActivityDetector> self(this);
    worker_.start([stream, generation, self, samples = std::move(samples)] {
        try {
            std::vector<VadEvent> events = stream->feed(samples.data(), qsizetype(samples.size()));
            if (events.empty()) return;
            QMetaObject::invokeMethod(self, [self, generation, events = std::move(events)] {
                if (self) self->deliver(generation, events);
            }, Qt::QueuedConnection);
        } catch (const std::exception& e) {
            // The exception is turned into text on the worker, since none may leave a pool task;
            // only the message crosses to the detector's thread.
            const QString message = errorText(e);
            QMetaObject::invokeMethod(self, [self, generation, message] {
                if (self) self->deliverError(generation, message);
            }, Qt::QueuedConnection);
        }
    });
}

void MicrophoneVoiceActivityDetector::stopListening()
{
    if (!listening_) return;
    readAudio(); // what the microphone has buffered belongs to this session
    listening_ = false;
    device_ = nullptr;
    if (source_) {
        // Disconnected before the stop, so a deliberate end is not examined by the failure
        // handler.
        source_->disconnect(this);
        source_->stop();
        source_.reset();
    }
    std::shared_ptr<VadStream> stream = stream_;
    // The number is not raised here. The stream's closing events, such as the end of a sentence
    // cut off by stopping, therefore still pass deliver's check, unless a new session starts
    // first.
    const quint64 generation = generation_;
    QPointer<MicrophoneVoiceActivityDetector> self(this);
    worker_.start([stream, generation, self] {
        std::vector<VadEvent> events = stream->stop();
        if (events.empty()) return;
        QMetaObject::invokeMethod(self, [self, generation, events = std::move(events)] {
            if (self) self->deliver(generation, events);
        }, Qt::QueuedConnection);
    });
}

void MicrophoneVoiceActivityDetector::deliver(quint64 generation, const std::vector<VadEvent>& events)
{
    for (const VadEvent& e : events) {
        // A later start began a new session: what the earlier one still had is stale. Each
        // signal may start or stop listening, so the check is made before every one.
        if (generation != generation_) return;
        QPointer<MicrophoneVoiceActivityDetector> self(this);
        switch (e.kind) {
        case VadEvent::SpeechStart: Q_EMIT speechStart(); break;
        case VadEvent::SpeechEnd: Q_EMIT speechEnd(e.samples); break;
        case VadEvent::Misfire: Q_EMIT misfire(); break;
        }
        if (!self) return; // a receiver destroyed the detector
    }
}

void MicrophoneVoiceActivityDetector::deliverError(quint64 generation, const QString& message)
{
    if (generation != generation_) return;
    qCWarning(lcVad) << "voice activity detection failed:" << message;
    Q_EMIT error(message);
}
