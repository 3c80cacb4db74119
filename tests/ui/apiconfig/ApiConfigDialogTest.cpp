/*
 * Exercises the API configuration dialog together with its pickers, parameter editor and rule
 * editor, and judges it by its form values and by the configurations it passes to its save
 * callback. `Caller` plays the owner of the dialog and stores each configuration by id. Calls that
 * open a modal editor or a sheet return only after it is answered, so the handler that fills it in
 * is registered first. The question about discarding input does not block: tests let events run
 * and then look for it. Form values, flags and numbers included, are text.
 */
#include "support/ToastLog.h"
#include "core/ai/ApiConfig.h"
#include "core/l10n/Tx.h"
#include "core/store/StorageService.h"
#include "support/TaskRunner.h"
#include "support/UiTestHelpers.h"
#include "ui/apiconfig/ApiConfigDialog.h"
#include "ui/framework/DesktopInput.h"
#include "ui/framework/PopupDialog.h"
#include "ui/apiconfig/LongPressButton.h"
#include "ui/apiconfig/ModelPickerDialog.h"
#include "ui/apiconfig/ProviderPickerDialog.h"
#include "ui/prompt/QueryParameterEditor.h"
#include "ui/prompt/RegexRulesWidget.h"
#include "ui/widgets/EnhancedSlider.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
// A caller like the settings pages: stores what the dialog hands over, replacing by id.
struct Caller {
    // Holds every hand-over in order, so its size counts saves, while `stored` has one entry for
    // each id, so its size counts configurations.
    QList<ApiConfig> handed;
    QList<ApiConfig> stored;
    // The returned function keeps a pointer to this object, so the `Caller` must outlive the
    // dialog. The tests declare it first.
    ApiConfigDialog::SaveFn onSave()
    {
        return [this](const ApiConfig& c) {
            handed << c;
            for (auto& s : stored)
                if (s["id"] == c["id"]) {
                    // Overwrites the entry where it stands and leaves, so an id is never stored
                    // twice.
                    s = c;
                    return;
                }
            stored << c;
        };
    }
};

// An edited configuration with gaps and extras on purpose: `isActive` and `legacyKey` are not keys
// of the dialog, and the summary and vision dialects are missing, so tests can see what is dropped
// and what is filled in.
ApiConfig existing()
{
    return {{"id", "cfg-1"}, {"name", "Work"}, {"apiSpec", "claude"}, {"apiKey", "sk-abcdefghijklmnop"},
            {"apiBaseUrl", "https://example.test/v1"}, {"chatModel", "m"}, {"isActive", "true"},
            {"legacyKey", "old"}, {"temperature", "0.7"}, {"enableTemperature", "true"}};
}

}

