#include "core/common/AppPaths.h"
#include "core/media/AudioService.h"
#include "support/ErrorOf.h"
#include "support/ScriptedAudioPlayer.h"
#include "support/TaskRunner.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {
using Progress = TaskProgress;

QString audioFile(const QString& name, const QByteArray& bytes = QByteArray("\xFF\xFB\x90\x44 tone", 9))
{
    const QString path = AppPaths::tempDir() + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// What the service publishes from now on.
struct StateLog {
    explicit StateLog(AudioService* audio)
    {
        QObject::connect(audio, &AudioService::playingStateChanged, [this](bool p) { values << p; });
    }
    QList<bool> values;
};
} // namespace

class AudioServiceTest : public ::testing::Test {
protected:
    AudioServiceTest()
    {
        auto p = std::make_unique<ScriptedPlayer>();
        player = p.get();
        audio = std::make_unique<AudioService>(std::move(p));
    }
    std::shared_ptr<Progress> start(QCoro::Task<void> task)
    {
        auto p = std::make_shared<Progress>();
        tasks.push_back(trackTask(std::move(task), p));
        ScriptedPlayer::settle();
        return p;
    }
    ScriptedPlayer* player;
    std::unique_ptr<AudioService> audio;
    std::vector<QCoro::Task<void>> tasks;
};

TEST_F(AudioServiceTest, EnqueueIntoAnEmptyQueueLastsUntilTheQueueHasPlayedOut)
{
    const QString a = audioFile("a.mp3"), b = audioFile("b.mp3");
    auto first = start(audio->enqueue(a));
    EXPECT_FALSE(first->done);
    ASSERT_EQ(player->starts.size(), 1u);
    EXPECT_FALSE(player->starts[0].loop);
    auto second = start(audio->enqueue(b));
    EXPECT_TRUE(second->done); // a queue that holds an item takes the file and returns
    EXPECT_EQ(player->starts.size(), 1u);
    player->finish();
    ASSERT_EQ(player->starts.size(), 2u);
    EXPECT_EQ(player->starts[1].path, b);
    EXPECT_FALSE(first->done);
    EXPECT_TRUE(audio->hasQueuedItems());
    player->finish();
    EXPECT_TRUE(first->done);
    EXPECT_EQ(first->error, QString());
    EXPECT_FALSE(audio->hasQueuedItems());
}

TEST_F(AudioServiceTest, StopAndClearQueueEndEveryWaitAndEmptyTheQueue)
{
    for (bool clear : {false, true}) {
        auto waiting = start(audio->enqueue(audioFile("a.mp3")));
        start(audio->enqueue(audioFile("b.mp3")));
        start(clear ? audio->clearQueue() : audio->stop());
        EXPECT_TRUE(waiting->done);
        EXPECT_FALSE(audio->hasQueuedItems());
        EXPECT_FALSE(player->playing());
    }
    EXPECT_EQ(player->starts.size(), 2u); // the second file of each queue never started
}

TEST_F(AudioServiceTest, StopWhenIdlePublishesNothing)
{
    StateLog states(audio.get());
    auto stopped = start(audio->stop());
    EXPECT_TRUE(stopped->done);
    EXPECT_TRUE(states.values.isEmpty());
}

