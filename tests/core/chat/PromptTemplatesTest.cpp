/*
 * Checks how prompt texts are chosen and filled in. PromptTemplates supplies a catalogue in
 * English and Chinese, replaces placeholders, and keeps or drops conditional sections, while
 * CustomPrompts puts the user's overrides in front of the built-in texts. The current time comes
 * from Clock and the language from the LocaleService singleton, and both are shared by the whole
 * process, so a test that depends on one sets it first. The chosen language is also cached, which
 * makes the order of calls in the language test matter.
 */
#include "core/chat/CustomPrompts.h"
#include "core/chat/PromptTemplates.h"
#include "core/common/Clock.h"
#include "core/l10n/LocaleService.h"
#include "core/store/StorageService.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {
// Collects the distinct markers of a text, section markers with #, ^ or / included. Being a set,
// it ignores order and repetition, so two translations may arrange the same variables differently
// and still compare equal.
QSet<QString> placeholders(const QString& text)
{
    static const QRegularExpression p(QStringLiteral("\\{\\{[#^/]?\\w+\\}\\}"));
    QSet<QString> out;
    auto it = p.globalMatch(text);
    while (it.hasNext()) out << it.next().captured();
    return out;
}

// Fixes the time to 2 January 2026 with second 7. Every part but the year can thus have a single
// digit, which shows whether a leading zero is added.
void fixClock(int hour, int minute)
{
    // The values are captured by copy because the function is called after fixClock has returned.
    Clock::setNow([hour, minute] { return QDateTime(QDate(2026, 1, 2), QTime(hour, minute, 7)); });
}
}

TEST(PromptTemplates, EvalReplacesInMapOrderAndSearchesEarlierValuesAgain)
{
    // Entries are applied one after another to the whole text. Here a turns it into "{{b}} {{b}}",
    // and b then replaces both.
    EXPECT_EQ(PromptTemplates::eval("{{a}} {{b}}", {{"a", "{{b}}"}, {"b", "x"}}), "x x");
    // With b first the text becomes "{{a}} x". The {{b}} that a brings in afterwards finds no
    // later entry and stays.
    EXPECT_EQ(PromptTemplates::eval("{{a}} {{b}}", {{"b", "x"}, {"a", "{{b}}"}}), "{{b}} x");
    // Plain eval knows nothing of sections: their markers stay even when the variable has a value.
    EXPECT_EQ(PromptTemplates::eval("{{a}} {{missing}} {{#a}}s{{/a}}", {{"a", "1"}}), "1 {{missing}} {{#a}}s{{/a}}");
    // A value goes in literally. The $1 and the backslash must not be read as a capture reference
    // or an escape.
    EXPECT_EQ(PromptTemplates::eval("{{a}}{{a}}", {{"a", "$1\\"}}), "$1\\$1\\");
}

TEST(PromptTemplates, TimeVariablesHaveNoLeadingZerosAndCallerEntriesWin)
{
    fixClock(9, 5);
    const QString t = "{{year}}-{{month}}-{{day}} {{hour}}:{{minute}}:{{second}}";
    EXPECT_EQ(PromptTemplates::evalWithTime(t, {}), "2026-1-2 9:5:7");
    // The caller's hour takes the place of the clock's 9, while the minute and second still come
    // from the clock.
    EXPECT_EQ(PromptTemplates::evalWithTime(t, {{"hour", "23"}}), "2026-1-2 23:5:7");
    // Time first: a caller's value that carries a time placeholder keeps it.
    EXPECT_EQ(PromptTemplates::evalWithTime("{{v}} {{minute}}", {{"v", "{{hour}}"}}), "{{hour}} 5");
    // The result is an ordered list of pairs, not a map, since eval depends on the order of its
    // entries.
    const PromptVars vars = PromptTemplates::getTimeVariables();
    ASSERT_EQ(vars.size(), 6);
    EXPECT_EQ(vars[0].first, "year");
    EXPECT_EQ(vars[5].first, "second");
}

