/*
 * Checks the translation of a role's text fields by a model, and the prompt and configuration it
 * uses. RoleTranslation::run knows the editor only through hooks: it reads a field, sends its
 * text, writes the answer back and asks keepGoing whether to go on. Here a fake editor supplies
 * the hooks and records what was sent and which failures were reported, so no network is needed.
 * Fields go one after another in a fixed order, empty ones are skipped, and a failing one is
 * reported without ending the run.
 */
#include "core/common/KivelError.h"
#include "core/common/Clock.h"
#include "core/l10n/LocaleService.h"
#include "core/l10n/Tx.h"
#include "core/roles/RoleTranslation.h"
#include "support/TaskRunner.h"

#include <QMap>
#include <gtest/gtest.h>

namespace {
// An editor form and a model that answers "<text> [to]" and fails on chosen inputs.
struct FakeEditor {
    QMap<QString, QString> fields;
    QStringList failOn;
    QString cancelOn; // the user cancels while this text is being translated
    bool flag = true;
    QStringList sentTexts;
    QStringList failures;

    // The hooks hold a pointer to this object, so the editor must stay in place until the run has
    // finished.
    RoleTranslation::Hooks hooks()
    {
        RoleTranslation::Hooks h;
        // value() gives empty text for a key that isn't there, so a form with missing fields
        // behaves like one with empty fields.
        h.readField = [this](const QString& k) { return fields.value(k); };
        h.writeField = [this](const QString& k, const QString& t) { fields[k] = t; };
        h.keepGoing = [this] { return flag; };
        h.onFailure = [this](const QString& m) { failures << m; };
        h.send = [this](Json config, Json messages) -> QCoro::Task<QString> {
            // Two messages are expected: the system prompt first, then the text to translate.
            const QString text = qs(messages[1]["content"]);
            sentTexts << text;
            EXPECT_EQ(config["id"], "cfg");
            EXPECT_EQ(messages[0]["role"], "system");
            // The flag drops while the request is under way and the answer is still returned, so
            // the run has to ask again after the answer and not just before sending.
            if (text == cancelOn) flag = false;
            if (failOn.contains(text)) throw KivelError("Send message error: HTTP 500");
            co_return text + " [to]";
        };
        return h;
    }
};

QMap<QString, QString> fullForm()
{
    // Each value is different, so a sent text tells which field it came from.
    return {{"name", "n"}, {"desp", "d"}, {"first_message", "f"}, {"personality", "p"}, {"scenario", "s"},
            {"mes_example", "m"}, {"system_prompt", "sp"}, {"post_history_instructions", "ph"}, {"creator_notes", "c"}};
}
}

TEST(RoleTranslation, RunsOverTheFilledFieldsInOrder)
{
    struct Case {
        const char* name;
        QStringList emptied, failOn;
        QString cancelOn;
        QStringList expectedSent;
        QString closing;
        int failures;
    };
    // The expected texts are the short values from fullForm() in the order they must be sent. In
    // the cancel case "f" has already gone out and still appears in the list, but nothing after it
    // does.
    const Case cases[] = {
        {"all", {}, {}, {}, {"n", "d", "f", "p", "s", "m", "sp", "ph"}, "Translate success", 0},
        {"empty fields skipped", {"desp", "scenario"}, {}, {}, {"n", "f", "p", "m", "sp", "ph"}, "Translate success", 0},
        {"a failure is named and the run goes on", {}, {"s"}, {}, {"n", "d", "f", "p", "s", "m", "sp", "ph"},
         "Translate finished, these items failed: Scenario settings", 1},
        {"cancel during item 3", {}, {}, "f", {"n", "d", "f"}, "Translate canceled", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEditor editor;
        editor.fields = fullForm();
        for (const QString& k : c.emptied) editor.fields[k] = "";
        editor.failOn = c.failOn;
        editor.cancelOn = c.cancelOn;
        // Runs the coroutine to its end before the checks below look at what the editor recorded.
        const auto outcome = runTask(RoleTranslation::run(Json{{"id", "cfg"}}, "sys", editor.hooks()));
        EXPECT_EQ(editor.sentTexts, c.expectedSent);
        EXPECT_EQ(outcome.closingMessage(), c.closing);
        EXPECT_EQ(editor.failures.size(), c.failures);
        EXPECT_EQ(editor.fields["creator_notes"], "c") << "creator notes are never translated";
        for (const QString& text : c.expectedSent) {
            // Looks up which field holds the translated text. QMap::key gives an empty key when no
            // field has it, which is what a failed or cancelled item must show: its field keeps
            // the old text.
            const QString key = editor.fields.key(text + " [to]");
            if (text == c.cancelOn || c.failOn.contains(text)) EXPECT_TRUE(key.isEmpty()) << text.toStdString();
            else EXPECT_FALSE(key.isEmpty()) << text.toStdString();
        }
    }
}

TEST(RoleTranslation, FailureMessageNamesTheItem)
{
    FakeEditor editor;
    // The other fields are missing and read as empty, so this one request is sent and its failure
    // is the only message.
    editor.fields = {{"scenario", "s"}};
    editor.failOn = {"s"};
    runTask(RoleTranslation::run(Json{{"id", "cfg"}}, "sys", editor.hooks()));
    EXPECT_EQ(editor.failures, QStringList{"Translate failed: Scenario settings - Send message error: HTTP 500"});
}

TEST(RoleTranslation, PromptTakesTheOverrideLanguageAndTime)
{
    // A fixed time with a one-digit hour and minute, which shows below that the prompt's numbers
    // are not padded.
    Clock::setNow([] { return QDateTime(QDate(2026, 3, 4), QTime(7, 5, 9)); });
    // With no translatePrompt in the settings the built-in text is used, and an empty language
    // simply leaves a gap before the comma.
    EXPECT_EQ(RoleTranslation::systemPrompt("", Json::object()),
              "You are a translation assistant, please translate the user's input text into , be careful not to "
              "translate the variables wrapped in {{}}. Directly output the translation result, do not output any "
              "other content\n");
    // The prompt from the settings replaces the built-in one and has its known variables filled
    // in: 07:05 gives "7:5". A name it doesn't know, {{x}}, is left as it stands.
    EXPECT_EQ(RoleTranslation::systemPrompt("Deutsch", Json{{"translatePrompt", "To {{target_language}} at {{hour}}:{{minute}} {{x}}"}}),
              "To Deutsch at 7:5 {{x}}");
    // Comes last because the locale decides the language of the built-in prompt, and the check
    // above expects the English one.
    LocaleService::instance().setLocale("zh");
    EXPECT_TRUE(RoleTranslation::systemPrompt(QString::fromUtf8("中文"), Json::object()).startsWith(QString::fromUtf8("你是一个翻译助手，请将用户输入的文本翻译成中文")));
}

TEST(RoleTranslation, ChoosesTheActiveConfiguration)
{
    EXPECT_EQ(RoleTranslation::chooseApiConfig(Json::parse(R"([{"id":"a"},{"id":"b","isActive":"true"}])"))["id"], "b");
    EXPECT_EQ(RoleTranslation::chooseApiConfig(Json::parse(R"([{"id":"a"},{"id":"b"}])"))["id"], "a");
    // With no configurations the result is an empty object, not null.
    EXPECT_EQ(RoleTranslation::chooseApiConfig(Json::array()), Json::object());
}
