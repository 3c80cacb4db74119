/*
 * Runs synthesized speech, silence and a tone through the real model and runtime library, then
 * checks how settings, libraries and models are refused. Samples enter through feed in chunks of
 * varying size; events come back from feed and from the closing stop. Positions are counted in
 * frames of frameSize samples at 16000 Hz, so the tests convert between frames, samples and
 * seconds. Refusals arrive as KivelError and are judged by fragments of their message.
 */
#include "core/media/VadStream.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/media/OnnxRuntime.h"
#include "support/SpeechRecording.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <dlfcn.h>

namespace {
QString modelPath() { return AppPaths::asset(QStringLiteral("silero_vad_v5.onnx")); }

// Gives the error text of a failed load, or an empty string when the load succeeds, so a library
// that loads against expectation fails the caller's search for a fragment.
QString loadFailure(const QString& path)
{
    try {
        OnnxRuntime::load(path);
    } catch (const KivelError& e) {
        return e.message();
    }
    return {};
}

// The file is closed when f goes out of scope, so the bytes are on disk before the caller hands
// the path to a loader.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// Collects the events of a whole recording in order. The closing stop is part of the run: a
// segment still open at the last sample is reported there. The chunk must be positive or the loop
// would not advance.
std::vector<VadEvent> runAll(VadStream& stream, const QVector<float>& samples, qsizetype chunk)
{
    std::vector<VadEvent> events;
    // The last chunk may be short: 2500 samples in chunks of 1000 go in as 1000, 1000 and 500.
    for (qsizetype at = 0; at < samples.size(); at += chunk)
        for (VadEvent& e : stream.feed(samples.constData() + at, std::min(chunk, samples.size() - at)))
            events.push_back(std::move(e));
    for (VadEvent& e : stream.stop()) events.push_back(std::move(e));
    return events;
}

// Gives each test a temporary folder of its own, deleted with the fixture. The assertion in SetUp
// keeps the test body from running without one.
class VadStreamTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
};
}

TEST_F(VadStreamTest, ASpokenSentenceBetweenSilencesIsExactlyOneSegmentOfItsLength)
{
    const SpeechRecording rec = makeSpeechRecording(
        dir.path(), QStringLiteral("The quick brown fox jumps over the lazy dog near the river bank"), 1.0, 1.5);
    ASSERT_TRUE(rec.error.isEmpty()) << rec.error.toStdString();
    const VadSettings settings;
    VadStream stream(OnnxRuntime::load(OnnxRuntime::defaultLibraryPath()), modelPath(), settings);
    // Odd chunks, as a microphone delivers them: frames must not depend on the chunking.
    const std::vector<VadEvent> events = runAll(stream, rec.samples, 1000);

    ASSERT_EQ(events.size(), 2u);
    ASSERT_EQ(events[0].kind, VadEvent::SpeechStart);
    ASSERT_EQ(events[1].kind, VadEvent::SpeechEnd);
    // With the default frame of 1536 samples this is 0.096 s.
    const double frame = settings.frameSize / 16000.0;
    const double seconds = events[1].samples.size() / 16000.0;
    // Exact, unlike the durations below: a segment holds whole frames only.
    EXPECT_EQ(events[1].samples.size(), (events[1].endFrame - events[1].firstFrame) * settings.frameSize);
    // The segment is the speech, one frame of pad before it and the silent frames that ended
    // it after it; the model may start or end a frame either way.
    const double expected = rec.speechSeconds + frame * (settings.preSpeechPadFrameCount + settings.redemptionFrameCount);
    // With one pad frame and eight silent ones, the segment should last 0.864 s longer than the
    // speech, give or take 0.288 s.
    EXPECT_NEAR(seconds, expected, 3 * frame) << "speech " << rec.speechSeconds << " s";
    EXPECT_NEAR(events[1].firstFrame * frame, rec.leadSeconds - frame, 2 * frame);
    // The samples are the recording's own, from the segment's first frame on.
    const qsizetype at = events[1].firstFrame * settings.frameSize;
    // The frame number times the frame size is the index in the recording, so a sample lost or
    // doubled between chunks would shift the comparison and fail it.
    EXPECT_TRUE(std::equal(events[1].samples.begin(), events[1].samples.end(), rec.samples.begin() + at));
}

