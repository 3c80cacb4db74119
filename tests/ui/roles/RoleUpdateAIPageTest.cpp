/*
 * Checks the AI update of a role from the typed request to the value handed back. A canned chat
 * completion is registered on a fake HTTP server, the stored API configuration is pointed at it,
 * and the page is opened by route name or from the role editor. The configuration has to be stored
 * before a submission, because the request goes to the address found there. The task returned by
 * the push stays pending while the page is open, so the tests await it after acceptChanges or
 * closePage.
 */
#include "RolesFixture.h"

#include "core/roles/JsonVariant.h"
#include "core/shell/AppErrorHandler.h"
#include "support/FakeHttpServer.h"
#include "ui/roles/RoleUpdateAIPage.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>

namespace {
// Wraps the text as the assistant message of the first choice. dump() escapes quotes and newlines,
// so the content may itself be JSON or a fenced block and still arrive as one string.
FakeResponse chatReply(const std::string& content)
{
    FakeResponse r;
    r.body = Json{{"id", "x"}, {"object", "chat.completion"}, {"created", 1}, {"model", "m"},
                  {"choices", Json::array({Json{{"index", 0}, {"message", Json{{"role", "assistant"}, {"content", content}}},
                                                {"finish_reason", "stop"}}})}}
                 .dump();
    return r;
}

// Overwrites the whole stored list with one active configuration. The base address ends in "/v1",
// so the request reaches the "/v1/chat/completions" path the replies are registered under. The
// active flag is the string "true", not a boolean.
void useServer(const FakeHttpServer& server)
{
    StorageService().saveApiConfigs(Json::array({Json{{"id", "c"}, {"apiSpec", "openai"}, {"isActive", "true"},
                                                      {"apiBaseUrl", (server.baseUrl() + "/v1").toStdString()},
                                                      {"apiKey", "sk-test-abcdefghijkl"}, {"chatModel", "m"}}}));
}

// The role the tests start from; a test copies it and alters the copy, so kRole stays usable as
// the expected value after a discard.
const Json kRole{{"name", "Mia"}, {"description", "quiet"}, {"personality", "shy"}, {"scenario", "s"},
                 {"first_mes", "hi"}, {"mes_example", ""}, {"creator_notes", ""}, {"system_prompt", ""},
                 {"post_history_instructions", ""}, {"alternate_greetings", Json::array({"a"})}};
}

TEST_F(RolesFixture, AiUpdateShowsTheComparisonAndHandsTheReplyBack)
{
    FakeHttpServer server;
    Json changed = kRole;
    changed["personality"] = "bold";
    // The reply comes inside a Markdown code fence, so the page has to take the fence off before
    // the JSON can be parsed.
    server.reply("POST", "/v1/chat/completions", chatReply("```json\n" + changed.dump() + "\n```"));
    useServer(server);
    start();
    auto result = nav()->pushNamed("/role_update_ai", JsonVariant::wrap(kRole));
    auto* page = top<RoleUpdateAIPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->hintPanel()->isVisibleTo(page));
    // The spaces around the text must be gone in the request: the user message is compared with
    // "make her bold" below.
    page->modificationField()->setText("  make her bold ");
    runTask(page->submitModification());
    ASSERT_TRUE(page->hasChanges());
    EXPECT_TRUE(page->changesBand()->isVisibleTo(page));
    // Message 0 of the request carries the system prompt with the role in it, message 1 the user's
    // wish.
    const Json sent = Json::parse(server.lastRequest().body);
    EXPECT_EQ(sent["messages"][1]["content"], "make her bold");
    const std::string system = sent["messages"][0]["content"];
    EXPECT_NE(system.find(kRole.dump()), std::string::npos) << "the role's compact JSON, in its order";
    const QString html = page->comparisonHtml();
    EXPECT_TRUE(html.contains("#388E3C") && html.contains("bold"));
    EXPECT_TRUE(html.contains("#D32F2F") && html.contains("shy"));
    page->acceptChanges();
    // The push ends when the page closes, so its result can be awaited here but not before
    // acceptChanges.
    const QVariant back = runTask(std::move(result));
    EXPECT_EQ(jsonString(JsonVariant::unwrap(back), "personality"), "bold");
}