TEST(ApiConfigDialog, NewConfigurationSavedWithItsDefaults)
{
    Caller caller;
    ApiConfigDialog d(std::nullopt, caller.onSave());
    d.show();
    // The blanks around the name check that saving trims it.
    d.setText("name", "  Mine ");
    d.setText("apiKey", "sk-1");
    ASSERT_TRUE(d.handleSubmit());
    ASSERT_EQ(caller.handed.size(), 1);
    const ApiConfig& c = caller.handed[0];
    // The keys are compared as a list, so their order counts as well as their presence.
    QStringList keys;
    for (auto it = c.begin(); it != c.end(); ++it) keys << qs(it.key());
    EXPECT_EQ(keys, ApiConfigKeys::dialogKeys()) << "the 36 keys in their order, no isActive";
    EXPECT_EQ(c["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(c["name"], "Mine");
    EXPECT_EQ(c["apiSpec"], "openai");
    EXPECT_EQ(qs(c["apiBaseUrl"]), jsonString(*ApiProvider::byId("siliconflow"), "apiBaseUrl"));
    EXPECT_EQ(c["chatModel"], "deepseek-ai/DeepSeek-V3");
    EXPECT_EQ(c["summaryApiSpec"], "default");
    // A new form leaves this dialect empty until its sub-section is opened. An edited
    // configuration that lacks the key starts with "default" instead.
    EXPECT_EQ(c["visionApiSpec"], "");
    EXPECT_EQ(c["temperature"], "0.0");
    for (const char* flag : {"enableTemperature", "agentMode", "regexEnabled"}) EXPECT_EQ(c[flag], "false") << flag;
    EXPECT_EQ(c["regexSettings"], "[]");
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible()) << "Save closes the dialog";

    // Opening the vision sub-section turns its empty dialect into "openai".
    ApiConfigDialog v(std::nullopt, caller.onSave());
    // This dialog is never shown: filling in, opening sub-sections and submitting work without a
    // visible window.
    v.setText("name", "n");
    v.setText("apiKey", "k");
    v.toggleGroup(ApiConfigDialog::Vision);
    EXPECT_EQ(v.apiSpecDropdown("visionApiSpec")->currentText(), "OpenAI");
    v.toggleGroup(ApiConfigDialog::Summary);
    EXPECT_EQ(v.apiSpecDropdown("summaryApiSpec")->currentText(), "Default");
    v.handleSubmit();
    // Both dialogs share one caller, so the second dialog's result is the last entry.
    EXPECT_EQ(caller.handed.last()["visionApiSpec"], "openai");
    EXPECT_EQ(caller.handed.last()["summaryApiSpec"], "default");
}

TEST(ApiConfigDialog, ANewConfigurationKeepsOneIdAcrossItsHandOvers)
{
    ToastLog toasts;
    Caller caller;
    ApiConfigDialog d(std::nullopt, caller.onSave());
    d.setText("name", "Mine");
    d.setText("apiKey", "sk-1");
    RegexRulesWidget* rw = d.regexWidget();
    // Switching the rules on hands nothing over by itself: the four hand-overs counted below are
    // the three rules and the final Save.
    rw->masterSwitch()->click();
    for (int i = 0; i < 3; ++i) {
        // Registered before the editor is opened, because `showRegexScriptDialog` returns only
        // once the editor is closed. The loop counter is captured by value for the same reason:
        // the handler runs later.
        onNextModal([i](QWidget* m) {
            auto* e = qobject_cast<RegexScriptEditorDialog*>(m);
            e->nameField()->setText(QString("rule %1").arg(i));
            e->patternField()->setPlainText(QString("p%1").arg(i));
            e->save();
        });
        rw->showRegexScriptDialog();
    }
    ASSERT_TRUE(d.handleSubmit());
    ASSERT_EQ(caller.handed.size(), 4) << "three auto-saves and the Save";
    // The id is made once for the dialog. A fresh one at each hand-over would leave the caller
    // with four configurations instead of one.
    for (const ApiConfig& c : caller.handed) EXPECT_EQ(c["id"], caller.handed[0]["id"]);
    ASSERT_EQ(caller.stored.size(), 1) << "four hand-overs, one configuration";
    EXPECT_EQ(RegexScript::listFromStoredText(qs(caller.stored[0]["regexSettings"])).size(), 3);
    EXPECT_EQ(caller.stored[0]["regexEnabled"], "true");
    // Three, not four: each rule's auto-save shows the message and the closing Save does not.
    EXPECT_EQ(toasts.infos.count("Configuration saved successfully"), 3);
}

TEST(ApiConfigDialog, EditingKeepsTheIdAndDropsUnknownKeys)
{
    Caller caller;
    ApiConfigDialog d(existing(), caller.onSave());
    EXPECT_EQ(d.text("apiSpec"), "claude");
    EXPECT_EQ(d.apiSpecDropdown("apiSpec")->currentText(), "Claude");
    EXPECT_EQ(d.text("summaryApiSpec"), "default") << "a missing key takes its default";
    EXPECT_EQ(d.text("visionApiSpec"), "default");
    EXPECT_TRUE(d.temperatureEnabled());
    EXPECT_EQ(d.field("apiKey")->echoMode(), QLineEdit::Password);
    // Trimming applies to the model name too, so " other " is handed over as "other".
    d.setText("chatModel", " other ");
    d.handleSubmit();
    ASSERT_EQ(caller.handed.size(), 1);
    EXPECT_EQ(caller.handed[0]["id"], "cfg-1");
    EXPECT_EQ(caller.handed[0]["chatModel"], "other");
    // What is handed over is built from the dialog's own keys, not by patching the configuration
    // it was given, so a caller cannot expect keys of its own to come back.
    EXPECT_FALSE(caller.handed[0].contains("isActive"));
    EXPECT_FALSE(caller.handed[0].contains("legacyKey"));

    ApiConfig blankSpec = existing();
    // A dialect that is present but empty is a different case from a missing one: it is read as
    // "openai", both in the list and in what is saved.
    blankSpec["apiSpec"] = "";
    ApiConfigDialog b(blankSpec, caller.onSave());
    EXPECT_EQ(b.apiSpecDropdown("apiSpec")->currentText(), "OpenAI");
    b.handleSubmit();
    EXPECT_EQ(caller.handed.last()["apiSpec"], "openai");
}

TEST(ApiConfigDialog, ValidatorsAndSilentAutoSave)
{
    ToastLog toasts;
    Caller caller;
    ApiConfigDialog d(std::nullopt, caller.onSave());
    // A new form already has a chat model, so it must be emptied for its validator to fail.
    d.setText("chatModel", "");
    d.setText("name", "   ");
    // One submit checks the whole form: the messages for the key and the chat model are both set,
    // and nothing is handed over.
    EXPECT_FALSE(d.handleSubmit());
    EXPECT_EQ(d.validationMessage("name"), "") << "blanks count as text";
    EXPECT_EQ(d.validationMessage("apiKey"), "Please enter API key");
    EXPECT_EQ(d.validationMessage("chatModel"), "Please enter chat model");
    EXPECT_EQ(d.validationMessage("apiBaseUrl"), "");
    EXPECT_TRUE(caller.handed.isEmpty());

    // With the key filled in, a missing key can no longer be what holds the auto-save back. The
    // three blanks that the validator let through count as no name here, and the skip shows no
    // toast.
    d.setText("apiKey", "k");
    d.autoSaveConfig();
    EXPECT_TRUE(caller.handed.isEmpty()) << "a blank name skips the auto-save";
    EXPECT_TRUE(toasts.infos.isEmpty());
}

TEST(ApiConfigDialog, GetModelListFollowsTheUntrimmedFields)
{
    ApiConfigDialog d(std::nullopt, {});
    // A child of a hidden window is never visible, so the dialog has to be shown before the
    // button's visibility means anything.
    d.show();
    EXPECT_FALSE(d.getModelListButton()->isVisible());
    // A single blank is enough, because the button looks at the raw text of the field.
    d.field("apiKey")->setText(" ");
    EXPECT_TRUE(d.getModelListButton()->isVisible());
    d.field("apiKey")->clear();
    EXPECT_FALSE(d.getModelListButton()->isVisible());
}

TEST(ApiConfigDialog, PresetPickerFillsTheForm)
{
    // The flag chooses between the short list of 6 presets and the full list of 10, and the two
    // begin with different providers.
    ProviderPickerDialog shortList(false);
    ASSERT_EQ(shortList.presets().size(), 6);
    EXPECT_EQ(jsonString(shortList.presets()[0], "id"), "siliconflow");
    ProviderPickerDialog all(true);
    ASSERT_EQ(all.presets().size(), 10);
    EXPECT_EQ(jsonString(all.presets()[0], "id"), "gemini");

    ApiConfigDialog d(std::nullopt, {});
    d.show();
    d.setText("name", "keep");
    d.setText("apiKey", "keep-key");
    onNextModal([](QWidget* m) {
        auto* p = qobject_cast<ProviderPickerDialog*>(m);
        // A failed assertion leaves only this handler, not the test around it.
        ASSERT_TRUE(p);
        EXPECT_EQ(p->presets().size(), 6) << "the button's tap opens the short list";
        p->choose(0);
    });
    // Returns after the handler has chosen entry 0, which is siliconflow as checked above, so the
    // form can be read at once.
    d.floatingButton()->click();
    EXPECT_EQ(d.text("visionModel"), "Qwen/Qwen2.5-VL-72B-Instruct");
    EXPECT_TRUE(d.keyLinkButton()->isVisible());
    EXPECT_EQ(d.keyLinkButton()->text(), "Register and get token");
    EXPECT_TRUE(d.modelPickerButton()->isVisible()) << "the preset's models are offered";

    // The second preset is laid over the first: the embedding and speech models are emptied and
    // the image model is set, but the vision model from the first preset remains. Choosing two
    // presets in turn is therefore not the same as starting with the second.
    d.selectProvider(*ApiProvider::byId("gemini"));
    EXPECT_EQ(d.text("embeddingModel"), "");
    EXPECT_EQ(d.text("speechModel"), "");
    EXPECT_EQ(d.text("imageModel"), "imagen-3.0-generate-002");
    EXPECT_EQ(d.text("visionModel"), "Qwen/Qwen2.5-VL-72B-Instruct");
    EXPECT_EQ(d.text("apiSpec"), "gemini");
    EXPECT_EQ(d.apiSpecDropdown("apiSpec")->currentText(), "Gemini");
    EXPECT_EQ(d.text("name"), "keep");
    EXPECT_EQ(d.text("apiKey"), "keep-key");

    QStringList opened;
    // Returning false plays a system that cannot open the link. The address is recorded first, so
    // both the request and the error toast can be checked.
    UiServices::setUrlOpener([&](const QString& u) { opened << u; return false; });
    ToastLog toasts;
    d.keyLinkButton()->click();
    EXPECT_EQ(opened, QStringList{jsonString(*ApiProvider::byId("gemini"), "keyApplyUrl")});
    EXPECT_EQ(toasts.errors, QStringList{"Failed to open link"});
}

TEST(ApiConfigDialog, ModelPickerSearchesLongLists)
{
    // Ten and eleven names sit on both sides of the limit: ten are listed without a search field,
    // eleven get one.
    QStringList ten, eleven;
    for (int i = 0; i < 10; ++i) ten << QString("model-%1").arg(i);
    eleven = ten;
    eleven << "Special-Model";
    ModelPickerDialog shortPicker(ten);
    EXPECT_EQ(shortPicker.searchField(), nullptr);
    EXPECT_EQ(shortPicker.windowTitle(), "Select model (10 models)");
    ModelPickerDialog longPicker(eleven);
    ASSERT_NE(longPicker.searchField(), nullptr);
    // The search ignores case and matches part of a name, so "special-m" finds "Special-Model".
    longPicker.setSearch("special-m");
    EXPECT_EQ(longPicker.shownModels(), QStringList{"Special-Model"});
    longPicker.setSearch("nothing");
    EXPECT_TRUE(longPicker.shownModels().isEmpty());
    // Asks for the label's own hidden flag, because this picker is never shown and `isVisible`
    // would be false either way.
    EXPECT_FALSE(longPicker.emptyLabel()->isHidden());
    EXPECT_EQ(longPicker.emptyLabel()->text(), "No matching model");
    longPicker.setSearch("");
    EXPECT_EQ(longPicker.shownModels().size(), 11);

    ApiConfigDialog d(std::nullopt, {});
    d.selectProvider(*ApiProvider::byId("deepseek"));
    d.resize(480, 800);
    d.show();
    // The list is a sheet inside the dialog over a dimmed backdrop, not a window of its own.
    onNextSheet<ModelPickerDialog>(&d, [&d](ModelPickerDialog* p) {
        EXPECT_EQ(p->shownModels(), (QStringList{"deepseek-chat", "deepseek-reasoner"}));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no separate dialog window";
        auto* backdrop = d.findChild<QWidget*>("sheetBackdrop");
        // The backdrop has to cover the whole dialog, so that none of the form is left undimmed
        // behind the sheet.
        EXPECT_TRUE(backdrop && backdrop->isVisible() && backdrop->geometry() == d.rect());
        EXPECT_TRUE(d.rect().contains(p->geometry()));
        p->choose("deepseek-reasoner");
    });
    d.showModelPicker();
    // Objects given to `deleteLater` go only when their deferred events are delivered. Delivering
    // them here makes the missing backdrop below a real check and not a matter of timing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(d.findChild<QWidget*>("sheetBackdrop"), nullptr) << "the backdrop goes with the answer";
    EXPECT_EQ(d.text("chatModel"), "deepseek-reasoner");
}

TEST(ApiConfigDialog, AdvancedSectionOpensForItsOwnKeysOnly)
{
    struct Case { const char* key; bool expanded; };
    // Each row with a key adds "x" under it to the existing configuration. The nullptr row adds
    // nothing and shows that the base configuration does not open the section by itself.
    const Case cases[] = {{"summaryModel", false}, {"apiSystemPrompt", false}, {"asrModel", false},
                          {"visionApiKey", true}, {"speechModelParams", true}, {nullptr, false}};
    for (const Case& c : cases) {
        ApiConfig cfg = existing();
        if (c.key) cfg[c.key] = "x";
        ApiConfigDialog d(cfg, {});
        EXPECT_EQ(d.advancedExpanded(), c.expanded) << (c.key ? c.key : "none");
        // Even when the section starts open, its sub-sections start closed. The cast from a
        // counter needs the group values to run from 0 without gaps.
        for (int g = 0; g < ApiConfigDialog::GroupCount; ++g) EXPECT_FALSE(d.groupOpen(ApiConfigDialog::Group(g)));
    }
    ApiConfigDialog fresh(std::nullopt, {});
    EXPECT_FALSE(fresh.advancedExpanded());

    // A closed sub-section hides its parameter editor but keeps its text.
    ApiConfig cfg = existing();
    cfg["speechModelParams"] = "voice=alloy";
    Caller caller;
    ApiConfigDialog d(cfg, caller.onSave());
    d.show();
    // A filled speech parameter already opens the advanced section, as the table above shows, so
    // only the closed sub-section can be hiding the editor.
    EXPECT_FALSE(d.parameterEditor("speechModelParams")->isVisible());
    d.toggleGroup(ApiConfigDialog::Speech);
    EXPECT_TRUE(d.parameterEditor("speechModelParams")->isVisible());
    EXPECT_EQ(d.groupToggle(ApiConfigDialog::Speech)->text(), "−");
    d.toggleGroup(ApiConfigDialog::Speech);
    // Submitted with the sub-section closed again, so the text must come from the form's state and
    // not from what is on screen.
    d.handleSubmit();
    EXPECT_EQ(caller.handed[0]["speechModelParams"], "voice=alloy");
}

TEST(ApiConfigDialog, TemperatureSliderWritesOneDecimal)
{
    ApiConfig cfg = existing();
    cfg["temperature"] = "0";
    ApiConfigDialog d(cfg, {});
    EnhancedSlider* s = d.temperatureSlider();
    // Three steps of 0.1 from 0 must read "0.3". Adding 0.1 three times in binary gives slightly
    // more than 0.3, so the text has to be rounded to one decimal.
    for (int i = 0; i < 3; ++i) s->plusButton()->click();
    EXPECT_EQ(d.text("temperature"), "0.3");
    EXPECT_EQ(d.temperatureLabel()->text(), "0.3");
    d.setText("temperature", "2.0");
    // Feeding the form its own values makes the slider take up the 2.0 just written. That is its
    // upper end, so the plus button is disabled.
    d.applyForm(d.form());
    EXPECT_FALSE(s->plusButton()->isEnabled());
    // Qt ignores `click` on a disabled button, so the value cannot pass the end.
    s->plusButton()->click();
    EXPECT_EQ(d.text("temperature"), "2.0");

    ApiConfig odd = existing();
    odd["temperature"] = "warm";
    ApiConfigDialog w(odd, {});
    // Text that is not a number puts the slider at 0 without rewriting the text, so merely opening
    // such a configuration does not change it.
    EXPECT_EQ(w.temperatureSlider()->value(), 0);
    EXPECT_EQ(w.text("temperature"), "warm") << "the text stays until the slider moves";
    w.setTemperatureEnabled(false);
    EXPECT_EQ(w.form()["enableTemperature"], "false");
}

TEST(ApiConfigDialog, TemplateReplacesThePromptAndSavesTrimmed)
{
    Caller caller;
    ApiConfigDialog d(existing(), caller.onSave());
    // Text that the template has to replace, not extend.
    d.setText("apiSystemPrompt", "typed before");
    findButton(&d, "DeepSeekFix")->click();
    EXPECT_TRUE(d.systemPromptField()->text().startsWith("When playing, please first consider"));
    // The template ends in a line break and four blanks. The field keeps them as they are, and
    // only the saved copy is trimmed.
    EXPECT_TRUE(d.systemPromptField()->text().endsWith("\n    "));
    d.handleSubmit();
    EXPECT_TRUE(qs(caller.handed[0]["apiSystemPrompt"]).endsWith("drive the plot."));
}

TEST(ApiConfigDialog, ParameterEditorWritesIntoTheForm)
{
    ApiConfigDialog d(existing(), {});
    QueryParameterEditor* chat = d.parameterEditor("chatModelParams");
    onNextModal([](QWidget* m) {
        auto* t = qobject_cast<ParameterEditorDialog*>(m);
        // Adds the row that index 0 refers to in the next two lines.
        t->addParameter();
        t->nameField(0)->setText("top_p");
        t->valueField(0)->setText("0.9");
        findButton(t, "Confirm")->click();
    });
    chat->showParameterEditor();
    // Confirming joins the name and value with "=" and puts the result into the dialog's form,
    // with no save needed.
    EXPECT_EQ(d.text("chatModelParams"), "top_p=0.9");
}

TEST(ApiConfigDialog, ChineseTexts)
{
    // The language is shared by the whole process. It is set before the dialog is built, so that
    // its labels are made in Chinese, and put back at the end for the other tests.
    UiLanguage::setChinese(true);
    ApiConfigDialog d(existing(), {});
    EXPECT_EQ(d.windowTitle(), QString::fromUtf8("API配置"));
    EXPECT_EQ(d.saveButton()->text(), QString::fromUtf8("保存"));
    EXPECT_EQ(d.apiSpecDropdown("apiSpec")->itemText(4), QString::fromUtf8("默认"));
    d.setText("name", "");
    d.handleSubmit();
    EXPECT_EQ(d.validationMessage("name"), QString::fromUtf8("请输入名称"));
    QStringList models;
    // Eleven entries, so the number in the translated title can be told apart from a fixed text.
    for (int i = 0; i < 11; ++i) models << QString::number(i);
    ModelPickerDialog picker(models);
    EXPECT_EQ(picker.windowTitle(), QString::fromUtf8("选择模型 (11个)"));
    UiLanguage::setChinese(false);
}

TEST(ApiConfigDialog, StoredRulesThatCannotBeReadSurviveASave)
{
    RegexScript good;
    good.id = "g";
    good.scriptName = "kept";
    good.findRegex = "a";
    // Unreadable as a rule: its id is a number and it has no script name.
    const Json bad{{"id", 7}, {"findRegex", "no name"}};
    struct Case {
        const char* name;
        QString stored;
        QString saved; // what Save writes back without any change to the rules
    };
    // The bad element comes first. On saving, the readable rules are written first and the
    // unreadable ones follow unchanged, so [bad, good] becomes [good, bad]. Text that is not JSON
    // at all is handed back as it was.
    const QString mixed = qs(Json::array({bad, good.toJson()}).dump());
    const std::vector<Case> cases = {
        {"one bad element", mixed, qs(Json::array({good.toJson(), bad}).dump())},
        {"not json", "not json", "not json"},
    };
    for (const Case& c : cases) {
        Caller caller;
        ApiConfig config = existing();
        config["regexEnabled"] = "true";
        config["regexSettings"] = ss(c.stored);
        ApiConfigDialog d(config, caller.onSave());
        // Nothing is edited before the save, so any loss would come from loading and writing
        // alone.
        ASSERT_TRUE(d.handleSubmit()) << c.name;
        EXPECT_EQ(qs(caller.handed.last()["regexSettings"]), c.saved) << c.name;
    }
}

TEST(ApiConfigDialog, MenuEntriesCarryLineIconsAndNoSymbolCharacters)
{
    // A symbol the installed fonts lack shows as an empty box beside the entry.
    ApiConfigDialog d(Json{{"id", "x"}, {"name", "Main"}, {"apiKey", "k"}}, {});
    auto* more = d.findChild<QToolButton*>("more");
    // Checks the button and its menu together, since the next line goes through both.
    ASSERT_TRUE(more && more->menu());
    const auto actions = more->menu()->actions();
    ASSERT_EQ(actions.size(), 4);
    for (QAction* a : actions) {
        SCOPED_TRACE(a->text().toStdString());
        EXPECT_FALSE(a->icon().isNull());
        // Only letters, digits and white space pass, so even an ellipsis or other punctuation in
        // an entry fails, and the code point is printed.
        for (QChar ch : a->text()) EXPECT_TRUE(ch.isLetterOrNumber() || ch.isSpace()) << "U+" << std::hex << int(ch.unicode());
    }
    // These buttons show an icon alone, so an icon must be set and the text must be empty.
    for (const char* name : {"close", "more", "duplicate"}) {
        auto* b = d.findChild<QToolButton*>(name);
        ASSERT_TRUE(b) << name;
        EXPECT_FALSE(b->icon().isNull()) << name;
        EXPECT_TRUE(b->text().isEmpty()) << name;
    }
}

// Close, Escape and the mouse's back button reject the dialog: with typed input it asks first,
// and only "Discard" closes it. Opening sub-sections (which fill in their dialects) is no input.
TEST(ApiConfigDialog, RejectingWithTypedInputAsksToDiscardIt)
{
    Caller caller;
    ApiConfigDialog clean(existing(), caller.onSave());
    // This dialog is the counterpart to the one below: the same configuration, but with nothing
    // typed.
    clean.show();
    clean.toggleGroup(ApiConfigDialog::Vision);
    clean.toggleGroup(ApiConfigDialog::Summary);
    EXPECT_FALSE(clean.hasUnsavedInput());
    clean.reject();
    EXPECT_FALSE(clean.isVisible()) << "nothing typed: closed without a question";

    ApiConfigDialog d(existing(), caller.onSave());
    d.show();
    d.field("chatModel")->setText("other-model");
    ASSERT_TRUE(d.hasUnsavedInput());
    // The question is asked inside the dialog's own window, "Keep editing" before "Discard".
    auto question = [&d]() -> PopupDialog* {
        // The question does not open within the call that rejects, and one round of events may
        // queue another, so several are run.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        PopupDialog* q = d.findChild<PopupDialog*>("discardChanges");
        // An answered question can still be a child of the dialog for a while, so a closed one is
        // treated as none and is not mistaken for a new question.
        return q && !q->isClosed() ? q : nullptr;
    };
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&d, &esc);
    PopupDialog* ask = question();
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->buttonLabels(), QStringList({"Keep editing", "Discard"}));
    EXPECT_EQ(ask->window(), &d) << "asked in the dialog, not in a window of its own";
    ask->press("Keep editing");
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.field("chatModel")->text(), "other-model");

    // Keeping the input does not settle the matter for good: the next attempt to close must ask
    // again.
    d.reject();
    ask = question();
    ASSERT_TRUE(ask);
    ask->press("Discard");
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    // Neither the clean dialog nor the discarded one handed anything over.
    EXPECT_TRUE(caller.handed.isEmpty());
}

