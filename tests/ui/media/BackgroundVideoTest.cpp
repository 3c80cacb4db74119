/*
 * Drives a BackgroundVideo in a shown window through its sources (a local file, a missing one, a
 * junk file, a web address) and checks its state, its player and the pixels it paints. Most tests
 * set the look first, then the source, and read the state at once where the result is due inside
 * the call, or poll with waitUntil where the player has to report back. Picture checks compare one
 * grabbed pixel with a known colour, so they judge what the user sees and not merely the state.
 */
#include "MediaUiSupport.h"
#include "core/media/VideoCacheService.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"
#include "ui/media/multimedia/BackgroundVideo.h"
#include "ui/shell/AppTheme.h"

#include <QMediaPlayer>

namespace {
const QColor kFallback(200, 30, 160);

// The window owns the video through Qt parenting, so the raw pointer is valid as long as the Shown
// lives, and leaving a scope destroys the view with its player.
struct Shown {
    QWidget window;
    BackgroundVideo* video = new BackgroundVideo(&window);
    Shown()
    {
        window.resize(200, 300);
        video->setGeometry(0, 0, 200, 300);
        window.show();
    }
    // grab() returns device pixels, so (100, 150) is the middle of the 200 x 300 view at a pixel
    // ratio of 1.
    QColor centre() { return video->grab().toImage().pixelColor(100, 150); }
};
}

using BackgroundVideoTest = MediaTest;

TEST_F(BackgroundVideoTest, ALocalVideoShowsTheFallbackUntilItPlaysMutedAndLooping)
{
    Shown s;
    s.video->setFallbackImage(storedPicture("role.png", kFallback));
    s.video->setSource(storedCopy("standing.mp4", "video_1.mp4"));
    // Read before the event loop runs again, so the player has had no chance to report progress.
    EXPECT_EQ(s.video->state(), BackgroundVideo::State::notReady);
    EXPECT_TRUE(near(s.centre(), kFallback)) << "the fallback shows while the video is prepared";

    ASSERT_TRUE(waitUntil([&] { return s.video->showsVideo(); }, 8000)) << s.video->failureText().toStdString();
    EXPECT_FALSE(near(s.centre(), kFallback)) << "the video covers the fallback once it plays";
    QMediaPlayer* player = s.video->player();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->audioOutput(), nullptr) << "muted: no sound reaches the sound server";
    EXPECT_EQ(soundServerStreams(), 0);

    // The clip lasts a second: still playing after two of them means it went round.
    qint64 last = 0;
    int wraps = 0;
    QObject::connect(player, &QMediaPlayer::positionChanged, player, [&](qint64 pos) {
        // Positions are in milliseconds. 950 followed by 40 counts as a round; 950, 400, 40 does
        // not, because last is 400 by then. The initial last of 0 keeps the first report from
        // counting.
        if (last > 600 && pos < 300) ++wraps; // back from the end of the clip to its start
        last = pos;
    });
    ASSERT_TRUE(waitUntil([&] { return wraps >= 2; }, 8000)) << "wraps " << wraps;
    // Each round ends stopped at the end of the clip until the restart is taken from the event
    // loop, and a loaded machine can reach that end again at once: the player is caught
    // playing, not at one chosen moment.
    EXPECT_TRUE(waitUntil([&] { return player->playbackState() == QMediaPlayer::PlayingState; }, 3000))
        << "stopped after going round";
    EXPECT_EQ(s.video->state(), BackgroundVideo::State::ready);
}

TEST_F(BackgroundVideoTest, PauseAndStopActOnlyOnAReadyVideo)
{
    Shown s;
    s.video->setSource(storedCopy("standing.mp4", "video_2.mp4"));
    // The player exists as soon as the source is set, before the state is ready, so the two calls
    // below do meet a player.
    ASSERT_TRUE(s.video->player());
    s.video->pause();
    s.video->stop();
    ASSERT_TRUE(waitUntil([&] { return s.video->state() == BackgroundVideo::State::ready; }, 8000));
    EXPECT_TRUE(waitUntil([&] { return s.video->player()->playbackState() == QMediaPlayer::PlayingState; }))
        << "calls made while it was prepared are dropped; it starts by itself";

    // Playback must have moved away from the start, or the position of 0 awaited below would prove
    // no rewind.
    ASSERT_TRUE(waitUntil([&] { return s.video->player()->position() > 200; }, 5000));
    s.video->stop();
    // stop() shows as paused at position 0, not as StoppedState. The pause is visible at once,
    // while the seek back is waited for.
    EXPECT_EQ(s.video->player()->playbackState(), QMediaPlayer::PausedState);
    EXPECT_TRUE(waitUntil([&] { return s.video->player()->position() == 0; }, 3000)) << s.video->player()->position();
    s.video->play();
    EXPECT_EQ(s.video->player()->playbackState(), QMediaPlayer::PlayingState);
    s.video->pause();
    EXPECT_EQ(s.video->player()->playbackState(), QMediaPlayer::PausedState);
    EXPECT_EQ(s.video->state(), BackgroundVideo::State::ready);
}

