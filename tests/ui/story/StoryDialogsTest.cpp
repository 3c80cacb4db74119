// The reader's line questions say what they ask and hand back what the user typed.
#include "core/l10n/Tx.h"
#include "support/NavigatorFixture.h"
#include "support/TaskRunner.h"
#include "support/UiTestHelpers.h"
#include "ui/framework/PopupDialog.h"
#include "ui/story/StoryUi.h"

#include <gtest/gtest.h>

using StoryDialogs = NavigatorFixture;

// Runs the same question in both languages. The task waits while its dialog is up, so the dialog
// is found, filled in and confirmed before `runTask` collects the answer.
TEST_F(StoryDialogs, TheSingleLineRewriteQuotesTheLineAndHandsBackTheTrimmedRequirement)
{
    struct Case {
        bool chinese;
        const char* ask;
        const char* go;
    };
    const Case cases[] = {{false, "Regenerate the selected line:", "Rewrite sentence"}, {true, "重新生成当前选中的这句对话：", "重写本句"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chinese ? "Chinese" : "English");
        UiLanguage::setChinese(c.chinese);
        auto asked = StoryUi::askSingleRewrite(nav->currentPage(), QStringLiteral("The keeper climbs the stairs"));
        ASSERT_TRUE(waitUntil([this] { return nav->topDialog() != nullptr; }));
        PopupDialog* d = nav->topDialog();
        EXPECT_TRUE(d->allText().contains(QString::fromUtf8(c.ask))) << d->allText().toStdString();
        // The quoted line is the same in either language; only the words around it change.
        EXPECT_TRUE(d->allText().contains(QStringLiteral("\"The keeper climbs the stairs\"")));
        // The blanks at both ends must be gone from the result, while the one between the words
        // stays.
        d->typeText(QStringLiteral("  more wind  "));
        ASSERT_TRUE(d->press(QString::fromUtf8(c.go)));
        EXPECT_EQ(runTask(std::move(asked)), std::optional<QString>(QStringLiteral("more wind")));
    }
    // Language is a global setting, so English is restored for later tests.
    UiLanguage::setChinese(false);
}