// The form is a window of its own: Ctrl+Q in it closes it as its close button does, asking first
// while typed input would be lost.
TEST(ApiConfigDialog, TheQuitKeysCloseTheFormsWindowAskingFirst)
{
    // Installed before any key is sent, so the quit keys are handled the way they are in the
    // application.
    DesktopInput::install();
    Caller caller;
    ApiConfigDialog d(existing(), caller.onSave());
    d.show();
    // `focusWidget` is null while no window of the application is active, so the dialog is
    // activated before the focus is set.
    QApplication::setActiveWindow(&d);
    d.field("chatModel")->setFocus(Qt::OtherFocusReason);
    d.field("chatModel")->setText("other-model");
    // The key press below goes to the focus widget, so a missing or wrong focus has to end the
    // test here.
    ASSERT_EQ(QApplication::focusWidget(), d.field("chatModel"));
    pressKey(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    PopupDialog* ask = d.findChild<PopupDialog*>("discardChanges");
    ASSERT_TRUE(ask && !ask->isClosed()) << "Ctrl+Q did not ask";
    EXPECT_TRUE(d.isVisible());
    ask->press("Discard");
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(d.isVisible());

    ApiConfigDialog clean(existing(), caller.onSave());
    clean.show();
    QApplication::setActiveWindow(&clean);
    clean.field("chatModel")->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), clean.field("chatModel"));
    pressKey(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
    // No events are run between the key and this check, so a form without input must close while
    // the key is being handled.
    EXPECT_FALSE(clean.isVisible()) << "nothing typed: closed at once";
    EXPECT_EQ(clean.result(), QDialog::Rejected);
}