TEST_F(BackgroundVideoTest, AMissingVideoFailsIntoTheFallbackOrTheErrorView)
{
    {
        Shown s;
        s.video->setFallbackImage(storedPicture("role.png", kFallback));
        s.video->setSource("rel://video_gone.mp4");
        EXPECT_EQ(s.video->state(), BackgroundVideo::State::failed);
        EXPECT_TRUE(s.video->failureText().contains(PathUtils::documentsPath() + "/video_gone.mp4")) << s.video->failureText().toStdString();
        EXPECT_EQ(s.video->player(), nullptr);
        EXPECT_TRUE(near(s.centre(), kFallback));
    }
    {
        Shown s;
        s.video->setErrorView({"broken_image", "error", "errorContainer"});
        // Both views are set and no fallback image is, so the colour checked below shows that a
        // failure picks the error view over the placeholder.
        s.video->setPlaceholder({"image", "outline", "surfaceContainerHighest"});
        s.video->setSource("/no/such/clip.mp4");
        EXPECT_EQ(s.video->state(), BackgroundVideo::State::failed);
        // Sampled off the icon in the middle: the error view's fill.
        EXPECT_TRUE(near(s.video->grab().toImage().pixelColor(5, 5), AppTheme::color(AppTheme::scheme().errorContainer)));
    }
}

TEST_F(BackgroundVideoTest, AFileThatIsNoVideoFails)
{
    Shown s;
    QFile f(PathUtils::documentsPath() + "/video_junk.mp4");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file exists, so the lookup succeeds and the failure comes later, from trying to play it;
    // hence the wait instead of an immediate check.
    f.write(QByteArray(5000, 'j'));
    f.close();
    s.video->setFallbackImage(storedPicture("role.png", kFallback));
    s.video->setSource("rel://video_junk.mp4");
    ASSERT_TRUE(waitUntil([&] { return s.video->state() == BackgroundVideo::State::failed; }, 8000));
    EXPECT_TRUE(near(s.centre(), kFallback));
}

TEST_F(BackgroundVideoTest, APreparationOfAReplacedSourceChangesNothing)
{
    Shown s;
    QList<BackgroundVideo::State> states;
    // Connected before the first setSource, so a ready state that came and went would still be in
    // the list.
    QObject::connect(s.video, &BackgroundVideo::stateChanged, s.video, [&](BackgroundVideo::State st) { states << st; });
    // A playable file replaced at once by a missing one: the first one's player, released,
    // never marks the view ready.
    s.video->setSource(storedCopy("standing.mp4", "video_3.mp4"));
    s.video->setSource("rel://video_missing.mp4");
    EXPECT_EQ(s.video->state(), BackgroundVideo::State::failed);
    // The condition is never true, so this spends the whole timeout, giving late reports from the
    // released player time to arrive.
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(s.video->state(), BackgroundVideo::State::failed);
    EXPECT_FALSE(states.contains(BackgroundVideo::State::ready)) << "the released player never made the view ready";

    // And a playable one replaced by none: released, not ready, and it stays so.
    s.video->setSource(storedCopy("standing.mp4", "video_4.mp4"));
    // An empty source ends in notReady, not failed: nothing was asked for, so nothing went wrong.
    s.video->setSource(QString());
    EXPECT_EQ(s.video->player(), nullptr);
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(s.video->state(), BackgroundVideo::State::notReady);
    EXPECT_FALSE(s.video->showsVideo());
}

TEST_F(BackgroundVideoTest, AWebVideoStreamsOnceAndPlaysFromTheCacheAfterwards)
{
    FakeHttpServer server;
    FakeResponse clip;
    clip.contentType = "video/mp4";
    clip.body = fixtureBytes("standing.mp4").toStdString();
    server.reply("GET", "/roles/standing.mp4", clip);
    const QString url = server.url("/roles/standing.mp4");
    {
        // The scope ends the first view before the requests are counted, so its streaming cannot
        // add to the number compared at the end.
        Shown first;
        first.video->setSource(url);
        EXPECT_EQ(first.video->playedUrl(), url) << "not cached yet: the address streams";
        // Streaming and caching are waited for separately, since the picture may appear before the
        // cached copy is complete, and the second view needs that copy.
        ASSERT_TRUE(waitUntil([&] { return VideoCacheService::isCached(url); }, 8000)) << "and the cache downloads it";
        ASSERT_TRUE(waitUntil([&] { return first.video->showsVideo(); }, 8000)) << first.video->failureText().toStdString();
    }
    const size_t requests = server.requestCount();
    Shown second;
    second.video->setSource(url);
    EXPECT_EQ(second.video->playedUrl(), QUrl::fromLocalFile(VideoCacheService::cacheFilePath(url)).toString());
    ASSERT_TRUE(waitUntil([&] { return second.video->showsVideo(); }, 8000));
    EXPECT_EQ(server.requestCount(), requests) << "the cached copy plays without asking the server";
}