TEST_F(AudioServiceTest, PlayRefusesMissingEmptyAndUnplayableFilesAndPublishesFalseFirst)
{
    struct Case {
        QString path;
        bool startFails;
        QString error;
    } cases[] = {
        {AppPaths::tempDir() + QStringLiteral("/none.mp3"), false, QStringLiteral("Audio file not found")},
        {audioFile("empty.mp3", QByteArray()), false, QStringLiteral("Audio file size zero")},
        {audioFile("ok.mp3"), true, QStringLiteral("Audio file not playable all failed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        player->failStart = c.startFails;
        StateLog states(audio.get());
        auto played = start(audio->play(c.path));
        EXPECT_TRUE(played->done);
        EXPECT_EQ(played->error, c.error);
        ASSERT_FALSE(states.values.isEmpty());
        EXPECT_FALSE(states.values.last());
        EXPECT_FALSE(audio->hasQueuedItems());
    }
}

TEST_F(AudioServiceTest, WhilePlayStartsTheNotPlayingReportsBeforeTheFirstPlayingOneAreHeldBack)
{
    player->reportOnStart = false;
    StateLog states(audio.get());
    auto played = start(audio->play(audioFile("a.mp3")));
    player->report(false); // loading
    player->report(true);
    player->report(false);
    EXPECT_EQ(states.values, (QList<bool>{true, true, false}));
    EXPECT_FALSE(played->done);
    player->finish();
    EXPECT_TRUE(played->done);
    EXPECT_DOUBLE_EQ(audio->volume(), 1.0);
}

TEST_F(AudioServiceTest, TheRingtoneLoopsAtSeventyPercentAndFilesQueuedAfterItKeepThatVolume)
{
    auto ring = start(audio->playAsset());
    ASSERT_EQ(player->starts.size(), 1u);
    EXPECT_TRUE(player->starts[0].loop);
    EXPECT_TRUE(player->starts[0].path.endsWith(QLatin1String("/ringtone.wav")));
    EXPECT_DOUBLE_EQ(player->volume, 0.7);
    EXPECT_FALSE(ring->done);
    start(audio->stop());
    EXPECT_TRUE(ring->done);
    start(audio->enqueue(audioFile("a.mp3")));
    ASSERT_EQ(player->starts.size(), 2u);
    EXPECT_FALSE(player->starts[1].loop);
    EXPECT_DOUBLE_EQ(player->starts[1].volume, 0.7);
}

TEST_F(AudioServiceTest, EveryPlayerFailureIsPublishedWithItsCauseAlsoWhenTheRaisedTextHidesIt)
{
    struct Case {
        const char* what;
        std::function<QCoro::Task<void>(AudioService&)> run;
        QString raised; // empty: nothing raised
    } cases[] = {
        {"ringtone", [](AudioService& a) { return a.playAsset(); }, QStringLiteral("no audio device")},
        {"queued file", [](AudioService& a) { return a.enqueue(audioFile("q.mp3")); }, QStringLiteral("no audio device")},
        {"whole file", [](AudioService& a) { return a.play(audioFile("w.mp3")); }, QStringLiteral("Audio file not playable all failed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        player->failStart = true;
        QStringList failures;
        auto conn = QObject::connect(audio.get(), &AudioService::playbackFailed, [&failures](const QString& why) { failures << why; });
        auto run = start(c.run(*audio));
        EXPECT_TRUE(run->done);
        EXPECT_EQ(run->error, c.raised);
        EXPECT_EQ(failures, QStringList{QStringLiteral("no audio device")});
        EXPECT_FALSE(audio->hasQueuedItems());
        QObject::disconnect(conn);
    }
    // A file the player is already playing and gives up on: nothing is raised to anyone.
    player->failStart = false;
    QStringList failures;
    QObject::connect(audio.get(), &AudioService::playbackFailed, [&failures](const QString& why) { failures << why; });
    auto ring = start(audio->playAsset());
    player->fail(QStringLiteral("output lost"));
    EXPECT_TRUE(ring->done);
    EXPECT_EQ(ring->error, QString());
    EXPECT_EQ(failures, QStringList{QStringLiteral("output lost")});
}

TEST_F(AudioServiceTest, AFileThatFailsWhilePlayingGivesWayToTheNext)
{
    auto waiting = start(audio->enqueue(audioFile("bad.mp3")));
    start(audio->enqueue(audioFile("good.mp3")));
    player->fail(QStringLiteral("cannot decode"));
    ASSERT_EQ(player->starts.size(), 2u);
    EXPECT_TRUE(player->starts[1].path.endsWith(QLatin1String("good.mp3")));
    player->finish();
    EXPECT_TRUE(waiting->done);
}