// Tab goes through the form as it is laid out: a user typing in order fills Name, then the
// API kind, the key, the base URL and the chat model, never one field with another's text.
TEST(ApiConfigDialog, TabFollowsTheFormAsItIsLaidOut)
{
    Caller caller;
    ApiConfigDialog d(std::nullopt, caller.onSave());
    d.resize(480, 900);
    d.show();
    QApplication::setActiveWindow(&d);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // The walk starts at the name field, which therefore becomes stop 0.
    d.field("name")->setFocus(Qt::TabFocusReason);
    QList<QWidget*> stops;
    for (int i = 0; i < 12; ++i) {
        // The current stop is recorded before Tab moves on. Twelve rounds leave room for the other
        // controls between the five fields.
        stops << QApplication::focusWidget();
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
    }
    const QList<QWidget*> fields{d.field("name"), d.apiSpecDropdown("apiSpec"), d.field("apiKey"), d.field("apiBaseUrl"),
                                 d.field("chatModel")};
    // Starts below the first valid index, so that a field found at stop 0 still counts as later.
    int last = -1;
    for (QWidget* f : fields) {
        // A field that Tab never reached gives -1, which the next check reports by name before the
        // order is compared. Other stops may lie in between: only the order of these five matters.
        const int at = int(stops.indexOf(f));
        ASSERT_GE(at, 0) << f->objectName().toStdString() << " is not reached";
        EXPECT_GT(at, last) << f->objectName().toStdString() << " comes too early";
        last = at;
    }
    // And every stop on the way lies further down the form than the one before.
    for (int i = 1; i < stops.indexOf(d.field("chatModel")); ++i)
        EXPECT_GE(stops[i]->mapTo(&d, QPoint()).y(), stops[i - 1]->mapTo(&d, QPoint()).y() - 4) << i;
}

// The form opens with the caret in its first field, so typing goes there without a click,
// new or edited alike.
TEST(ApiConfigDialog, OpensWithTheCaretInItsFirstField)
{
    for (bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "editing" : "new");
        // Left empty it asks for a new configuration, and filled it asks for editing.
        std::optional<ApiConfig> config;
        if (editing) config = ApiConfig(Json{{"id", "x"}, {"name", "Mine"}, {"apiKey", "k"}});
        ApiConfigDialog d(config, {});
        d.show();
        QApplication::setActiveWindow(&d);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), d.field("name"));
        typeText(QApplication::focusWidget(), "A");
        // Testing the end of the text covers both runs: the new form has an empty name and the
        // edited one starts with "Mine".
        EXPECT_TRUE(d.field("name")->text().endsWith("A"));
    }
}
