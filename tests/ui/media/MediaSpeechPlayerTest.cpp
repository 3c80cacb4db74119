/*
 * Plays a short tone, and in one test plain junk, through a MediaSpeechPlayer, and checks both its
 * own reports and the number of streams the sound server lists. A play is a coroutine that begins
 * when it is called, so a test first waits for playing() and then hands the task to runTask, which
 * waits for its end under a time limit. The task is held apart from the player, so it can still be
 * waited for after a stop or after the player is gone.
 */
#include "MediaUiSupport.h"
#include "support/TaskRunner.h"
#include "ui/media/multimedia/MediaSpeechPlayer.h"

#include <QElapsedTimer>

using MediaSpeechPlayerTest = MediaTest;

// The fixture is a 0.6 s tone: a play that returned before most of it was heard did not wait
// for the end.
TEST_F(MediaSpeechPlayerTest, PlayEndsWhenTheSoundServerHasPlayedItAll)
{
    // Zero also rules out the -1 that stands for a failed pactl; the later check for exactly one
    // stream needs a server nobody else plays on.
    ASSERT_EQ(soundServerStreams(), 0) << "the test needs its own sound server (with-pulse.sh)";
    MediaSpeechPlayer player;
    QList<bool> playing;
    QObject::connect(&player, &SpeechPlayer::playingChanged, &player, [&](bool on) { playing << on; });
    int streamsWhilePlaying = -1;
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<void> task = player.play(fixtureBytes("tone.mp3"));
    ASSERT_TRUE(waitUntil([&] { return player.playing(); }, 5000)) << player.lastError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return (streamsWhilePlaying = soundServerStreams()) == 1; }, 3000))
        << "playing reaches the sound server as one stream";
    runTask(std::move(task), 10000);
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_FALSE(player.playing());
    EXPECT_TRUE(player.lastError().isEmpty()) << player.lastError().toStdString();
    ASSERT_GE(playing.size(), 2);
    EXPECT_TRUE(playing.first());
    EXPECT_FALSE(playing.last());
}

TEST_F(MediaSpeechPlayerTest, StopEndsAPlayAtOnceAndTheNextOnePlaysWhole)
{
    MediaSpeechPlayer player;
    QCoro::Task<void> first = player.play(fixtureBytes("tone.mp3"));
    ASSERT_TRUE(waitUntil([&] { return player.playing(); }, 5000)) << player.lastError().toStdString();
    QElapsedTimer clock;
    clock.start();
    player.stop();
    runTask(std::move(first), 2000);
    // The tone lasts 600 ms, so a stop that let it play out would overrun this bound.
    EXPECT_LT(clock.elapsed(), 400) << "a stopped play does not wait for the end of the sound";
    EXPECT_FALSE(player.playing());

    clock.restart();
    QCoro::Task<void> second = player.play(fixtureBytes("tone.mp3"));
    ASSERT_TRUE(waitUntil([&] { return player.playing(); }, 5000));
    runTask(std::move(second), 10000);
    EXPECT_GE(clock.elapsed(), 400);
}

TEST_F(MediaSpeechPlayerTest, BytesThatAreNoSoundEndThePlayWithAnError)
{
    MediaSpeechPlayer player;
    QByteArray junk(4096, '\0');
    // A fixed pattern (0, 138, 25, 163, ...), so each run feeds the same bytes.
    for (int i = 0; i < junk.size(); ++i) junk[i] = char((i * 7919) % 251);
    QList<bool> playing;
    QObject::connect(&player, &SpeechPlayer::playingChanged, &player, [&](bool on) { playing << on; });
    runTask(player.play(junk), 10000);
    waitUntil([] { return false; }, 500); // a late state change of the player must not turn it back on
    EXPECT_FALSE(player.playing());
    // The player may never have turned on; if it did, its last report must be off.
    EXPECT_TRUE(playing.isEmpty() || !playing.last());
    EXPECT_FALSE(player.lastError().isEmpty());
}

TEST_F(MediaSpeechPlayerTest, APlayerGoneMidPlayLetsItsCallerGo)
{
    auto player = std::make_unique<MediaSpeechPlayer>();
    QCoro::Task<void> task = player->play(fixtureBytes("tone.mp3"));
    ASSERT_TRUE(waitUntil([&] { return player->playing(); }, 5000));
    player.reset();
    runTask(std::move(task), 2000); // would time out if the caller were left waiting
    EXPECT_TRUE(waitUntil([] { return soundServerStreams() == 0; }, 3000)) << "the stream ends with its player";
}
