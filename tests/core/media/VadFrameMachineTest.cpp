#include "core/media/VadFrameMachine.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <functional>

namespace {
// Each frame is one sample holding its own frame number, so a segment's samples say exactly
// which frames it kept.
struct Case {
    const char* name;
    std::vector<double> probabilities;
    bool stopAtEnd;
    // "start@F" (segment's first frame), "end F-E" (frames F..E-1), "misfire F-E"
    QStringList expected;
    std::function<void(VadSettings&)> tune = {};
};

std::vector<double> run(std::initializer_list<std::pair<double, int>> parts)
{
    std::vector<double> p;
    for (auto [value, times] : parts) p.insert(p.end(), size_t(times), value);
    return p;
}

QString describe(const VadEvent& e)
{
    switch (e.kind) {
    case VadEvent::SpeechStart: return QStringLiteral("start@%1").arg(e.firstFrame);
    case VadEvent::SpeechEnd: return QStringLiteral("end %1-%2").arg(e.firstFrame).arg(e.endFrame);
    case VadEvent::Misfire: return QStringLiteral("misfire %1-%2").arg(e.firstFrame).arg(e.endFrame);
    }
    return {};
}

const Case kCases[] = {
    {"SilenceOnly", run({{0.1, 30}}), true, {}},
    // pad 1: the frame before the first speech frame belongs to the segment; 8 silent frames
    // end it and are part of it.
    {"OneSegment", run({{0.1, 3}, {0.95, 4}, {0.1, 8}, {0.1, 5}}), false, {"start@2", "end 2-15"}},
    {"FirstFrameSpeechHasNoPad", run({{0.9, 3}, {0.0, 8}}), false, {"start@0", "end 0-11"}},
    {"TwoSpeechFramesAreAMisfire", run({{0.1, 2}, {0.9, 2}, {0.1, 8}}), false, {"start@1", "misfire 1-12"}},
    {"ThreeSpeechFramesAreSpeech", run({{0.1, 2}, {0.9, 3}, {0.1, 8}}), false, {"start@1", "end 1-13"}},
    // Thresholds: exactly positive is speech, just below negative is silence.
    {"ThresholdIsInclusive", run({{0.1, 1}, {0.8, 3}, {0.7999, 8}}), false, {"start@0", "end 0-12"}},
    {"BelowThresholdNeverStarts", run({{0.7999, 20}}), true, {}},
    // Seven silent frames then speech: the silence count starts over, one segment.
    {"SpeechWithinRedemptionContinues", run({{0.1, 1}, {0.9, 3}, {0.1, 7}, {0.9, 1}, {0.1, 8}}), false,
     {"start@0", "end 0-20"}},
    {"TwoSegments", run({{0.1, 1}, {0.9, 3}, {0.1, 8}, {0.1, 2}, {0.9, 4}, {0.1, 8}}), false,
     {"start@0", "end 0-12", "start@13", "end 13-26"}},
    // A misfire leaves the machine ready for the next segment; a frame of the last segment is
    // never the next one's pad.
    {"MisfireThenSpeech", run({{0.9, 1}, {0.1, 8}, {0.9, 3}, {0.1, 8}}), false,
     {"start@0", "misfire 0-9", "start@9", "end 9-20"}},
    {"StopMidSpeechSubmits", run({{0.1, 2}, {0.9, 4}, {0.1, 3}}), true, {"start@1", "end 1-9"}},
    {"StopMidSpeechTooShortIsAMisfire", run({{0.1, 2}, {0.9, 2}}), true, {"start@1", "misfire 1-4"}},
    {"StopMidSpeechWithoutSubmitDropsIt", run({{0.1, 2}, {0.9, 4}}), true, {"start@1"},
     [](VadSettings& s) { s.submitSpeechOnPause = false; }},
    {"StopAfterSegmentEndsReportsNothing", run({{0.9, 3}, {0.1, 8}, {0.1, 2}}), true, {"start@0", "end 0-11"}},
    {"LongerPad", run({{0.1, 5}, {0.9, 3}, {0.1, 8}}), false, {"start@2", "end 2-16"},
     [](VadSettings& s) { s.preSpeechPadFrameCount = 3; }},
    {"PadShorterThanLeadIn", run({{0.1, 1}, {0.9, 3}, {0.1, 8}}), false, {"start@0", "end 0-12"},
     [](VadSettings& s) { s.preSpeechPadFrameCount = 4; }},
    {"NoPad", run({{0.1, 3}, {0.9, 3}, {0.1, 8}}), false, {"start@3", "end 3-14"},
     [](VadSettings& s) { s.preSpeechPadFrameCount = 0; }},
    // Between the thresholds while speaking: neither silence nor a speech frame.
    {"BetweenThresholdsHoldsTheSegment", run({{0.9, 2}, {0.5, 20}, {0.1, 2}}), false, {"start@0", "misfire 0-24"},
     [](VadSettings& s) {
         s.negativeSpeechThreshold = 0.3;
         s.redemptionFrameCount = 2;
     }},
    {"BetweenThresholdsKeepsOneSegment", run({{0.9, 2}, {0.5, 5}, {0.9, 1}, {0.1, 2}}), false,
     {"start@0", "end 0-10"},
     [](VadSettings& s) {
         s.negativeSpeechThreshold = 0.3;
         s.redemptionFrameCount = 2;
     }},
};

class VadFrameMachineTable : public testing::TestWithParam<Case> {};

TEST_P(VadFrameMachineTable, GivesTheSegmentsOfTheScriptedFrames)
{
    const Case& c = GetParam();
    VadSettings settings;
    if (c.tune) c.tune(settings);
    VadFrameMachine machine(settings);
    QStringList got;
    std::vector<VadEvent> all;
    for (size_t i = 0; i < c.probabilities.size(); ++i) {
        const float sample = float(i);
        for (VadEvent& e : machine.push(&sample, 1, c.probabilities[i])) all.push_back(std::move(e));
    }
    if (c.stopAtEnd)
        for (VadEvent& e : machine.stop()) all.push_back(std::move(e));
    for (const VadEvent& e : all) {
        got << describe(e);
        if (e.kind != VadEvent::SpeechEnd) {
            EXPECT_TRUE(e.samples.isEmpty()) << describe(e).toStdString();
            continue;
        }
        QVector<float> frames;
        for (qint64 f = e.firstFrame; f < e.endFrame; ++f) frames << float(f);
        EXPECT_EQ(e.samples, frames) << describe(e).toStdString();
    }
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_FALSE(machine.speaking() && c.stopAtEnd);
}

INSTANTIATE_TEST_SUITE_P(Scripted, VadFrameMachineTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(VadFrameMachine, KeepsWholeFramesOfSeveralSamples)
{
    VadFrameMachine machine(VadSettings{});
    const std::vector<double> probabilities = run({{0.1, 2}, {0.9, 3}, {0.1, 8}});
    QVector<float> ends;
    for (size_t i = 0; i < probabilities.size(); ++i) {
        const float frame[4] = {float(i), float(i) + 0.25f, float(i) + 0.5f, float(i) + 0.75f};
        for (const VadEvent& e : machine.push(frame, 4, probabilities[i]))
            if (e.kind == VadEvent::SpeechEnd) ends = e.samples;
    }
    ASSERT_EQ(ends.size(), 12 * 4); // frames 1..12
    EXPECT_EQ(ends.first(), 1.f);
    EXPECT_EQ(ends.last(), 12.75f);
}
}
