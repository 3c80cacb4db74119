#include "MediaUiSupport.h"
#include "core/chat/ChatEngine.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/StorageService.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatUiFixture.h"
#include "ui/media/multimedia/BackgroundVideo.h"

#include <QCoro/QCoroTimer>
#include <QMediaPlayer>

namespace {
// Speech that "plays" until it is stopped.
struct HeldSpeech : ChatSpeech {
    // Shared with the running speak(), which keeps its own reference to the flag.
    std::shared_ptr<bool> playing = std::make_shared<bool>(false);
    QCoro::Task<void> speak(QString, ApiConfig, Json, QString) override
    {
        *playing = true;
        auto flag = playing;
        // Looks at the flag every 10 ms, so stop() takes effect at the next look. The 1000 rounds
        // end a speech that is never stopped after about 10 s, so it cannot hang the tests.
        for (int i = 0; i < 1000 && *flag; ++i) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }
    QCoro::Task<void> stop() override
    {
        *playing = false;
        co_return;
    }
};

struct ChatVideos : ChatUiFixture {
    void SetUp() override
    {
        // The backend has to be chosen before Qt Multimedia is loaded, so this comes ahead of the
        // rest of the setup.
        MediaFeature::chooseBackend();
        ChatUiFixture::SetUp();
        MediaFeature::install();
    }
    void TearDown() override
    {
        // The factory is static and would outlast this test; an empty one keeps the next fixture's
        // pages from using it.
        ChatDetailPage::setVideoFactory({});
        ChatUiFixture::TearDown();
    }
    // Stores a chat with the given role, opens its page and returns once the engine's services are
    // ready. The pause after a step is set to zero, so the tests do not wait it out.
    ChatDetailPage* open(Json role, ChatEngineServices services = {})
    {
        Json r{{"id", "chat-video"}, {"title", "T"}, {"role", role}, {"mask", {{"name", "Sam"}}}, {"messages", Json::array()}};
        ChatMetaManager::instance().addChatRecord(r);
        services.afterStepPauseMs = 0;
        auto* page = new ChatDetailPage(StorageService().getChatRecord("chat-video"), services);
        show(page);
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a pointer.
        EXPECT_TRUE(waitUntil([&] { return page->engine()->servicesReady(); }));
        return page;
    }
    // Finds a view by part of its source, so "standing" matches the stored video_standing.mp4.
    // Gives null when no view has such a source, which the callers assert against.
    static BackgroundVideo* video(ChatDetailPage* page, const char* fixtureName)
    {
        for (BackgroundVideo* v : page->findChildren<BackgroundVideo*>())
            if (v->source().contains(fixtureName)) return v;
        return nullptr;
    }
};
}

