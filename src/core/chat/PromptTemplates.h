#pragma once
// The built-in prompt templates, one English and one Chinese set, and the small template
// language every feature fills them with:
//   "{{name}}"                      a placeholder, replaced by the variable's value;
//   "{{#name}}...{{/name}}"         kept when the variable is set (present, not false, not "");
//   "{{^name}}...{{/name}}"         kept when it is not.
// The set follows the UI language: the chosen locale, or while the system is followed the
// system's supported language; "en" picks English, anything else Chinese. The choice is
// cached and dropped when the user changes the language.
//
// A user may override a template under its key in the `custom_prompts` preference; which of
// the two ways an override applies is the calling feature's choice (see CustomPrompts).
#include "core/common/Json.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Variables of eval/evalWithTime, applied in list order.
using PromptVars = QList<QPair<QString, QString>>;
// Variables of the conditional forms: any JSON value, written as its text form (null as
// "null", booleans as "true"/"false", numbers as JSON writes them).
using PromptCondVars = QList<QPair<QString, Json>>;

class PromptTemplates {
public:
    PromptTemplates() = delete;

    // Every key, in catalogue order (32).
    static const QStringList& keys();
    static bool isKnownKey(const QString& key);
    // The built-in text of `key` in the current language; "" for an unknown key.
    static QString get(const QString& key);
    // The same in a given language, whatever the UI uses.
    static QString get(const QString& key, bool chinese);
    // Whether the current set is the English one.
    static bool isEnglish();
    // Forgets the cached choice (done on every language change).
    static void dropCache();

    // Replaces "{{name}}" by each value in turn; a value inserted earlier is searched again
    // for later names. Unknown placeholders and section markers stay.
    static QString eval(QString text, const PromptVars& vars);
    // year, month, day, hour, minute, second of the local clock, without leading zeros.
    static PromptVars getTimeVariables();
    // The time variables first (a caller's entry of the same name takes over the value but
    // keeps the place), then the caller's entries.
    static QString evalWithTime(const QString& text, const PromptVars& vars);
    // Positive sections, then negative sections, then placeholders; each pass runs once.
    static QString evalWithConditions(const QString& text, const PromptCondVars& vars);
    static QString evalWithConditionsAndTime(const QString& text, const PromptCondVars& vars);
    // The text form of a variable's value in the conditional forms.
    static QString valueText(const Json& value);

    // Request context
    static QString rolePlaySystem() { return get(QStringLiteral("rolePlaySystem")); }
    static QString roleSettings() { return get(QStringLiteral("roleSettings")); }
    static QString personalityPrompt() { return get(QStringLiteral("personalityPrompt")); }
    static QString scenarioPrompt() { return get(QStringLiteral("scenarioPrompt")); }
    static QString eventDescriptionPrompt() { return get(QStringLiteral("eventDescriptionPrompt")); }
    static QString messageExamplePrompt() { return get(QStringLiteral("messageExamplePrompt")); }
    static QString postHistoryInstructionsPrompt() { return get(QStringLiteral("postHistoryInstructionsPrompt")); }
    static QString maskSettings() { return get(QStringLiteral("maskSettings")); }
    static QString notebookAutoLoadPrompt() { return get(QStringLiteral("notebookAutoLoadPrompt")); }
    static QString memoryPrompt() { return get(QStringLiteral("memoryPrompt")); }
    static QString persistentMemoryPrompt() { return get(QStringLiteral("persistentMemoryPrompt")); }
    static QString knowledgeBasePrompt() { return get(QStringLiteral("knowledgeBasePrompt")); }
    // After-steps and actions of a conversation
    static QString memoryExtractorPrompt() { return get(QStringLiteral("memoryExtractorPrompt")); }
    static QString suggestedRepliesPrompt() { return get(QStringLiteral("suggestedRepliesPrompt")); }
    static QString titlePrompt() { return get(QStringLiteral("titlePrompt")); }
    static QString historySummaryPrompt() { return get(QStringLiteral("historySummaryPrompt")); }
    static QString chatRewritePrompt() { return get(QStringLiteral("chatRewritePrompt")); }
    static QString eventCompletePrompt() { return get(QStringLiteral("eventCompletePrompt")); }
    // Other features
    static QString groupChatSystem() { return get(QStringLiteral("groupChatSystem")); }
    static QString voicePrompt() { return get(QStringLiteral("voicePrompt")); }
    static QString translatePrompt() { return get(QStringLiteral("translatePrompt")); }
    static QString roleUpdateAISystemPrompt() { return get(QStringLiteral("roleUpdateAISystemPrompt")); }
    static QString imageToCharacterPrompt() { return get(QStringLiteral("imageToCharacterPrompt")); }
    static QString imageContextSummaryPrompt() { return get(QStringLiteral("imageContextSummaryPrompt")); }
    static QString momentsGeneratorPrompt() { return get(QStringLiteral("momentsGeneratorPrompt")); }
    static QString momentsCommentReplyPrompt() { return get(QStringLiteral("momentsCommentReplyPrompt")); }
    static QString storyContinuationPrompt() { return get(QStringLiteral("storyContinuationPrompt")); }
    static QString storyEndingPrompt() { return get(QStringLiteral("storyEndingPrompt")); }
    static QString storySubsequentRewritePrompt() { return get(QStringLiteral("storySubsequentRewritePrompt")); }
    static QString storySingleRewritePrompt() { return get(QStringLiteral("storySingleRewritePrompt")); }
    static QString livePageGeneratorPrompt() { return get(QStringLiteral("livePageGeneratorPrompt")); }
    static QString livePageModifierPrompt() { return get(QStringLiteral("livePageModifierPrompt")); }
};

// One template set: key -> text, in catalogue order. Defined by PromptTemplatesEn.cpp and
// PromptTemplatesZh.cpp.
struct PromptTemplateEntry {
    const char* key;
    const char* text;
};
const QList<PromptTemplateEntry>& promptTemplatesEn();
const QList<PromptTemplateEntry>& promptTemplatesZh();
