#include "support/ToastLog.h"
#include "core/store/StorageService.h"
#include "support/TaskRunner.h"
#include "support/UiTestHelpers.h"
#include "ui/apiconfig/ApiConfigDialog.h"
#include "ui/prompt/RegexRulesWidget.h"
#include "ui/settings/ApiSettingsPage.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace {
auto ruleStep(const QString& name)
{
    return [name](QWidget* m) {
        auto* e = qobject_cast<RegexScriptEditorDialog*>(m);
        ASSERT_TRUE(e);
        e->nameField()->setText(name);
        e->patternField()->setPlainText(name);
        e->save();
    };
}
}

// The Settings tab adds through the real dialog: every auto-save and the Save of one new
// configuration end in a single stored record.
TEST(SettingsDeckDialog, AutoSavesOfANewConfigurationStoreOneRecord)
{
    QWidget window;
    window.resize(480, 900);
    auto* page = new ApiSettingsPage(&window);
    page->resize(480, 900);
    window.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(page->initialised());

    ModalScript script({[](QWidget* m) {
                            auto* d = qobject_cast<ApiConfigDialog*>(m);
                            ASSERT_TRUE(d);
                            d->setText("name", "Mine");
                            d->setText("apiKey", "sk-mine");
                            d->regexWidget()->masterSwitch()->click();
                            // A timer does not fire again inside its own slot: nested dialogs get their own.
                            onNextModal(ruleStep("one"), d);
                            d->regexWidget()->showRegexScriptDialog();
                            onNextModal(ruleStep("two"), d);
                            d->regexWidget()->showRegexScriptDialog();
                            d->setText("chatModel", "final-model");
                            EXPECT_TRUE(d->handleSubmit());
                        }});
    page->handleAddConfig();
    EXPECT_TRUE(script.finished());

    const Json stored = StorageService().getApiConfigs();
    QStringList names;
    for (const Json& c : stored) names << jsonString(c, "name");
    EXPECT_EQ(names.count("Mine"), 1) << names.join(", ").toStdString();
    for (const Json& c : stored) {
        if (jsonString(c, "name") != "Mine") continue;
        EXPECT_EQ(c["isActive"], "true");
        EXPECT_EQ(c["chatModel"], "final-model");
        EXPECT_EQ(RegexScript::listFromStoredText(jsonString(c, "regexSettings")).size(), 2);
    }
}
