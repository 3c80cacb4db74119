/*
 * Feeds recorded speech into a virtual microphone and checks which signals the voice detector
 * gives, how much sound it hands over and on which thread it reports. Most tests follow one path:
 * make a recording, start listening, only then start paplay, and pump events until a start or an
 * end of speech arrives. Stops, destruction and restarts are placed in between to show that
 * nothing is delivered late or twice. The last tests need no playback: they cover a runtime or
 * model that cannot be loaded and the turning of raw bytes into samples.
 */
#include "ui/media/multimedia/MicrophoneVoiceActivityDetector.h"

#include "core/common/KivelError.h"
#include "core/media/OnnxRuntime.h"
#include "support/SpeechRecording.h"
#include "support/TaskRunner.h"
#include "ui/media/MediaFeature.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>

// The detector against the private sound server of tests/support/with-pulse.sh: the
// microphone is the monitor of a null sink that each test feeds with paplay.

namespace {
// The length of one frame in seconds: 1536 samples at 16000 a second are 0.096 s.
constexpr double kFrame = 1536 / 16000.0;

// Plays a WAV file into the sink behind the microphone. It is tied to a scope, so a test that
// returns early from a failed ASSERT does not leave its sound running into the next one.
struct Feed {
    QProcess paplay;
    explicit Feed(const QString& wav)
    {
        paplay.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + qEnvironmentVariable("KIVEL_PULSE_MIC_SINK"), wav});
        paplay.waitForStarted(5000);
    }
    ~Feed()
    {
        if (paplay.state() != QProcess::NotRunning) {
            // kill() only asks for the end; the wait gives the process time to be gone before its
            // QProcess is destroyed.
            paplay.kill();
            paplay.waitForFinished(2000);
        }
    }
};

// What a detector reported, in order of arrival. Direct connections: a signal emitted on the
// worker thread would be counted there and fail the thread check.
struct Heard {
    int starts = 0;
    int misfires = 0;
    int offTheUiThread = 0;
    QVector<QVector<float>> ends;
    QStringList errors;
    explicit Heard(VoiceActivityDetector* d, QObject* context)
    {
        // Each connected slot runs this first, so one report from the wrong thread is enough to
        // make the count differ from zero.
        const auto onUi = [this] {
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++offTheUiThread;
        };
        QObject::connect(d, &VoiceActivityDetector::speechStart, context, [this, onUi] { onUi(); ++starts; }, Qt::DirectConnection);
        QObject::connect(d, &VoiceActivityDetector::speechEnd, context, [this, onUi](const QVector<float>& s) { onUi(); ends << s; },
                         Qt::DirectConnection);
        QObject::connect(d, &VoiceActivityDetector::misfire, context, [this, onUi] { onUi(); ++misfires; }, Qt::DirectConnection);
        QObject::connect(d, &VoiceActivityDetector::error, context, [this, onUi](const QString& m) { onUi(); errors << m; },
                         Qt::DirectConnection);
    }
};

// Checks the sound setup before each test and owns what the tests share: a folder for recordings
// and the context object of the connections.
class MicrophoneDetectorTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Without this name Feed would have no sink to play into, and the tests would only fail
        // later, as speech that never came.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("KIVEL_PULSE_MIC_SINK")) << "run under tests/support/with-pulse.sh";
        ASSERT_TRUE(dir.isValid());
        // Qt learns the server's devices from its own connection, which a loaded machine may
        // keep waiting: the microphone is waited for, not assumed.
        ASSERT_TRUE(waitUntil([] { return QMediaDevices::defaultAudioInput().id() == QByteArrayLiteral("kivel_mic"); }, 30000))
            << "the sound server's microphone: " << QMediaDevices::defaultAudioInput().id().toStdString();
    }
    // lead and tail are passed in seconds. The files go into the temporary folder and are deleted
    // with the fixture.
    SpeechRecording record(const QString& text, double lead, double tail)
    {
        return makeSpeechRecording(dir.path(), text, lead, tail);
    }
    QTemporaryDir dir;
    QObject context;
};
}

