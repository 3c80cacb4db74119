#pragma once
// The Silero voice-activity model, version 5, on ONNX Runtime: one inference takes 512 samples
// at 16 kHz with the model's recurrent state [2, 1, 128] and gives the probability that the
// window is speech. The state carries from one window to the next until `reset`.
#include <QString>
#include <array>
#include <memory>

class OnnxRuntime;
struct OrtSession;
struct OrtValue;

class SileroVad {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kWindow = 512;
    static constexpr const char* kModelFile = "silero_vad_v5.onnx";

    // Throws KivelError naming the model file when it is missing or the runtime refuses it.
    // The session runs on the calling thread alone (one intra-op and one inter-op thread).
    SileroVad(std::shared_ptr<OnnxRuntime> runtime, const QString& modelPath);
    ~SileroVad();
    SileroVad(const SileroVad&) = delete;
    SileroVad& operator=(const SileroVad&) = delete;

    // One window of kWindow samples. Throws KivelError when the runtime fails.
    float windowProbability(const float* samples);
    // A frame of whole windows (a 1,536-sample frame is three): this runtime refuses an input
    // longer than one window, so each window is its own inference, run in order with the state
    // carried between them, and the frame's probability is the mean of theirs. Samples after
    // the last whole window are not looked at; a frame shorter than a window gives 0.
    float frameProbability(const float* samples, int count);
    void reset();

private:
    void release();
    std::shared_ptr<OnnxRuntime> rt_;
    OrtSession* session_ = nullptr;
    std::array<float, kWindow> input_{};
    // Two state buffers: the run reads one and writes the other, then they swap.
    std::array<std::array<float, 2 * 128>, 2> state_{};
    int current_ = 0;
    int64_t sampleRate_ = kSampleRate;
    float output_ = 0;
    OrtValue* inputValue_ = nullptr;
    OrtValue* srValue_ = nullptr;
    OrtValue* outputValue_ = nullptr;
    std::array<OrtValue*, 2> stateValues_{};
};
