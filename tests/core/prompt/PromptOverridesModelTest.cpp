/*
 * Checks the replacements for built-in prompt templates: which templates can be replaced, how
 * editor text becomes a stored value, and how replacements are applied and reset. Editor text
 * passes through editorValue, whose optional result has the form apply takes: a text replaces the
 * template, no value removes the replacement. Replacements are stored as one JSON map under
 * custom_prompts, and a map that cannot be read blocks apply until resetAll sets it aside.
 */
#include "core/prompt/PromptOverridesModel.h"

#include "core/chat/PromptTemplates.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/store/Preferences.h"
#include "core/store/StorageService.h"

#include <QSet>
#include <QFile>
#include <gtest/gtest.h>

TEST(PromptOverridesModel, OffersOnlyTemplatesSomeFeatureReadsTheReplacementOf)
{
    // A set swallows repeated keys, so comparing its size with the number of entries below reveals
    // a duplicate.
    QSet<QString> keys;
    for (const auto& e : PromptOverridesModel::entries()) {
        EXPECT_TRUE(PromptTemplates::isKnownKey(e.key)) << e.key.toStdString();
        EXPECT_FALSE(PromptOverridesModel::defaultText(e.key).isEmpty()) << e.key.toStdString();
        keys.insert(e.key);
    }
    EXPECT_EQ(keys.size(), PromptOverridesModel::entries().size()) << "each once";
    // A fixed count, so adding or removing an offered template has to be a deliberate change here
    // too.
    EXPECT_EQ(keys.size(), 28);
    // Their replacements would change nothing: the readers use the built-in texts.
    for (const char* unread : {"eventCompletePrompt", "postHistoryInstructionsPrompt", "storyContinuationPrompt", "voicePrompt"})
        EXPECT_FALSE(keys.contains(unread)) << unread;
    // The first and last keys pin the order of the entries.
    EXPECT_EQ(PromptOverridesModel::entries().front().key, "rolePlaySystem");
    EXPECT_EQ(PromptOverridesModel::entries().back().key, "notebookAutoLoadPrompt");
    EXPECT_EQ(PromptOverridesModel::entry("titlePrompt")->name(), "Title Prompt");
    UiLanguage::setChinese(true);
    // Names and descriptions are looked up when called, so the same entries answer in Chinese
    // after the switch.
    EXPECT_EQ(PromptOverridesModel::entry("suggestedRepliesPrompt")->name(), QString::fromUtf8("AI帮答提示词"));
    EXPECT_EQ(PromptOverridesModel::entry("eventDescriptionPrompt")->description(), QString::fromUtf8("事件书事件提示模版"));
}

TEST(PromptOverridesModel, EditorSaveRules)
{
    const QString def = "Built-in text";
    struct Case {
        const char* field;
        // No value means the built-in text applies; an empty string is a real replacement with
        // nothing in it.
        std::optional<QString> value;
    };
    // The field is compared with the default exactly, so one trailing space makes a replacement.
    // Each {{original}} is expanded to the built-in text, and the comparison comes before the
    // expansion: "{{original}}" alone yields the text and not an empty optional.
    const std::vector<Case> cases = {
        {"Built-in text", std::nullopt},
        {"Built-in text ", QString("Built-in text ")},
        {"", QString("")},
        {"Before {{original}} after", QString("Before Built-in text after")},
        {"{{original}}{{original}}", QString("Built-in textBuilt-in text")},
        {"{{original}}", QString("Built-in text")},
    };
    for (const Case& c : cases) EXPECT_EQ(PromptOverridesModel::editorValue(c.field, def), c.value) << c.field;
}

TEST(PromptOverridesModel, ApplyAndResetAll)
{
    StorageService s;
    // unknownKey belongs to no template and shows whether a write rebuilds the map or edits it.
    s.saveCustomPrompts(Json{{"titlePrompt", "mine"}, {"unknownKey", "kept"}});
    PromptOverridesModel m(s);
    m.load();
    EXPECT_TRUE(m.isCustomized("titlePrompt"));
    const QString def = PromptOverridesModel::defaultText("titlePrompt");

    // "mine" stays in place here; removing a replacement takes std::nullopt, as further down.
    m.apply("titlePrompt", def); // the default text itself: nothing changes
    EXPECT_EQ(s.getCustomPrompts()["titlePrompt"], "mine");
    m.apply("memoryPrompt", QString(""));
    EXPECT_EQ(s.getCustomPrompts()["memoryPrompt"], "") << "an empty text is a replacement";
    m.apply("titlePrompt", std::nullopt);
    EXPECT_FALSE(s.getCustomPrompts().contains("titlePrompt"));
    EXPECT_EQ(s.getCustomPrompts()["unknownKey"], "kept") << "members under other keys survive";
    // Unlike a single removal, this also drops the unknown key. The preference stays and holds an
    // empty map.
    m.resetAll();
    EXPECT_EQ(s.getCustomPrompts(), Json::object());
    EXPECT_EQ(*Preferences::instance().getString("custom_prompts"), "{}");
}

TEST(PromptOverridesModel, UnreadableMapIsReportedAndNeverWrittenOverButResetClearsIt)
{
    StorageService s;
    // Valid JSON, but the replacement is a number instead of a text, which makes the map
    // unreadable.
    Preferences::instance().setString("custom_prompts", R"({"titlePrompt":5})");
    PromptOverridesModel m(s);
    m.load();
    // Loading counts as finished even when it failed, so error() is what tells the two apart.
    EXPECT_TRUE(m.isLoaded());
    EXPECT_FALSE(m.error().isEmpty());
    EXPECT_THROW(m.apply("titlePrompt", QString("x")), KivelError);
    // Removing is refused as well, since it would also rewrite the whole map.
    EXPECT_THROW(m.apply("titlePrompt", std::nullopt), KivelError);
    EXPECT_EQ(*Preferences::instance().getString("custom_prompts"), R"({"titlePrompt":5})");
    // Returns the path of a file holding the old text, and leaves the model usable without another
    // load.
    const QString aside = m.resetAll();
    EXPECT_TRUE(m.error().isEmpty());
    EXPECT_EQ(s.getCustomPrompts(), Json::object());
    QFile kept(aside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "what could not be read is kept";
    EXPECT_EQ(kept.readAll(), R"({"titlePrompt":5})");
    EXPECT_EQ(m.resetAll(), QString()) << "a map that reads is only emptied";
}