TEST(PromptTemplates, ConditionalSections)
{
    // Holds a positive and a negative section on the same variable, so each case shows exactly one
    // of the two, and the outer letters a, b and c show that nothing around them is lost.
    const QString text = "a{{#s}}[{{s}}]{{/s}}b{{^s}}<none>{{/s}}c";
    struct Case {
        const char* name;
        PromptCondVars vars;
        QString out;
    };
    // A value counts as unset when it is absent, null, an empty string or the boolean false. The
    // number 0 and the text "false" count as set, which differs from the usual truth rules of many
    // languages.
    const std::vector<Case> cases = {
        {"absent", {}, "ab<none>c"},
        {"empty", {{"s", Json("")}}, "ab<none>c"},
        {"false", {{"s", Json(false)}}, "ab<none>c"},
        {"null", {{"s", Json()}}, "ab<none>c"},
        {"text", {{"s", Json("v")}}, "a[v]bc"},
        {"text false is set", {{"s", Json("false")}}, "a[false]bc"},
        {"true", {{"s", Json(true)}}, "a[true]bc"},
        {"number", {{"s", Json(0)}}, "a[0]bc"},
    };
    for (const auto& c : cases) EXPECT_EQ(PromptTemplates::evalWithConditions(text, c.vars), c.out) << c.name;
    // Sections span lines; an absent value outside a section is written "null".
    EXPECT_EQ(PromptTemplates::evalWithConditions("x{{#m}}\nline\n{{/m}}y {{n}}", {{"n", Json()}}), "xy null");
    // Sections of one kind do not nest: the inner markers stay when the outer one stays.
    EXPECT_EQ(PromptTemplates::evalWithConditions("{{#a}}1{{#b}}2{{/b}}3{{/a}}", {{"a", Json("x")}, {"b", Json("y")}}),
              "1{{#b}}2{{/b}}3");
    // A negative section inside a kept positive one is still evaluated.
    EXPECT_EQ(PromptTemplates::evalWithConditions("{{#a}}1{{^b}}2{{/b}}3{{/a}}", {{"a", Json("x")}}), "123");
    // Time placeholders are filled both inside a kept section and outside it.
    fixClock(14, 30);
    EXPECT_EQ(PromptTemplates::evalWithConditionsAndTime("{{#s}}{{hour}}{{/s}}|{{minute}}", {{"s", Json(true)}}), "14|30");
}

TEST(PromptTemplates, CatalogueIsCompleteInBothLanguages)
{
    // A prompt added to or removed from the catalogue changes this count, and each key must have a
    // text in both languages.
    ASSERT_EQ(PromptTemplates::keys().size(), 32);
    EXPECT_EQ(PromptTemplates::keys().first(), "rolePlaySystem");
    for (const QString& key : PromptTemplates::keys()) {
        const QString en = PromptTemplates::get(key, false);
        const QString zh = PromptTemplates::get(key, true);
        ASSERT_FALSE(en.isEmpty()) << key.toStdString();
        ASSERT_FALSE(zh.isEmpty()) << key.toStdString();
        for (const QString& t : {en, zh}) {
            // Exactly one newline ends each text. Callers that append to a template, as the custom
            // prompt test does, can rely on starting a fresh line.
            EXPECT_TRUE(t.endsWith('\n') && !t.endsWith("\n\n")) << key.toStdString();
        }
        // The same variables are filled whatever the language, so a marker present in only one
        // translation would either stay in the prompt or lose its value.
        EXPECT_EQ(placeholders(en), placeholders(zh)) << key.toStdString();
        // This one template consists of a placeholder alone, so there is nothing to translate and
        // both languages match.
        if (key != "postHistoryInstructionsPrompt") { EXPECT_NE(en, zh) << key.toStdString(); }
    }
    EXPECT_EQ(PromptTemplates::get("postHistoryInstructionsPrompt", false), "{{post_history_instructions}}\n");
    EXPECT_EQ(PromptTemplates::get("postHistoryInstructionsPrompt", true), "{{post_history_instructions}}\n");
    // An unknown key gives an empty string, not an error, so a misspelt key shows up only as
    // missing text.
    EXPECT_EQ(PromptTemplates::get("noSuchKey"), "");
}

