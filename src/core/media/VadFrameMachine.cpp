#include "core/media/VadFrameMachine.h"

#include <algorithm>

VadFrameMachine::VadFrameMachine(const VadSettings& settings) : s_(settings) {}

void VadFrameMachine::reset()
{
    speaking_ = false;
    silentRun_ = 0;
    speechFrames_ = 0;
    frameNo_ = 0;
    segmentFirst_ = 0;
    pad_.clear();
    segment_.clear();
}

std::vector<VadEvent> VadFrameMachine::push(const float* frame, int count, double probability)
{
    std::vector<VadEvent> events;
    const qint64 no = frameNo_++;
    const bool speech = probability >= s_.positiveSpeechThreshold;
    if (!speaking_) {
        if (!speech) {
            if (s_.preSpeechPadFrameCount > 0) {
                pad_.emplace_back(frame, frame + count);
                while (int(pad_.size()) > s_.preSpeechPadFrameCount) pad_.pop_front();
            }
            return events;
        }
        speaking_ = true;
        silentRun_ = 0;
        speechFrames_ = 0;
        segmentFirst_ = no - qint64(pad_.size());
        segment_.clear();
        for (const QVector<float>& f : pad_) segment_ += f;
        pad_.clear();
        events.push_back({VadEvent::SpeechStart, segmentFirst_, no + 1, {}});
    }
    const qsizetype at = segment_.size();
    segment_.resize(at + count);
    std::copy(frame, frame + count, segment_.begin() + at);
    if (speech) {
        ++speechFrames_;
        silentRun_ = 0;
    } else if (probability < s_.negativeSpeechThreshold) {
        if (++silentRun_ >= s_.redemptionFrameCount) events.push_back(endSegment());
    }
    return events;
}

std::vector<VadEvent> VadFrameMachine::stop()
{
    std::vector<VadEvent> events;
    if (speaking_ && s_.submitSpeechOnPause) events.push_back(endSegment());
    const qint64 frames = frameNo_;
    reset();
    frameNo_ = frames;
    return events;
}

VadEvent VadFrameMachine::endSegment()
{
    VadEvent e;
    e.firstFrame = segmentFirst_;
    e.endFrame = frameNo_;
    if (speechFrames_ >= s_.minSpeechFrameCount) {
        e.kind = VadEvent::SpeechEnd;
        e.samples = std::move(segment_);
    } else {
        e.kind = VadEvent::Misfire;
    }
    segment_ = {};
    speaking_ = false;
    silentRun_ = 0;
    speechFrames_ = 0;
    return e;
}
