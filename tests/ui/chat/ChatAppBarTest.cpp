/*
 * The tests put a ChatAppBar on a bare host widget and drive it through its pinned buttons, its
 * more button and the menu that opens from there. The bar reports through two callbacks, which the
 * fixture records in separate lists, so a test can tell a chosen action from a toggled pin.
 * Results from the menu may arrive after the click, so the tests wait for them before comparing.
 */
#include "ChatUiFixture.h"
#include "ui/chat/ChatAppBar.h"
#include "ui/shell/AppTheme.h"

#include <QPushButton>
#include <QToolButton>

namespace {
struct AppBarTest : ChatUiFixture {
    // Both lists collect over the whole test and are shared by every bar it creates; nothing
    // empties them in between.
    QStringList actions, pins;
    ChatAppBar* bar(const QStringList& pinned, const Json& record = Json::object(), bool showTopIcons = true)
    {
        auto* host = new QWidget;
        auto* b = new ChatAppBar(host);
        // The host has no layout, so the bar gets a fixed size here, which the positions checked
        // later depend on.
        b->setGeometry(0, 0, 420, ChatAppBar::kHeight);
        b->onAction = [this](const QString& id) { actions << id; };
        b->onTogglePin = [this](const QString& id) { pins << id; };
        b->setState(pinned, ChatActions::Context::fromChatRecord(record, false), showTopIcons);
        show(host);
        return b;
    }
    // Gives null if no dialog has appeared by the end of the wait, so callers assert on the result
    // before using it.
    PopupDialog* openMenu(ChatAppBar* b)
    {
        b->moreButton()->click();
        waitUntil([&] { return dialog() != nullptr; });
        return dialog();
    }
};
}

TEST_F(AppBarTest, PinnedRowInItsOwnOrder)
{
    ChatAppBar* b = bar(ChatActions::defaultPins());
    EXPECT_EQ(b->pinnedButtonIds(), (QStringList{"feedback", "search", "prompts", "eventbook", "share", "management"}));
    EXPECT_EQ(b->pinnedButton("search")->toolTip(), "Search message");
    EXPECT_EQ(b->pinnedButton("feedback")->toolTip(), "Feedback");
    b->pinnedButton("eventbook")->click();
    EXPECT_EQ(actions, QStringList{"eventbook"});
    // The row ends at the more button.
    EXPECT_LE(b->pinnedButton("management")->mapTo(b, QPoint(40, 0)).x(), b->moreButton()->x());

    // Hidden top icons leave only the more menu.
    ChatAppBar* hidden = bar(ChatActions::defaultPins(), Json::object(), false);
    EXPECT_TRUE(hidden->pinnedButtonIds().isEmpty());
    PopupDialog* menu = openMenu(hidden);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->buttonLabels().contains("Show Top Icons"));
    ASSERT_TRUE(menu->press("Search"));
    // The count is 2 because the "eventbook" click on the first bar is already in the list.
    ASSERT_TRUE(waitUntil([&] { return actions.size() == 2; }));
    EXPECT_EQ(actions.last(), "search");
}

TEST_F(AppBarTest, MenuOffersWhatTheChatHasAndStarsOnlyPin)
{
    // agentMode is a string and language_params an object here, while the last test passes a
    // boolean and a string. The menu has to cope with both forms.
    const Json record = {{"long_term_memory_enabled", true},
                         {"api", {{"speechModel", "tts"}, {"agentMode", "1"}}},
                         {"role", {{"language_params", {{"v", 1}}}}}};
    ChatAppBar* b = bar({"memory", "debug"}, record);
    EXPECT_EQ(b->pinnedButtonIds(), (QStringList{"memory", "debug"}));
    PopupDialog* menu = openMenu(b);
    ASSERT_NE(menu, nullptr);
    const QStringList labels = menu->buttonLabels();
    for (const char* title : {"Hide Top Icons", "Chat Management", "Memory Management", "Auto Speech", "Tool Test"})
        EXPECT_TRUE(labels.contains(title)) << title;
    EXPECT_FALSE(labels.contains("Voice Call")); // a speech model but no recognition model
    // A star is named "pin:" plus the action's id, and its "pinned" property mirrors the list
    // given to setState: memory is in it, search is not.
    auto* star = menu->card()->findChild<QPushButton*>("pin:memory");
    ASSERT_NE(star, nullptr);
    EXPECT_TRUE(star->property("pinned").toBool());
    EXPECT_FALSE(menu->card()->findChild<QPushButton*>("pin:search")->property("pinned").toBool());
    star->click();
    ASSERT_TRUE(waitUntil([&] { return !pins.isEmpty(); }));
    EXPECT_EQ(pins, QStringList{"memory"});
    EXPECT_TRUE(actions.isEmpty()); // the star did not open the page
    EXPECT_EQ(dialog(), nullptr);   // and it closed the menu

    // The star closed the first menu, so a new one is opened and the old pointer replaced.
    menu = openMenu(b);
    ASSERT_TRUE(menu->press("Hide Top Icons"));
    ASSERT_TRUE(waitUntil([&] { return !actions.isEmpty(); }));
    EXPECT_EQ(actions, QStringList{"toggle_icons"});
}

TEST_F(AppBarTest, MenuTitlesAreDrawnWhole)
{
    // Under the app's own style sheet, which makes buttons bold.
    AppTheme::apply(0xFFD4AF37);
    // The style sheet belongs to the application and would carry over into later tests. Clearing
    // it in a destructor also covers the early return of a failed ASSERT.
    struct Unstyle {
        ~Unstyle() { qApp->setStyleSheet(QString()); }
    } unstyle;
    // Unlike the record above, this one also has an asrModel, so the voice call is on offer and
    // the menu is at its fullest.
    const Json record = {{"long_term_memory_enabled", true},
                         {"api", {{"speechModel", "tts"}, {"asrModel", "asr"}, {"agentMode", true}}},
                         {"role", {{"language_params", "voice=a"}}}};
    ChatAppBar* b = bar(ChatActions::defaultPins(), record);
    PopupDialog* menu = openMenu(b);
    ASSERT_NE(menu, nullptr);
    QCoreApplication::processEvents();
    // Without this count the loop would pass even if no entry were found.
    int checked = 0;
    for (auto* entry : menu->card()->findChildren<QPushButton*>("entry")) {
        const QFontMetrics fm(entry->font());
        EXPECT_EQ(entry->font().pixelSize(), 14);
        // The accessible name holds the plain title. Widths are measured from it because a doubled
        // "&" is drawn as one character. A title 100 px wide needs an entry of at least 100 + 16 +
        // 20 + 6 = 142 px.
        const QString title = entry->accessibleName();
        // "&" is doubled so that it is drawn, not taken as a shortcut marker.
        EXPECT_EQ(entry->text(), QString(title).replace("&", "&&"));
        // Padding, icon and gap beside the title; the entry is wide enough for all of it.
        EXPECT_GE(entry->width(), fm.horizontalAdvance(title) + 16 + 20 + 6) << title.toStdString();
        // An entry can be wide enough and still stick out, so its right edge is also checked
        // against the card.
        EXPECT_LE(entry->mapTo(menu->card(), QPoint(entry->width(), 0)).x(), menu->card()->width()) << title.toStdString();
        ++checked;
    }
    EXPECT_EQ(checked, 1 + 13); // the switch and every action of this chat
    EXPECT_GE(menu->card()->width(), 200);
    EXPECT_LE(menu->card()->width(), 280);
}
