#pragma once
// Turns the speech probability of consecutive frames into speech segments. Widget-free and
// model-free: the caller gives each frame's samples with the probability the model gave it.
//
// - Speech starts at the first frame whose probability reaches positiveSpeechThreshold; the
//   segment begins preSpeechPadFrameCount frames earlier (as many as were heard).
// - While speaking, a frame at or above the positive threshold is a speech frame and clears
//   the silence count; a frame below negativeSpeechThreshold adds to it; redemptionFrameCount
//   silent frames in a row end the segment, those frames included.
// - A segment with fewer than minSpeechFrameCount speech frames is a misfire, not speech.
// - `stop` in mid-speech ends the segment as if it had ended there when submitSpeechOnPause,
//   and drops it otherwise.
#include "core/media/VoiceActivityDetector.h"

#include <QVector>
#include <deque>
#include <vector>

struct VadEvent {
    enum Kind { SpeechStart, SpeechEnd, Misfire };
    Kind kind = SpeechStart;
    // Frame numbers since the machine started (or was reset): the segment's first frame, the
    // pad included, and the frame after its last. For SpeechStart, end is the frame after the
    // first speech frame.
    qint64 firstFrame = 0;
    qint64 endFrame = 0;
    QVector<float> samples; // SpeechEnd only: the segment's samples
};

class VadFrameMachine {
public:
    explicit VadFrameMachine(const VadSettings& settings);

    std::vector<VadEvent> push(const float* frame, int count, double probability);
    std::vector<VadEvent> stop();
    void reset();
    bool speaking() const { return speaking_; }
    qint64 frameCount() const { return frameNo_; }

private:
    VadEvent endSegment();

    VadSettings s_;
    bool speaking_ = false;
    int silentRun_ = 0;
    int speechFrames_ = 0;
    qint64 frameNo_ = 0;
    qint64 segmentFirst_ = 0;
    std::deque<QVector<float>> pad_; // the frames before speech, at most the pad count
    QVector<float> segment_;
};