TEST_F(VadStreamTest, SilenceAndAToneAreNoSpeech)
{
    QVector<float> samples(16000 * 3, 0.f);
    // The first second stays zero; the two after it hold a 440 Hz tone, loud enough to show that
    // sound alone does not count as speech.
    for (qsizetype i = 16000; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(2 * M_PI * 440 * double(i) / 16000);
    VadStream stream(OnnxRuntime::load(OnnxRuntime::defaultLibraryPath()), modelPath(), VadSettings{});
    stream.keepProbabilities(true);
    EXPECT_TRUE(runAll(stream, samples, 1536).empty());
    // One probability for each complete frame: 48000 samples make 31 frames, and the 384 left over
    // give none.
    ASSERT_EQ(stream.probabilities().size(), size_t(samples.size() / 1536));
    // A tighter bound than the absence of events, since a segment only starts at the default
    // threshold of 0.8.
    for (float p : stream.probabilities()) EXPECT_LT(p, 0.5f);
}

TEST_F(VadStreamTest, ResetForgetsTheModelStateSoARunRepeatsExactly)
{
    const SpeechRecording rec = makeSpeechRecording(dir.path(), QStringLiteral("Hello there, how are you today"), 0.5, 1.0);
    ASSERT_TRUE(rec.error.isEmpty()) << rec.error.toStdString();
    VadStream stream(OnnxRuntime::load(OnnxRuntime::defaultLibraryPath()), modelPath(), VadSettings{});
    stream.keepProbabilities(true);
    runAll(stream, rec.samples, 4096);
    // A copy, because the reset and the second run change the stream's own list.
    const std::vector<float> first = stream.probabilities();
    stream.reset();
    // Another chunk size on purpose: 4096 samples complete two frames at once, while 333 need five
    // calls for the first. Equality below therefore also needs the leftovers between calls to be
    // joined correctly and the first run's probabilities to be gone.
    runAll(stream, rec.samples, 333);
    EXPECT_EQ(stream.probabilities(), first);
    // Shows that speech was really recognized, so the equality is not that of two runs of near
    // silence.
    EXPECT_GT(*std::max_element(first.begin(), first.end()), 0.9f);
}

TEST(VadSettingsCheck, RefusesSettingsTheModelCannotRun)
{
    // One change to otherwise valid defaults, and the word or number by which the message must
    // name the setting at fault.
    struct Bad {
        const char* name;
        std::function<void(VadSettings&)> tune;
        const char* says;
    };
    // A frame of 1000 samples is one window of 512 and 488 over. Zero divides evenly by 512, so it
    // needs a refusal of its own.
    const Bad cases[] = {
        {"frame not whole windows", [](VadSettings& s) { s.frameSize = 1000; }, "512"},
        {"no frame", [](VadSettings& s) { s.frameSize = 0; }, "512"},
        {"other model", [](VadSettings& s) { s.modelVersion = QStringLiteral("v4"); }, "v4"},
        {"negative above positive", [](VadSettings& s) { s.negativeSpeechThreshold = 0.9; }, "threshold"},
        {"no redemption", [](VadSettings& s) { s.redemptionFrameCount = 0; }, "redemption"},
    };
    for (const Bad& c : cases) {
        VadSettings s;
        c.tune(s);
        try {
            VadStream::checkSettings(s);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const KivelError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.says))) << c.name << ": " << e.message().toStdString();
        }
    }
    // Without this, a check that refused everything would pass the loop above.
    EXPECT_NO_THROW(VadStream::checkSettings(VadSettings{}));
}

TEST_F(VadStreamTest, ARuntimeThatCannotBeUsedSaysWhatFailed)
{
    // Asks the dynamic linker which file holds qVersion. That yields the path of a real, loadable
    // library on whatever machine runs the test; dladdr returns 0 when it finds none.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&qVersion), &info), 0);
    const QString qtCore = QString::fromLocal8Bit(info.dli_fname);
    struct Case {
        const char* name;
        QString path;
        QStringList says;
    };
    // Each case gets one step further than a plain missing file or name: the path is judged, then
    // the file is opened as a library, then the entry point is looked up.
    const Case cases[] = {
        {"missing", dir.filePath(QStringLiteral("none/libonnxruntime.so.1")), {QStringLiteral("not found"), dir.filePath(QStringLiteral("none/libonnxruntime.so.1"))}},
        {"bare name", QStringLiteral("libonnxruntime.so.1"), {QStringLiteral("absolute path")}},
        {"not a library", writeFile(dir.filePath(QStringLiteral("libonnxruntime.so.1")), QByteArray(4096, 'x')),
         {QStringLiteral("cannot be loaded"), QStringLiteral("libonnxruntime.so.1")}},
        // A real library without the runtime's entry point.
        {"no entry point", qtCore, {QStringLiteral("symbol not found"), QStringLiteral("OrtGetApiBase")}},
    };
    for (const Case& c : cases) {
        const QString text = loadFailure(c.path);
        for (const QString& s : c.says) EXPECT_TRUE(text.contains(s)) << c.name << ": \"" << text.toStdString() << '"';
    }
}

TEST_F(VadStreamTest, AModelTheRuntimeRefusesSaysWhichAndWhy)
{
    auto rt = OnnxRuntime::load(OnnxRuntime::defaultLibraryPath());
    EXPECT_EQ(rt->version(), QStringLiteral("1.31.1"));
    EXPECT_EQ(OnnxRuntime::load(OnnxRuntime::defaultLibraryPath()), rt); // loaded once
    // The name is that of the real model, but nothing was written under it in this folder, so the
    // message must show the full path to be of use.
    const QString missing = dir.filePath(QStringLiteral("silero_vad_v5.onnx"));
    try {
        SileroVad vad(rt, missing);
        ADD_FAILURE() << "a missing model loaded";
    } catch (const KivelError& e) {
        EXPECT_TRUE(e.message().contains(missing)) << e.message().toStdString();
    }
    const QString broken = writeFile(dir.filePath(QStringLiteral("broken.onnx")), QByteArray("not a model at all"));
    try {
        SileroVad vad(rt, broken);
        ADD_FAILURE() << "a broken model loaded";
    } catch (const KivelError& e) {
        // The path, then the runtime's own reason after it.
        const QString text = e.message();
        EXPECT_TRUE(text.contains(broken)) << text.toStdString();
        // The path alone is not enough: more than ten characters must follow it, which leaves the
        // wording of the reason to the runtime.
        EXPECT_GT(text.size(), text.indexOf(broken) + broken.size() + 10) << text.toStdString();
    }
}
