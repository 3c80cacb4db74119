#pragma once
// The voice call's detector on the real microphone: QAudioSource at 16 kHz mono (floats, or
// 16-bit samples converted), the Silero model and the frame machine on a worker thread of its
// own, the events back on the UI thread. Events of a listening session that has been replaced
// by a newer one are dropped, and nothing reaches the detector once it is destroyed.
#include "core/media/VoiceActivityDetector.h"

#include <QAudioFormat>
#include <QPointer>
#include <QThreadPool>
#include <memory>
#include <vector>

class OnnxRuntime;
class QAudioSource;
class QIODevice;
class VadStream;
struct VadEvent;

class MicrophoneVoiceActivityDetector : public VoiceActivityDetector {
    Q_OBJECT
public:
    // Loads the inference runtime; throws KivelError saying what failed (the library, or the
    // symbol "OrtGetApiBase").
    explicit MicrophoneVoiceActivityDetector(const QString& libraryPath, QObject* parent = nullptr);
    explicit MicrophoneVoiceActivityDetector(QObject* parent = nullptr);
    ~MicrophoneVoiceActivityDetector() override;

    // Throws KivelError when the settings or the model fail, MicrophoneUnavailable when the
    // microphone does (none, no 16 kHz mono, cannot be opened).
    void startListening(const VadSettings& settings, const QString& assetFolder) override;
    void stopListening() override;
    bool listening() const override { return listening_; }

    // The model inside an asset folder: a relative folder is taken from the application's
    // folder ("assets/" is the application's asset folder).
    static QString modelPath(const QString& assetFolder);
    // The whole samples at the front of `pending` as floats (16-bit ones scaled to -1..1); a
    // sample cut between two reads stays in `pending` for the next.
    static std::vector<float> takeSamples(QByteArray& pending, QAudioFormat::SampleFormat format);

private:
    void readAudio();
    void post(std::vector<float> samples);
    void deliver(quint64 generation, const std::vector<VadEvent>& events);
    void deliverError(quint64 generation, const QString& message);

    std::shared_ptr<OnnxRuntime> runtime_;
    std::shared_ptr<VadStream> stream_;
    VadSettings streamSettings_;
    QString streamModel_;
    QThreadPool worker_; // one thread: the frames are run in order
    std::unique_ptr<QAudioSource> source_;
    QPointer<QIODevice> device_;
    QAudioFormat format_;
    QByteArray pending_;
    quint64 generation_ = 0;
    bool listening_ = false;
};