TEST_F(ChatVideos, TheStandingVideoLoopsBehindTheChatAndTheTalkingOneTakesOverWhileTheRoleSpeaks)
{
    auto speech = std::make_shared<HeldSpeech>();
    ChatEngineServices s;
    s.speech = speech;
    ChatDetailPage* page = open({{"name", "Aria"},
                                 {"background", ss(storedPicture("role.png", QColor(200, 30, 160)))},
                                 {"idle_video", ss(storedCopy("standing.mp4", "video_standing.mp4"))},
                                 {"talking_video", ss(storedCopy("talking.mp4", "video_talking.mp4"))}},
                                s);
    BackgroundVideo* standing = video(page, "standing");
    BackgroundVideo* talking = video(page, "talking");
    // Both views exist from the start; speaking switches between them and does not create the
    // second one.
    ASSERT_TRUE(standing && talking);
    EXPECT_EQ(standing->geometry(), page->rect()) << "the video covers the whole screen";
    EXPECT_TRUE(standing->isVisible());
    EXPECT_FALSE(talking->isVisible());
    ASSERT_TRUE(waitUntil([&] { return standing->showsVideo(); }, 8000)) << standing->failureText().toStdString();
    EXPECT_EQ(standing->player()->playbackState(), QMediaPlayer::PlayingState);
    const int before = standing->framesShown();
    ASSERT_TRUE(waitUntil([&] { return standing->framesShown() > before + 15; }, 8000)) << "past the clip's 10 frames: looping";
    // Play calls on a view that is not ready are dropped, so speaking before this point would not
    // test the switch itself.
    ASSERT_TRUE(waitUntil([&] { return talking->state() == BackgroundVideo::State::ready; }, 8000));

    // The task is kept and finished further down, because speaking lasts as long as the held
    // speech does.
    auto spoken = page->speak(Json{{"role", "assistant"}, {"content", "\"Hello\""}, {"timestamp", "2025-01-01 08:00:00"}});
    ASSERT_TRUE(waitUntil([&] { return *speech->playing; }));
    EXPECT_TRUE(talking->isVisible());
    EXPECT_FALSE(standing->isVisible());
    EXPECT_EQ(talking->player()->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_EQ(standing->player()->playbackState(), QMediaPlayer::PausedState);
    ASSERT_TRUE(waitUntil([&] { return talking->showsVideo(); }, 5000));

    // The speech has to be released before the page's task is run to its end; the other way round
    // would wait for the 10 s limit of the held speech.
    runTask(speech->stop());
    runTask(std::move(spoken));
    EXPECT_TRUE(standing->isVisible());
    EXPECT_EQ(standing->player()->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_EQ(talking->player()->playbackState(), QMediaPlayer::PausedState);
    EXPECT_TRUE(waitUntil([&] { return talking->player()->position() == 0; }, 3000)) << "the talking video is back at its start";
}

TEST_F(ChatVideos, AMissingVideoShowsTheRolePicture)
{
    ChatDetailPage* page = open({{"name", "Aria"},
                                 {"background", ss(storedPicture("role.png", QColor(200, 30, 160)))},
                                 {"idle_video", "rel://video_gone.mp4"}});
    // The view is created although its file is missing, and it is the view itself that paints the
    // role's picture.
    BackgroundVideo* standing = video(page, "video_gone");
    ASSERT_TRUE(standing);
    EXPECT_EQ(standing->state(), BackgroundVideo::State::failed);
    EXPECT_TRUE(near(standing->grab().toImage().pixelColor(standing->width() / 2, standing->height() / 2), QColor(200, 30, 160)));
}

TEST_F(ChatVideos, TheActiveEventsPictureStaysAboveTheVideo)
{
    const QString eventPicture = storedPicture("event.png", QColor(20, 190, 60));
    // The book holds the event's picture, while the chat record below refers to the book by id and
    // marks e1 as unlocked and active. Both must be stored before the page is built.
    Json book{{"id", "b1"}, {"name", "Book"}, {"events", Json::array({Json{{"id", "e1"}, {"number", 1}, {"title", "Storm"},
                                                                      {"backgroundImage", ss(eventPicture)}}})}};
    StorageService().saveEventBook(book);
    Json r{{"id", "chat-event"}, {"title", "T"}, {"mask", {{"name", "Sam"}}}, {"messages", Json::array()},
           {"role", {{"name", "Aria"}, {"idle_video", ss(storedCopy("standing.mp4", "video_standing.mp4"))}}},
           {"eventData", {{"enabled", true}, {"eventBookId", ss(jsonString(book, "id"))},
                          {"eventBooks", {{ss(jsonString(book, "id")), {{"events", {{"e1", {{"is_unlocked", true}, {"is_active", true}}}}}}}}}}}};
    ChatMetaManager::instance().addChatRecord(r);
    ChatEngineServices s;
    s.afterStepPauseMs = 0;
    auto* page = show(new ChatDetailPage(StorageService().getChatRecord("chat-event"), s));
    BackgroundVideo* standing = video(page, "standing");
    ASSERT_TRUE(standing);
    // The picture has to cover a video that is really showing; checked earlier, the middle of the
    // page could match with no video frame beneath it.
    ASSERT_TRUE(waitUntil([&] { return standing->showsVideo(); }, 8000));
    ASSERT_TRUE(waitUntil([&] { return page->backgroundLayers().contains("event picture"); }, 3000));
    const QPoint middle(page->width() / 2, page->height() / 2);
    // The whole page is grabbed here, not the video view, because the question is which layer ends
    // up on top.
    EXPECT_TRUE(waitUntil([&] { return near(page->grab().toImage().pixelColor(middle), QColor(20, 190, 60)); }, 3000))
        << "the event's picture covers the role's video";
}