TEST_F(MicrophoneDetectorTest, ASentenceIntoTheMicrophoneIsOneSpeechStartAndOneSpeechEnd)
{
    const SpeechRecording rec = record(QStringLiteral("The quick brown fox jumps over the lazy dog near the river bank"), 0.5, 1.5);
    ASSERT_TRUE(rec.error.isEmpty()) << rec.error.toStdString();
    // This test gets its detector from the factory, so the feature has to be installed first. The
    // other tests construct the class directly.
    MediaFeature::install();
    std::unique_ptr<VoiceActivityDetector> detector = VoiceActivityDetectors::create();
    Heard heard(detector.get(), &context);
    const VadSettings settings;
    detector->startListening(settings, QStringLiteral("assets/"));
    ASSERT_TRUE(detector->listening());
    // Playing starts only after listening does, otherwise the first words could be missed.
    Feed feed(rec.wavPath);
    ASSERT_TRUE(waitUntil([&] { return heard.starts > 0; }, 10000)) << "no speech start";
    EXPECT_TRUE(heard.ends.isEmpty()) << "speech ended as it started";
    ASSERT_TRUE(waitUntil([&] { return !heard.ends.isEmpty(); }, 15000)) << "no speech end";
    // The file has played out; the silence after it brings nothing more.
    waitUntil([&] { return feed.paplay.state() == QProcess::NotRunning; }, 5000);
    // The condition is never true, so this simply pumps events for a second and gives a surplus
    // signal the chance to arrive before the counts are checked.
    waitUntil([] { return false; }, 1000);
    EXPECT_EQ(heard.starts, 1);
    EXPECT_EQ(heard.ends.size(), 1);
    EXPECT_EQ(heard.misfires, 0);
    EXPECT_EQ(heard.offTheUiThread, 0);
    EXPECT_TRUE(heard.errors.isEmpty()) << heard.errors.join(QLatin1Char('\n')).toStdString();
    const QVector<float> samples = heard.ends.first();
    // The samples hold more than the speech: the frames kept from before it and the silent frames
    // that had to pass before it counted as over. With 3 and 8 such frames, for example, that
    // would add 11 * 0.096 = 1.056 s. The check allows four frames, 0.384 s, either way.
    const double expected = rec.speechSeconds + kFrame * (settings.preSpeechPadFrameCount + settings.redemptionFrameCount);
    EXPECT_NEAR(samples.size() / 16000.0, expected, 4 * kFrame) << "speech " << rec.speechSeconds << " s";
    // Speech is handed over in whole frames, so no part of a frame may be left at the end.
    EXPECT_EQ(samples.size() % settings.frameSize, 0);
    detector->stopListening();
    EXPECT_FALSE(detector->listening());
}

TEST_F(MicrophoneDetectorTest, StoppingInMidSpeechSubmitsTheSpeechSoFar)
{
    const SpeechRecording rec = record(
        QStringLiteral("This is a long sentence that keeps going on and on while the listener is stopped halfway through it"), 0.3, 0.5);
    ASSERT_TRUE(rec.error.isEmpty()) << rec.error.toStdString();
    MicrophoneVoiceActivityDetector detector;
    Heard heard(&detector, &context);
    detector.startListening(VadSettings{}, QStringLiteral("assets/"));
    Feed feed(rec.wavPath);
    ASSERT_TRUE(waitUntil([&] { return heard.starts > 0; }, 10000)) << "no speech start";
    // Lets the sentence run on after its start, so that there is a known amount of speech to
    // submit.
    waitUntil([] { return false; }, 1200);
    ASSERT_TRUE(heard.ends.isEmpty()) << "the sentence ended too early to stop it in the middle";
    detector.stopListening();
    EXPECT_FALSE(detector.listening());
    // The end may be delivered after stopListening() has returned, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return !heard.ends.isEmpty(); }, 5000)) << "stopping did not submit the speech";
    const QVector<float> samples = heard.ends.first();
    // About the 1.2 s heard since the start (and what led up to it), far from the whole sentence.
    EXPECT_GT(samples.size() / 16000.0, 1.0);
    // A second less than the whole sentence: a detector that went on listening to the end would go
    // over it.
    EXPECT_LT(samples.size() / 16000.0, rec.speechSeconds - 1.0);
    // Nothing more arrives once stopped, though the file plays on.
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(heard.ends.size(), 1);
    EXPECT_EQ(heard.starts, 1);
    EXPECT_EQ(heard.offTheUiThread, 0);
}

