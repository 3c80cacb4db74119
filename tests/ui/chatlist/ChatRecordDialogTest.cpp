/*
 * Drives the new-chat dialog through its own widgets and checks the outcome in three places: the
 * record given to the callback, the stored copy and what the page shows. DialogFixture::open()
 * starts the chat list, opens the dialog and waits until its model is loaded. Records passed to
 * the callback collect in handed, which the tests read after a click on Save. The choices made
 * before that click decide the record, so the order of clicks in a test matters.
 */
#include "ChatListFixture.h"

#include "core/chat/ChatRecord.h"
#include "ui/chatlist/ChatRecordDialog.h"
#include "ui/widgets/ChoiceChip.h"
#include "ui/widgets/EnhancedSlider.h"
#include <QDialog>
#include "ui/widgets/SwitchTile.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {
struct DialogFixture : ChatListFixture {
    std::vector<Json> handed;
    // The wait keeps the tests from touching the widgets before the model is loaded. ASSERT cannot
    // be used in a function that returns a value, so after a failed wait d is still returned and
    // may be null.
    ChatRecordDialog* open(std::optional<QString> preselected = std::nullopt)
    {
        start();
        auto t = ChatRecordDialog::open(page(), [this](const Json& r) { handed.push_back(r); }, preselected);
        Q_UNUSED(t);
        auto* d = top<ChatRecordDialog>();
        EXPECT_TRUE(waitUntil([d] { return d && d->model().loaded(); }));
        return d;
    }
};
} // namespace

TEST_F(DialogFixture, PreselectedRoleSavesAChatWithItsGreeting)
{
    auto* d = open(QStringLiteral("r1"));
    ASSERT_EQ(d->roleChips().size(), 3);
    EXPECT_TRUE(d->roleChips()[0]->isChecked()) << "the preselected role is marked";
    EXPECT_TRUE(d->rolePlayTile()->isVisibleTo(d));
    EXPECT_TRUE(d->rolePlayTile()->isChecked());
    d->saveButton()->click();
    ASSERT_EQ(handed.size(), 1u);
    const QString id = jsonString(handed[0], "id");
    // Read back by id, so the checks below see what was stored and not the record the callback
    // got.
    const Json stored = StorageService().getChatRecord(id);
    EXPECT_EQ(stored["title"], "Alice");
    ASSERT_EQ(stored["messages"].size(), 1u);
    EXPECT_EQ(stored["messages"][0]["content"], "Hi User, I am Alice.");
    EXPECT_EQ(stored["messages"][0]["role"], "assistant");
    EXPECT_TRUE(waitUntil([this] { return top<ChatRecordDialog>() == nullptr; }));
    EXPECT_EQ(shown(), QStringList{id});
}

TEST_F(DialogFixture, RoleSelectionDrivesTheSwitchesAndTheRatio)
{
    auto* d = open();
    EXPECT_FALSE(d->rolePlayTile()->isVisibleTo(d)) << "no role: no role play switch";
    // Two chosen roles make a group: the ratio slider gives way to the group info until the second
    // role is taken back.
    d->roleChips()[1]->click();
    d->roleChips()[2]->click();
    EXPECT_FALSE(d->ratioSlider()->isVisibleTo(d));
    EXPECT_TRUE(d->groupInfo()->isVisibleTo(d));
    d->roleChips()[2]->click(); // back to one role
    EXPECT_TRUE(d->ratioSlider()->isVisibleTo(d));
    EXPECT_EQ(d->ratioSlider()->value(), 100.0) << "the ratio stays until changed";
    EXPECT_EQ(d->ratioCaption()->text(), "Chat occupies all screen space");
    d->ratioSlider()->minusButton()->click();
    EXPECT_EQ(d->ratioCaption()->text(), "Chat occupies 99% of the screen space");
    d->rolePlayTile()->toggleByUser();
    EXPECT_TRUE(d->newTopicTile()->isChecked()) << "role play off shows the new-topic button";
    // Three blanks must reach the record as they were typed, untrimmed.
    d->promptField()->setText("   ");
    d->saveButton()->click();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0]["system_prompt"], "   ");
    // Compared as text, since 99 and 99.0 are equal as JSON numbers but are written differently.
    EXPECT_EQ(dumpJson(handed[0]["chat_display_ratio"]), "99.0");
    EXPECT_EQ(handed[0]["allow_new_topic"], true);
    EXPECT_EQ(handed[0]["role"]["id"], "r2");
}

TEST_F(DialogFixture, WithoutApiConfigurationSaveStopsAndSaysWhy)
{
    // Emptied before the dialog opens, so that it loads without a configuration.
    StorageService().saveApiConfigs(Json::array());
    auto* d = open();
    d->saveButton()->click();
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(top<ChatRecordDialog>(), d) << "the dialog stays with its choices";
    EXPECT_EQ(ToastUtils::currentText(), "Please add API configuration first");
    EXPECT_TRUE(StorageService().getChatConfigs().empty());
}

// The close button leaves at once when nothing was changed and asks "Discard changes?" once a
// choice was changed; a discarded dialog hands nothing over.
TEST_F(DialogFixture, TheCloseButtonLeavesAndAsksOnlyAboutAChange)
{
    auto* d = open();
    auto* close = d->findChild<QToolButton*>(QStringLiteral("newChatClose"));
    ASSERT_TRUE(close);
    close->click();
    EXPECT_TRUE(waitUntil([this] { return top<ChatRecordDialog>() == nullptr; })) << "the close button left nothing";
    EXPECT_EQ(nav()->topDialog(), nullptr);

    // The first dialog is gone, so the dialog and its close button are both looked up anew.
    d = open();
    d->roleChips()[0]->click();
    close = d->findChild<QToolButton*>(QStringLiteral("newChatClose"));
    close->click();
    ASSERT_TRUE(waitUntil([this] { return nav()->topDialog() != nullptr; })) << "a changed choice dropped without a word";
    EXPECT_EQ(nav()->topDialog()->objectName(), "discardChanges");
    nav()->topDialog()->press("Discard");
    EXPECT_TRUE(waitUntil([this] { return top<ChatRecordDialog>() == nullptr; }));
    EXPECT_TRUE(handed.empty());
}
