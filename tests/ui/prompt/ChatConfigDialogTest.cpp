/*
 * Drives the chat settings dialog through its fields and checks what reaches StorageService. Three
 * tests open it through the Settings entry, so stored values fill it and a submit goes to
 * saveChatSettings(); the last opens it directly with a lambda that records whether the save
 * callback ran. After opening, the dialog is fetched from the navigation stack as the current
 * page, so settle() has to run first.
 */
#include "PromptPageFixture.h"

#include "core/store/MessageManager.h"
#include "core/store/StorageService.h"
#include "ui/prompt/ChatConfigDialog.h"
#include "ui/settings/SettingsGeneralSections.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include "support/UiTestHelpers.h"

namespace {
struct Fixture : PageWindow {
    QWidget* host = nullptr;
    Fixture() { host = open(new QWidget); }
    // Null whenever the current page is of another type, so the same call shows that the dialog
    // opened and, later, that it closed.
    ChatConfigDialog* dialog() const { return qobject_cast<ChatConfigDialog*>(nav->currentPage()); }
    // Opens the dialog as the Settings tab does: stored values in, stored values out.
    void openFromSettings()
    {
        SettingsGeneralSections::chatConfigDialog()(host, SettingsGeneralSections::readChatSettings(),
                                                     [](SettingsGeneralSections::ChatSettings s) { SettingsGeneralSections::saveChatSettings(s); });
        settle();
    }
};
}

TEST(ChatConfigDialog, DefaultsWithNothingStored)
{
    Fixture f;
    f.openFromSettings();
    auto* d = f.dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->messagePageSize(), 100);
    EXPECT_EQ(d->systemPromptField()->text(), "");
    EXPECT_EQ(d->historyCountField()->text(), "10");
    EXPECT_EQ(d->maxTokensField()->text(), "10000");
    EXPECT_EQ(d->groupHistoryCountField()->text(), "20");
    EXPECT_EQ(d->groupMaxTokensField()->text(), "20000");
    EXPECT_FALSE(d->temperatureSwitch()->isChecked());
    // isVisibleTo(d) asks about visibility relative to the dialog, so the answer does not depend
    // on the window being on screen.
    EXPECT_FALSE(d->temperatureSlider()->isVisibleTo(d));
    EXPECT_EQ(d->temperatureField()->text(), "0.0");
}

TEST(ChatConfigDialog, CountFieldsBlockSaveWithTheirMessages)
{
    Fixture f;
    f.openFromSettings();
    auto* d = f.dialog();
    ASSERT_TRUE(d);
    struct Case {
        QLineEdit* field;
        const char* text;
        const char* message;
    };
    // An empty field names its own default, while a zero gets the shared message. "000" shows that
    // the number counts, not its spelling.
    const std::vector<Case> cases = {
        {d->historyCountField(), "", "Please enter the number of history chat records (default 10)"},
        {d->maxTokensField(), "0", "Please enter a valid number"},
        {d->groupHistoryCountField(), "000", "Please enter a valid number"},
        {d->groupMaxTokensField(), "", "Please enter the maximum number of tokens (default 20000)"},
    };
    // All four fields are bad before the single submit, so validation must mark each one instead
    // of stopping at the first.
    for (const Case& c : cases) c.field->setText(c.text);
    d->handleSubmit();
    for (const Case& c : cases) {
        EXPECT_TRUE(d->errorOf(c.field)->isVisibleTo(d)) << c.text;
        EXPECT_EQ(d->errorOf(c.field)->text(), c.message);
    }
    EXPECT_EQ(f.dialog(), d) << "the dialog stays";
    EXPECT_FALSE(StorageService().preferences().contains("history_count"));
    // Letters cannot be typed.
    d->historyCountField()->clear();
    // QLineEdit::setText() bypasses validators, so this input goes through typeText(). The letter
    // is dropped and the digits around it stay: "1a2" gives "12".
    typeText(d->historyCountField(), "1a2");
    EXPECT_EQ(d->historyCountField()->text(), "12");
}

TEST(ChatConfigDialog, SaveWritesEverySettingAndThePageSize)
{
    Fixture f;
    StorageService s;
    // 0.7 is stored with the temperature switch off; the field must still show it.
    s.saveSystemPrompt("old", 10, 10000, false, 0.7);
    f.openFromSettings();
    auto* d = f.dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->temperatureField()->text(), "0.7");
    d->systemPromptField()->setText("");
    d->historyCountField()->setText("0010");
    d->groupMaxTokensField()->setText("30000");
    // A typed page size between the steps stays as typed.
    d->setMessagePageSize(55.9);
    // The temperature changes while the switch is off are kept too.
    d->temperatureSwitch()->setChecked(true);
    d->setTemperature(1.3000000001);
    d->temperatureSwitch()->setChecked(false);
    d->handleSubmit();
    PageWindow::settle();
    EXPECT_EQ(f.dialog(), nullptr) << "closed";
    EXPECT_EQ(s.getSystemPrompt(), QString(""));
    EXPECT_EQ(s.getHistoryCount(), 10);
    EXPECT_EQ(s.getMaxTokens(), 10000);
    EXPECT_FALSE(s.getEnableTemperature());
    // The value is rounded before it is stored: EXPECT_DOUBLE_EQ allows only a few units in the
    // last place, so 1.3000000001 would fail here.
    EXPECT_DOUBLE_EQ(s.getTemperature(), 1.3);
    EXPECT_EQ(s.getGroupChatMaxTokens(), 30000);
    // The fraction is cut off, not rounded: 55.9 becomes 55, not 56.
    EXPECT_EQ(s.getChatMessagePageSize(), 55);
}

TEST(ChatConfigDialog, ClosingWithoutSavingCallsNothing)
{
    Fixture f;
    bool saved = false;
    ChatConfigDialog::open(f.host, ChatConfigDialog::Values{}, [&](ChatConfigDialog::Values) { saved = true; });
    PageWindow::settle();
    ASSERT_TRUE(f.dialog());
    // The button is looked up by object name; renaming it would make findChild() return null and
    // crash this line.
    f.dialog()->findChild<QToolButton*>("pageBack")->click();
    PageWindow::settle();
    EXPECT_FALSE(f.dialog());
    EXPECT_FALSE(saved);
}
