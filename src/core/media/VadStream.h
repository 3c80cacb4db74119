#pragma once
// The detector's whole pipeline on samples, without a microphone: samples of any length come
// in, whole frames of `frameSize` go through the model and the frame machine, and the
// segments come out. Runs on one thread at a time (the microphone detector's worker, a test,
// a benchmark).
#include "core/media/SileroVad.h"
#include "core/media/VadFrameMachine.h"

#include <memory>
#include <vector>

class VadStream {
public:
    // Throws KivelError when the settings do not fit the model (a frame must be whole model
    // windows, thresholds within 0..1) or the model cannot be loaded.
    VadStream(std::shared_ptr<OnnxRuntime> runtime, const QString& modelPath, const VadSettings& settings);

    static void checkSettings(const VadSettings& settings);

    std::vector<VadEvent> feed(const float* samples, qsizetype count);
    // Ends the input: a partial frame is dropped, speech under way goes as the machine's `stop`.
    std::vector<VadEvent> stop();
    // Forgets everything heard, the model's state included.
    void reset();
    // The probability of every frame run so far, in order (kept only when asked).
    void keepProbabilities(bool keep) { keep_ = keep; }
    const std::vector<float>& probabilities() const { return probabilities_; }

private:
    VadSettings settings_;
    SileroVad model_;
    VadFrameMachine machine_;
    std::vector<float> pending_;
    bool keep_ = false;
    std::vector<float> probabilities_;
};