TEST(PromptTemplates, QuotedTextsAndFormatLines)
{
    // These texts are compared in full, blank lines and final newline included, while the table
    // below looks only for fragments inside longer prompts.
    EXPECT_EQ(PromptTemplates::get("personalityPrompt", false),
              "{{char}}'s personality traits:\n\n{{personality}}\n\nPlease ensure that your answers always conform to these personality traits.\n");
    EXPECT_EQ(PromptTemplates::get("titlePrompt", false),
              "Please generate a short title (no more than 20 characters) for the following conversation.\n<Conversation Content>\n"
              "{{conversation}}\n<Conversation Content>\n\nDirectly output the title, do not add any other explanations or numbering:\n");
    struct Line {
        const char* key;
        bool zh;
        const char* text;
    };
    // Each fragment pins wording, numbering or line breaks in one language. Changing a prompt on
    // purpose means changing its entry here as well.
    const std::vector<Line> lines = {
        {"memoryExtractorPrompt", false, "Please return newly discovered facts in JSON array format, each fact should be a complete sentence. For example:"},
        {"memoryExtractorPrompt", false, "Example when there is no valid information:\n[]\n"},
        {"suggestedRepliesPrompt", false, "5. Directly output two replies, one per line, without any other explanations or numbering"},
        {"eventCompletePrompt", false, "\"completion_status\": Boolean value"},
        {"historySummaryPrompt", false, "use {{user}} to refer to the user, use {{char}} to refer to the AI assistant"},
        {"groupChatSystem", false, "you can simply reply \"...\" to indicate silence"},
        {"storyEndingPrompt", true, "   - 角色对话：角色名: 对话内容（角色名必须是以下之一：{{roles_list}}）\n   - 旁白：[旁白] 描述内容\n"},
        {"storySubsequentRewritePrompt", false, "Existing Plot:\n{{context_text}}"},
        {"storySubsequentRewritePrompt", false, "2. Maintain coherence with previous plot\n3. Maintain character personality consistency\n"},
        {"storyContinuationPrompt", false, "3. Advance plot development\n4. Each dialogue"},
        {"storySingleRewritePrompt", true, "3. {{#is_aside}}格式：[旁白] 描述内容{{/is_aside}}{{^is_aside}}格式：{{current_role_name}}: 对话内容{{/is_aside}}"},
        {"livePageGeneratorPrompt", false, "<KivelLivePageDataDemo>Sample JSON data string</KivelLivePageDataDemo>"},
        {"livePageGeneratorPrompt", true, "<KivelLivePageShowIcon>true|false</KivelLivePageShowIcon>"},
        {"livePageModifierPrompt", false, "```json\n{{current_config}}\n```"},
        {"momentsGeneratorPrompt", false, "- search_keywords: Keywords for searching images (English, for Unsplash API search, no more than two words)"},
        {"momentsCommentReplyPrompt", true, "{{moment_content}}{{existing_comments}}{{chat_context}}"},
        {"roleUpdateAISystemPrompt", false, "<Current Character Data>\n{{role_data}}\n</Current Character Data>"},
    };
    // The fragments are read as UTF-8 because some of them are Chinese. Key and fragment are
    // printed on failure, since the loop itself does not tell which entry broke.
    for (const auto& l : lines)
        EXPECT_TRUE(PromptTemplates::get(l.key, l.zh).contains(QString::fromUtf8(l.text))) << l.key << " / " << l.text;
    // Only the Chinese page generator describes the host-performed request.
    EXPECT_TRUE(PromptTemplates::get("livePageGeneratorPrompt", true).contains("window.kivel.fetch"));
    EXPECT_FALSE(PromptTemplates::get("livePageGeneratorPrompt", false).contains("window.kivel.fetch"));
}

TEST(PromptTemplates, FilledStoryAndPictureTemplates)
{
    // The template holds a positive and a negative section on is_aside, so one flag picks either
    // the narration format or the format with a character's name.
    const QString rewrite = PromptTemplates::get("storySingleRewritePrompt", false);
    const QString aside = PromptTemplates::evalWithConditions(rewrite, {{"is_aside", Json(true)}, {"current_role_name", Json("Ann")}});
    EXPECT_TRUE(aside.contains("3. Format: [Narration] Description content\n"));
    EXPECT_FALSE(aside.contains("Ann: Dialogue content"));
    // An explicit false selects the negative section, and the placeholder inside it is still
    // filled, giving "Ann: Dialogue content".
    const QString line = PromptTemplates::evalWithConditions(rewrite, {{"is_aside", Json(false)}, {"current_role_name", Json("Ann")}});
    EXPECT_TRUE(line.contains("3. Format: Ann: Dialogue content\n"));

    // A JSON number is written as plain digits, so the count 5 reads "exactly 5 lines".
    const QString ending = PromptTemplates::evalWithConditions(PromptTemplates::get("storyEndingPrompt", false), {{"count", Json(5)}});
    EXPECT_TRUE(ending.endsWith("6. Directly output dialogue content, do not add any explanations or summaries\n\n"
                                "Please ensure output of exactly 5 lines of dialogue:\n"));

    const QString picture = PromptTemplates::get("imageToCharacterPrompt", false);
    EXPECT_TRUE(PromptTemplates::evalWithConditions(picture, {})
                    .endsWith("Please answer in English and only return the JSON object without any additional text.\n"));
    // The blank line before the extra information belongs to the section. Without a description it
    // disappears too, and the text ends with its usual single newline.
    EXPECT_TRUE(PromptTemplates::evalWithConditions(picture, {{"user_description", Json("tall")}})
                    .endsWith("additional text.\n\nAdditional information provided by user: tall\n"));
}

