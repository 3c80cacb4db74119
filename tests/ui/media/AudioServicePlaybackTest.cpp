// The playback queue on Qt Multimedia, playing for real into the private server's null sink.
#include "core/common/AppPaths.h"
#include "core/media/AudioService.h"
#include "support/TaskRunner.h"
#include "ui/media/multimedia/MediaAudioFilePlayer.h"
#include "ui/media/MediaFeature.h"

#include <QFile>
#include <QEventLoop>
#include <QTimer>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

namespace {
// The application's media backend, chosen before anything of Qt Multimedia is loaded.
[[maybe_unused]] const bool kBackendChosen = [] {
    MediaFeature::chooseBackend();
    return true;
}();

// A 16 kHz mono 16-bit WAV of a sine tone.
QString toneFile(const QString& name, double seconds, double hz = 440)
{
    const int rate = 16000;
    // For 0.4 s this gives 6400 samples, and at two bytes each 12800 bytes of sound.
    const int n = int(seconds * rate);
    QByteArray pcm(n * 2, Qt::Uninitialized);
    // The peak of 8000 stays well inside the 16-bit range of 32767, so the tone is not clipped.
    for (int i = 0; i < n; ++i) qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * M_PI * hz * i / rate)), pcm.data() + 2 * i);
    QByteArray wav("RIFF");
    auto u32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); wav.append(b, 4); };
    auto u16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); wav.append(b, 2); };
    // The RIFF size leaves out its own first 8 bytes: 36 bytes of header remain, plus the samples,
    // so 12836 for a 0.4 s tone.
    u32(quint32(36 + pcm.size()));
    wav.append("WAVEfmt ");
    // The format chunk: 16 bytes long, PCM, one channel, the rate, bytes per second, bytes per
    // sample frame, bits per sample. The two derived values must agree with the rate and width
    // above: 16000 * 2 = 32000 and 1 * 2 = 2.
    u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    wav.append("data");
    u32(quint32(pcm.size()));
    wav.append(pcm);
    const QString path = AppPaths::tempDir() + QLatin1Char('/') + name;
    // The file is closed, and so flushed, when f goes out of scope on return; the caller gets the
    // path of a complete file.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(wav);
    return path;
}

using Progress = TaskProgress;

// What the queue publishes from now on.
struct StateLog {
    explicit StateLog(AudioService* audio)
    {
        QObject::connect(audio, &AudioService::playingStateChanged, [this](bool p) { values << p; });
    }
    QList<bool> values;
};

// Counts the changes from not playing to playing. The values true, true, false, true give 2: a
// repeated true is no new start, and a first true counts because last begins as false.
int risingEdges(const StateLog& log)
{
    int n = 0;
    bool last = false;
    for (bool v : log.values) {
        if (v && !last) ++n;
        last = v;
    }
    return n;
}

// Lets time pass with the event loop running, so that playback and its signals go on; a plain
// sleep would hold them up.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
} // namespace

class AudioServicePlaybackTest : public ::testing::Test {
protected:
    // Begins a call without waiting for it and returns its progress, so a test can look at done
    // and error while the sound plays. The tracking task is kept in the fixture, beyond the
    // statement that started it.
    std::shared_ptr<Progress> start(QCoro::Task<void> task)
    {
        auto p = std::make_shared<Progress>();
        tasks.push_back(trackTask(std::move(task), p));
        return p;
    }
    void TearDown() override
    {
        // Playback a test left running, such as one that ended early on a failed assertion, is
        // stopped while the service still exists.
        runTask(audio.stop());
        QCoreApplication::processEvents();
    }
    // Declared before tasks, so it is destroyed after them.
    AudioService audio{std::make_unique<MediaAudioFilePlayer>()};
    std::vector<QCoro::Task<void>> tasks;
};

// The call that finds the queue idle lasts until the queue is empty, while a call made during that
// time just adds its file and completes at once. Both files must have played by the time the first
// call is done.
TEST_F(AudioServicePlaybackTest, EnqueuedFilesPlayOneAfterAnotherAndTheFirstCallReturnsAtTheEnd)
{
    StateLog states(&audio);
    auto first = start(audio.enqueue(toneFile("a.wav", 0.4)));
    auto second = start(audio.enqueue(toneFile("b.wav", 0.4, 660)));
    EXPECT_TRUE(second->done);
    EXPECT_FALSE(first->done);
    ASSERT_TRUE(waitUntil([&] { return audio.isPlaying(); }, 5000));
    EXPECT_TRUE(audio.hasQueuedItems());
    ASSERT_TRUE(waitUntil([&] { return first->done; }, 10000));
    EXPECT_EQ(first->error, QString());
    EXPECT_FALSE(audio.hasQueuedItems());
    EXPECT_FALSE(audio.isPlaying());
    EXPECT_EQ(risingEdges(states), 2); // each file started playing
    ASSERT_FALSE(states.values.isEmpty());
    EXPECT_FALSE(states.values.last());
}

TEST_F(AudioServicePlaybackTest, ClearQueueCutsALongFileShortAndDropsTheRest)
{
    StateLog states(&audio);
    auto waiting = start(audio.enqueue(toneFile("long.wav", 20)));
    start(audio.enqueue(toneFile("next.wav", 0.3)));
    ASSERT_TRUE(waitUntil([&] { return audio.isPlaying(); }, 5000));
    runTask(audio.clearQueue());
    // One second is far less than the 20 s of the file, so the call can end in time only by being
    // cut short.
    EXPECT_TRUE(waitUntil([&] { return waiting->done; }, 1000));
    EXPECT_FALSE(audio.hasQueuedItems());
    ASSERT_TRUE(waitUntil([&] { return !audio.isPlaying(); }, 2000));
    // Gives a file left in the queue by mistake the time to start, which would show as a second
    // rising edge.
    wait(300);
    EXPECT_EQ(risingEdges(states), 1); // the next file never played
}

TEST_F(AudioServicePlaybackTest, PlayCompletesWhenTheFileHasPlayed)
{
    StateLog states(&audio);
    auto played = start(audio.play(toneFile("one.wav", 0.3)));
    ASSERT_TRUE(waitUntil([&] { return played->done; }, 10000));
    EXPECT_EQ(played->error, QString());
    // At least one change to playing and one back; the two checks below would otherwise look at
    // the same single value.
    ASSERT_GE(states.values.size(), 2);
    EXPECT_TRUE(states.values.first());
    EXPECT_FALSE(states.values.last());
    EXPECT_FALSE(audio.isPlaying());
}

TEST_F(AudioServicePlaybackTest, TheRingtoneLoopsUntilStopped)
{
    auto ring = start(audio.playAsset());
    ASSERT_TRUE(waitUntil([&] { return audio.isPlaying(); }, 5000));
    wait(6000); // over twice the tone's 2.6 s, however late the sound server started it
    EXPECT_TRUE(audio.isPlaying());
    EXPECT_FALSE(ring->done);
    runTask(audio.stop());
    // The ringtone's call has no end of its own to reach, so stop() is what completes it.
    EXPECT_TRUE(waitUntil([&] { return ring->done; }, 1000));
    ASSERT_TRUE(waitUntil([&] { return !audio.isPlaying(); }, 2000));
}