TEST_F(RolesFixture, AiUpdateRefusesRepliesThatAreNotObjectsAndDiscardRestores)
{
    FakeHttpServer server;
    // Well-formed JSON, but an array: parsing succeeds, and the refusal has to come from the check
    // for an object.
    server.reply("POST", "/v1/chat/completions", chatReply("[1,2]"));
    useServer(server);
    start();
    auto result = nav()->pushNamed("/role_update_ai", JsonVariant::wrap(kRole));
    auto* page = top<RoleUpdateAIPage>();
    ASSERT_NE(page, nullptr);
    // The field is still empty, so the submission stops at the toast and the server sees no
    // request.
    runTask(page->submitModification());
    EXPECT_EQ(ToastUtils::currentText(), "Please input modify description");
    EXPECT_EQ(server.requestCount(), 0u);
    page->modificationField()->setText("x");
    runTask(page->submitModification());
    EXPECT_FALSE(page->hasChanges());
    EXPECT_TRUE(ToastUtils::currentText().startsWith("AI modification failed: Exception: AI return data format incorrect: "));
    // A failed request leaves the typed text in place for another try.
    EXPECT_EQ(page->modificationField()->text(), "x");

    Json odd = kRole;
    odd["name"] = 7;
    // Registered for the same path as the array reply; the next submission has to receive this
    // one.
    server.reply("POST", "/v1/chat/completions", chatReply(odd.dump()));
    runTask(page->submitModification());
    ASSERT_TRUE(page->hasChanges()) << "a number is taken over as its text";
    page->discardChanges();
    EXPECT_FALSE(page->hasChanges());
    // Discarding goes back to the role as it was handed in, not to the reply with its name turned
    // into text.
    EXPECT_EQ(page->modifiedData(), kRole);
    page->closePage();
    // Closing without accepting gives an invalid QVariant, which is how the opener tells it from
    // an accepted change.
    EXPECT_FALSE(runTask(std::move(result)).isValid());
}

TEST_F(RolesFixture, AiUpdateWithoutConfigurationOrArgument)
{
    start();
    StorageService().saveApiConfigs(Json::array());
    auto result = nav()->pushNamed("/role_update_ai");
    auto* page = top<RoleUpdateAIPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->systemMessage().contains("{}")) << "no argument: the role data is {}";
    page->modificationField()->setText("x");
    runTask(page->submitModification());
    EXPECT_EQ(ToastUtils::currentText(), "AI modification failed: Exception: No available API config");
    page->closePage();
    runTask(std::move(result));
}

TEST_F(RolesFixture, EditorAppliesTheAcceptedUpdate)
{
    FakeHttpServer server;
    Json changed = kRole;
    // Three differences from the role: a key left out, a new name, and greetings sent as one
    // string instead of an array.
    changed.erase("scenario");
    changed["name"] = "Mia2";
    changed["alternate_greetings"] = "one\n  \ntwo";
    server.reply("POST", "/v1/chat/completions", chatReply(changed.dump()));
    useServer(server);
    start();
    auto* editor = new RoleConfigDialog(Json{{"name", "Mia"}, {"desp", "quiet"}, {"scenario", "s"}}, [](const Json&) {});
    auto shown = nav()->push(editor);
    // The flow opens the page and stays suspended while it is shown. It has to be run to its end
    // after acceptChanges, before the editor's fields are read.
    auto flow = editor->navigateToAIUpdate();
    auto* page = top<RoleUpdateAIPage>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(jsonString(page->initialData(), "name"), "Mia");
    page->modificationField()->setText("rename");
    runTask(page->submitModification());
    page->acceptChanges();
    runTask(std::move(flow));
    EXPECT_EQ(editor->nameField()->text(), "Mia2");
    EXPECT_EQ(editor->fieldText("scenario"), "") << "a missing key empties its field";
    // The string is split at line breaks and the blank middle line is dropped: "one", "  ", "two"
    // gives two greetings.
    EXPECT_EQ(editor->getAlternateGreetingsAsList(), (QStringList{"one", "two"}));
}