TEST(PromptTemplates, LanguageFollowsTheChosenLocaleElseThePrimarySystemLanguage)
{
    LocaleService& locale = LocaleService::instance();
    // Only the first system language counts. French is not Chinese, so English is used although
    // zh-CN comes second.
    locale.setSystemLanguagesForTesting({"fr-FR", "zh-CN"});
    // An earlier test may already have cached a language, so the cache has to go before the new
    // system languages can take effect.
    PromptTemplates::dropCache();
    EXPECT_TRUE(PromptTemplates::isEnglish());
    EXPECT_EQ(PromptTemplates::personalityPrompt(), PromptTemplates::get("personalityPrompt", false));

    // Setting the locale renews the cached language by itself; no dropCache is needed here.
    locale.setLocale("zh");
    EXPECT_FALSE(PromptTemplates::isEnglish());
    EXPECT_EQ(PromptTemplates::personalityPrompt(), PromptTemplates::get("personalityPrompt", true));

    locale.setLocale("system");
    EXPECT_TRUE(PromptTemplates::isEnglish());
    // Changes the system language without a setLocale call. The cached English answer therefore
    // stays until the locale is set again, even to the same value "system".
    locale.setSystemLanguageForTesting("zh-TW");
    EXPECT_TRUE(PromptTemplates::isEnglish()); // cached until the next language change
    locale.setLocale("system");
    EXPECT_FALSE(PromptTemplates::isEnglish());
    // An explicit choice wins over the system language, which is still zh-TW at this point.
    locale.setLocale("en");
    EXPECT_EQ(PromptTemplates::rolePlaySystem(), PromptTemplates::get("rolePlaySystem", false));
}

TEST(CustomPrompts, WholeAndExpandStyles)
{
    // Covers the kinds of override: text with the {{original}} marker, an empty string, and a
    // value that is not a string.
    const Json overrides{{"memoryExtractorPrompt", "{{original}}Extra rule"}, {"roleSettings", "{{original}}Extra rule"},
                         {"titlePrompt", ""}, {"broken", 5}};
    const QString builtIn = PromptTemplates::memoryExtractorPrompt();
    // Expanding puts the built-in text in place of {{original}}, so the user's rule is added to
    // it. The whole style on the next line returns the override untouched, marker included.
    EXPECT_EQ(CustomPrompts::expand(overrides, "memoryExtractorPrompt"), builtIn + "Extra rule");
    EXPECT_EQ(CustomPrompts::whole(overrides, "roleSettings"), "{{original}}Extra rule");
    // An empty string is a real override and blanks the prompt; it does not bring back the
    // built-in text.
    EXPECT_EQ(CustomPrompts::expand(overrides, "titlePrompt"), "");
    EXPECT_EQ(CustomPrompts::whole(overrides, "personalityPrompt"), PromptTemplates::personalityPrompt());
    // The number 5 is ignored as if no override were stored, so the fallback given by the caller
    // is returned. Without such an argument, as in the line above, the built-in text is used.
    EXPECT_EQ(CustomPrompts::whole(overrides, "broken", "B"), "B");
    EXPECT_TRUE(CustomPrompts::has(overrides, "titlePrompt"));
    EXPECT_FALSE(CustomPrompts::has(overrides, "broken"));
}

TEST(CustomPrompts, LoadGivesTheStoredMapAndNothingForAnUnreadablePreference)
{
    StorageService storage;
    EXPECT_EQ(CustomPrompts::load(storage), Json::object());
    storage.saveCustomPrompts(Json{{"titlePrompt", "T {{conversation}}"}});
    EXPECT_EQ(CustomPrompts::load(storage), (Json{{"titlePrompt", "T {{conversation}}"}}));
    // Writes the raw preference directly, as saveCustomPrompts takes JSON and could not store
    // broken text. Loading must then give an empty object instead of throwing, which leaves the
    // built-in prompts in use.
    storage.preferences().setString("custom_prompts", "[not an object");
    EXPECT_EQ(CustomPrompts::load(storage), Json::object());
}
