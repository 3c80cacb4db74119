// The chat screen's voice action opens the call of the chat's role, as installed at start-up.
#include "core/chat/ChatEngine.h"
#include "core/store/ChatMetaManager.h"
#include "core/store/StorageService.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/chat/ChatUiFixture.h"
#include "ui/media/MediaFeature.h"
#include "ui/media/VoiceCallPage.h"

#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

// Opens the voice call from a real chat screen instead of building the page directly.
// MediaFeature::install() must run before the action, and the chat record must be stored before
// the screen loads it. The record carries the role whose name the call shows. Leaving must destroy
// the call and bring the chat screen back.
struct VoiceCallEntryTest : ChatUiFixture {
    void TearDown() override
    {
        // The side page is set on the class, not on one screen, so it would outlive this test if
        // it were not emptied here.
        ChatDetailPage::setSidePage(QStringLiteral("voice"), {});
        ChatUiFixture::TearDown();
    }
};

TEST_F(VoiceCallEntryTest, TheVoiceActionOpensTheCallWithTheChatsRoleAndLeavingEndsIt)
{
    MediaFeature::install();
    Json record{{"id", "chat-voice"},
                      {"title", "T"},
                      {"api", {{"apiBaseUrl", "http://127.0.0.1:9/v1"}, {"speechModel", "tts-1"}, {"asrModel", "whisper-1"}}},
                      {"role", {{"name", "Aria"}, {"id", "r1"}, {"language_params", "voice=a"}}},
                      {"messages", Json::array()}};
    ChatMetaManager::instance().addChatRecord(record);
    auto* screen = show(new ChatDetailPage(StorageService().getChatRecord(QStringLiteral("chat-voice"))));
    ASSERT_TRUE(waitUntil([&] { return screen->engine()->servicesReady(); }));
    screen->runAction(QStringLiteral("voice"));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<VoiceCallPage*>(nav->currentPage()) != nullptr; }));
    QPointer<VoiceCallPage> call = qobject_cast<VoiceCallPage*>(nav->currentPage());
    EXPECT_EQ(call->findChild<QLabel*>(QStringLiteral("voiceCallName"))->text(), QStringLiteral("Aria"));
    EXPECT_EQ(call->engine()->state(), CallState::waiting);
    EXPECT_TRUE(call->answerButton()->isVisibleTo(call));
    Navigator::leave(call);
    ASSERT_TRUE(waitUntil([&] {
        // Deferred deletions are delivered by hand, because plain event processing may leave a
        // deleteLater() pending and the guarded pointer would then stay set.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return call.isNull();
    }));
    EXPECT_EQ(nav->currentPage(), screen);
}