TEST_F(MicrophoneDetectorTest, WithoutSubmitOnPauseStoppingInMidSpeechReportsNothing)
{
    const SpeechRecording rec = record(
        QStringLiteral("This is a long sentence that keeps going on and on while the listener is stopped halfway through it"), 0.3, 0.5);
    ASSERT_TRUE(rec.error.isEmpty()) << rec.error.toStdString();
    MicrophoneVoiceActivityDetector detector;
    Heard heard(&detector, &context);
    VadSettings settings;
    // The one setting that differs from the test before; with the defaults the same stop submits
    // the speech.
    settings.submitSpeechOnPause = false;
    detector.startListening(settings, QStringLiteral("assets/"));
    Feed feed(rec.wavPath);
    ASSERT_TRUE(waitUntil([&] { return heard.starts > 0; }, 10000)) << "no speech start";
    // Stopped right after the start, with very little speech heard. Even so it must not be
    // reported as a misfire.
    detector.stopListening();
    waitUntil([] { return false; }, 1500);
    EXPECT_TRUE(heard.ends.isEmpty());
    EXPECT_EQ(heard.misfires, 0);
}

TEST_F(MicrophoneDetectorTest, DestroyedInMidSpeechNothingArrivesAndTheNextOneWorks)
{
    const SpeechRecording rec = record(
        QStringLiteral("Hello, this rather long sentence is cut off in its middle when the detector goes away for good"), 0.3, 1.5);
    ASSERT_TRUE(rec.error.isEmpty()) << rec.error.toStdString();
    // Starts and ends are counted together, since any signal after the reset is wrong, whichever
    // it is.
    int delivered = 0;
    int deliveredAtReset = 0;
    QObject receiver;
    {
        auto detector = std::make_unique<MicrophoneVoiceActivityDetector>();
        QObject::connect(detector.get(), &VoiceActivityDetector::speechStart, &receiver, [&] { ++delivered; });
        QObject::connect(detector.get(), &VoiceActivityDetector::speechEnd, &receiver, [&] { ++delivered; });
        detector->startListening(VadSettings{}, QStringLiteral("assets/"));
        // Inside the block, so the rest of this sentence is cut off before the second detector
        // starts to listen.
        Feed feed(rec.wavPath);
        ASSERT_TRUE(waitUntil([&] { return delivered > 0; }, 10000)) << "no speech start";
        // Gone while the worker still has frames and events are queued for it. A starved UI
        // thread may have taken the end in the same batch as the start; what counts is that
        // nothing comes after the reset.
        deliveredAtReset = delivered;
        detector.reset();
        waitUntil([] { return false; }, 1000);
    }
    EXPECT_EQ(delivered, deliveredAtReset);
    // One sentence gives at most one start and one end.
    EXPECT_LE(deliveredAtReset, 2);

    // A receiver that destroys the detector from inside a signal: the rest of that batch is
    // not delivered to the dead object.
    MicrophoneVoiceActivityDetector* second = new MicrophoneVoiceActivityDetector;
    // Becomes null when the detector is destroyed. The plain pointer would not show that the slot
    // has deleted it.
    QPointer<MicrophoneVoiceActivityDetector> alive(second);
    // Sender and receiver live on the same thread, so the slot runs inside the emit and the
    // detector is gone when control returns to the code that emitted.
    QObject::connect(second, &VoiceActivityDetector::speechStart, &receiver, [&] { delete second; });
    second->startListening(VadSettings{}, QStringLiteral("assets/"));
    Feed again(rec.wavPath);
    EXPECT_TRUE(waitUntil([&] { return alive.isNull(); }, 10000));
}

TEST_F(MicrophoneDetectorTest, ListeningCanStartAgainAfterAStop)
{
    const SpeechRecording rec = record(QStringLiteral("Testing the microphone once more"), 0.3, 1.5);
    ASSERT_TRUE(rec.error.isEmpty()) << rec.error.toStdString();
    MicrophoneVoiceActivityDetector detector;
    Heard heard(&detector, &context);
    detector.startListening(VadSettings{}, QStringLiteral("assets/"));
    // Stopped before any sound was played. The second start must work as a first one does, and a
    // first session that still reported would double the counts below.
    detector.stopListening();
    detector.startListening(VadSettings{}, QStringLiteral("assets/"));
    Feed feed(rec.wavPath);
    ASSERT_TRUE(waitUntil([&] { return !heard.ends.isEmpty(); }, 15000));
    waitUntil([] { return false; }, 1000);
    EXPECT_EQ(heard.ends.size(), 1);
    EXPECT_EQ(heard.starts, 1);
}

