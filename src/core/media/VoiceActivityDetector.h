#pragma once
// What a voice call needs of a voice-activity detector: it listens to the microphone, runs the
// speech model over fixed frames and reports where speech starts and ends. The call page only
// sees this interface, so its state machine is driven by a scripted detector in tests.
#include "core/common/KivelError.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

struct VadSettings {
    int frameSize = 1536;            // samples per frame (96 ms at 16 kHz)
    int minSpeechFrameCount = 3;     // shorter segments are a misfire, not speech
    int preSpeechPadFrameCount = 1;  // frames kept before the first speech frame
    int redemptionFrameCount = 8;    // consecutive silent frames that end a segment
    double positiveSpeechThreshold = 0.8;
    double negativeSpeechThreshold = 0.8;
    bool submitSpeechOnPause = true; // stopping mid-speech reports the speech so far
    QString modelVersion = QStringLiteral("v5");
};

// The microphone itself failed (there is none, it refuses the format, it cannot be opened or it
// stopped), not the detection: the text says so in the user's language, for the call to show.
class MicrophoneUnavailable : public KivelError {
public:
    using KivelError::KivelError;
};

class VoiceActivityDetector : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Throws (a std::exception whose what() says why) when listening cannot start;
    // MicrophoneUnavailable when the microphone is the cause. The model file is
    // `<assetFolder>/silero_vad_v5.onnx`.
    virtual void startListening(const VadSettings& settings, const QString& assetFolder) = 0;
    virtual void stopListening() = 0;
    virtual bool listening() const = 0;

Q_SIGNALS:
    void speechStart();
    // Mono float samples at 16 kHz, the pre-speech pad included.
    void speechEnd(const QVector<float>& samples);
    void misfire();
    void error(const QString& message);
    // The microphone stopped while listening; `message` is a sentence for the user.
    void microphoneFailed(const QString& message);
};

// Throws when no detector can be made (for example when the inference runtime cannot be loaded).
using VoiceActivityDetectorFactory = std::function<std::unique_ptr<VoiceActivityDetector>()>;

class VoiceActivityDetectors {
public:
    VoiceActivityDetectors() = delete;
    // Until the UI installs the microphone detector, `create` throws.
    static std::unique_ptr<VoiceActivityDetector> create();
    static void setFactory(VoiceActivityDetectorFactory factory);
};