TEST_F(MicrophoneDetectorTest, AMissingOrBrokenRuntimeFailsToCreateWithAReadableText)
{
    // The lib folder is never created, so nothing can be found at this path.
    const QString missing = dir.filePath(QStringLiteral("lib/libonnxruntime.so.1"));
    const QString broken = dir.filePath(QStringLiteral("libonnxruntime.so.1"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The text begins with the mark of an ELF file, but no library follows. The literal is in
        // two parts because E is a hex digit and would be read as part of the \x escape. The 33
        // bytes are the mark byte and the 32 characters after it, without the closing zero.
        f.write(QByteArray("\x7f" "ELF this is not really a library", 33));
    }
    struct Case {
        QString path;
        const char* says;
    };
    // The two failures must be told apart in the text: a file that is absent and one that is there
    // but is no library.
    for (const Case& c : {Case{missing, "not found"}, Case{broken, "cannot be loaded"}}) {
        try {
            MicrophoneVoiceActivityDetector detector(c.path);
            // A plain failure rather than an ASSERT, so the second case still runs.
            ADD_FAILURE() << "created over " << c.path.toStdString();
        } catch (const KivelError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.says))) << e.message().toStdString();
            // The path has to be in the message, so that a user can see which file was tried.
            EXPECT_TRUE(e.message().contains(c.path)) << e.message().toStdString();
        }
    }
}

TEST_F(MicrophoneDetectorTest, AMissingModelFailsToStartAndLeavesItNotListening)
{
    MicrophoneVoiceActivityDetector detector;
    try {
        // The temporary folder exists but holds no model. The path has no slash at its end, unlike
        // "assets/", and the message must still name the file correctly.
        detector.startListening(VadSettings{}, dir.path());
        ADD_FAILURE() << "listening without a model";
    } catch (const KivelError& e) {
        EXPECT_TRUE(e.message().contains(dir.filePath(QStringLiteral("silero_vad_v5.onnx")))) << e.message().toStdString();
    }
    EXPECT_FALSE(detector.listening());
    VadSettings odd;
    // The model can be found this time, so it is the frame size that makes the start fail.
    odd.frameSize = 1000;
    EXPECT_THROW(detector.startListening(odd, QStringLiteral("assets/")), KivelError);
    EXPECT_FALSE(detector.listening());
}

// Needs neither the fixture nor a sound server: takeSamples is static and works on the bytes it is
// given.
TEST(MicrophoneSamples, WholeSamplesAreTakenAndACutOneWaitsForTheRestOfItsBytes)
{
    // These values have an exact binary form, so the results can be compared without a tolerance.
    const float floats[] = {0.5f, -0.25f, 1.0f};
    const QByteArray floatBytes(reinterpret_cast<const char*>(floats), sizeof floats);
    // Both ends of the range are included. Dividing by 32768 turns -32768 into -1, 16384 into 0.5
    // and 32767 into a little less than 1.
    const qint16 shorts[] = {-32768, 16384, 0, 32767};
    const QByteArray shortBytes(reinterpret_cast<const char*>(shorts), sizeof shorts);
    struct Case {
        const char* name;
        QAudioFormat::SampleFormat format;
        QByteArray bytes;
        qsizetype firstRead; // bytes in the first read; the rest comes in the second
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"float, whole reads", QAudioFormat::Float, floatBytes, 8, {0.5f, -0.25f, 1.0f}},
        {"float, a sample cut", QAudioFormat::Float, floatBytes, 6, {0.5f, -0.25f, 1.0f}},
        {"float, less than a sample first", QAudioFormat::Float, floatBytes, 3, {0.5f, -0.25f, 1.0f}},
        {"int16 scaled", QAudioFormat::Int16, shortBytes, 4, {-1.f, 0.5f, 0.f, 32767.f / 32768.f}},
        {"int16, a sample cut", QAudioFormat::Int16, shortBytes, 5, {-1.f, 0.5f, 0.f, 32767.f / 32768.f}},
    };
    for (const Case& c : cases) {
        QByteArray pending = c.bytes.left(c.firstRead);
        // Whole samples are removed from the front of pending; the bytes of a cut one stay there
        // for the next call.
        std::vector<float> got = MicrophoneVoiceActivityDetector::takeSamples(pending, c.format);
        const int size = c.format == QAudioFormat::Float ? 4 : 2;
        // Six bytes of floats give one sample and leave 2 bytes; three give none and leave all 3;
        // five bytes of int16 give two samples and leave 1.
        EXPECT_EQ(pending.size(), c.firstRead % size) << c.name;
        // The new bytes go behind the leftover: in the six-byte case 2 + 6 = 8 bytes, which are
        // the two samples still to come.
        pending += c.bytes.mid(c.firstRead);
        const std::vector<float> rest = MicrophoneVoiceActivityDetector::takeSamples(pending, c.format);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_TRUE(pending.isEmpty()) << c.name;
    }
}
