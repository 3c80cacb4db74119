/*
 * Drives the actions a user can take on an open chat, such as regenerating, continuing, editing,
 * starting a new topic or changing settings, through a ChatEngine with a scripted AI. A test
 * stores a record, opens it, sets the AI's answer and the dialog choices, and only then runs the
 * action, because the coroutine plays through to its end inside runTask or send. Results are read
 * from the stored messages, the toasts and the requests the AI received. A test that opens a
 * second chat closes and resets the first engine before it does so.
 */
#include "ChatEngineFixture.h"
#include "core/chat/ThinkingLog.h"
#include "core/common/AppPaths.h"
#include "core/livepage/LivePageManager.h"
#include "core/common/Clock.h"
#include "core/common/JsonInput.h"
#include "core/store/DbService.h"
#include "core/store/DraftStore.h"

#include <QFile>

#include <QDir>

using namespace chattest;

namespace {
// Messages are made through the callback so that this free function can use the fixture's
// message(), which openScripted passes in. Texts are read as UTF-8.
Json conversation(EngineTest&, std::initializer_list<std::pair<const char*, const char*>> turns, const std::function<Json(const char*, const QString&)>& make)
{
    Json out = Json::array();
    for (const auto& [role, text] : turns) out.push_back(make(role, QString::fromUtf8(text)));
    return out;
}
}

class ActionsTest : public EngineTest {
protected:
    // Held by the test as well as by the engine, so the requests remain readable after an engine
    // is closed, and those of several engines in one test collect in the same list.
    std::shared_ptr<ScriptedAI> ai = std::make_shared<ScriptedAI>();

    // Overwrites any "messages" the record already has, even when no turns are given. A test that
    // prepares its own messages calls openWith directly. The record is taken by value, so the
    // caller's copy is unchanged.
    ChatEngine& openScripted(Json record, std::initializer_list<std::pair<const char*, const char*>> turns = {})
    {
        record["messages"] = conversation(*this, turns, [this](const char* r, const QString& t) { return message(r, t); });
        return openWith(record, ai);
    }
    // Replaces the whole script, so events left from an earlier step cannot leak into the next
    // answer. The text arrives as a single event.
    void reply(const QString& text) { ai->events = {AIStreamEvent::data(text, true)}; }
    // Searches from the end, because the user's text need not be the last message of a request. At
    // least one request must have been made, since back() is taken without a check.
    QString lastUserTextSent() const
    {
        const auto& msgs = ai->requests.back().messages;
        for (auto it = msgs.rbegin(); it != msgs.rend(); ++it)
            if (it->role == AIMessageRole::user) return it->content;
        return QString();
    }
};

TEST_F(ActionsTest, RegenerateReplacesTheLastReplyWithASuggestionAndCanUndo)
{
    ChatEngine& e = openScripted(baseRecord(), {{"user", "Tell me a joke"}, {"assistant", "Old joke"}});
    reply("New joke");
    // The first field chooses between a new reply (false) and going back to the previous one
    // (true). The spaces around the suggestion must be gone in the request.
    dialogs->regenerate = RegenerateChoice{false, "  funnier  "};
    runTask(e.regenerate());
    EXPECT_EQ(storedTexts(), (QStringList{"user:Tell me a joke", "assistant:New joke"}));
    const auto& sent = ai->requests.back().messages;
    // The replaced pair is not in the history; the rewrite request is the last message.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2].content, "Tell me a joke");
    EXPECT_TRUE(sent.back().content.contains("<Rewrite Suggestions>funnier</Rewrite Suggestions>"));
    EXPECT_TRUE(sent.back().content.contains("<Previously Generated Content>Old joke</Previously Generated Content>"));
    // The old reply may appear only inside the rewrite request, never as a message of its own, or
    // the model would see it as part of the conversation.
    for (const auto& m : sent) EXPECT_NE(m.content, "Old joke");
    EXPECT_TRUE(e.canUndoReplacement());

    // Undo swaps the old reply back in and is then used up, so canUndoReplacement() turns false
    // again.
    dialogs->regenerate = RegenerateChoice{true, QString()};
    runTask(e.regenerate());
    EXPECT_TRUE(dialogs->offeredUndo);
    EXPECT_EQ(storedTexts(), (QStringList{"user:Tell me a joke", "assistant:Old joke"}));
    EXPECT_EQ(toasts->infos.back(), "Reverted to previous content");
    EXPECT_FALSE(e.canUndoReplacement());
}

// When the AI fails, the reply to be replaced has to survive both in storage and in the engine's
// list. Nothing was replaced, so there is nothing to undo either.
TEST_F(ActionsTest, AFailedRegenerateKeepsTheOldReply)
{
    ChatEngine& e = openScripted(baseRecord(), {{"user", "Question"}, {"assistant", "Kept answer"}});
    ai->events = {AIStreamEvent::failure("HTTP 503: overloaded")};
    dialogs->regenerate = RegenerateChoice{false, QString()};
    runTask(e.regenerate());
    EXPECT_EQ(storedTexts(), (QStringList{"user:Question", "assistant:Kept answer"}));
    EXPECT_EQ(jsonString(e.messages().back(), "content"), "Kept answer");
    EXPECT_FALSE(e.canUndoReplacement());
    EXPECT_EQ(toasts->errors.size(), 1);
}

TEST_F(ActionsTest, RegenerateRefusalsAndPicturesOfTheResentMessage)
{
    // One way in which regenerating is refused: the conversation it starts from and the warning it
    // must show.
    struct Case {
        std::vector<std::pair<const char*, const char*>> turns;
        QString warning;
    };
    const std::vector<Case> cases = {
        {{}, "Chat history is empty, cannot regenerate"},
        {{{"assistant", "a"}, {"user", "u"}}, "Cannot regenerate, last message is not AI response"},
        {{{"assistant", "greeting"}}, "No user message found, cannot regenerate response"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Every case gets its own chat id (refuse1, refuse2, refuse3), so no case sees messages
        // stored by the one before.
        Json record = baseRecord(QString("refuse%1").arg(++n));
        Json list = Json::array();
        for (const auto& [r, t] : c.turns) list.push_back(message(r, t));
        record["messages"] = list;
        ChatEngine& e = openWith(record, ai);
        dialogs->regenerate = RegenerateChoice{false, QString()};
        runTask(e.regenerate());
        EXPECT_EQ(toasts->warnings.back(), c.warning);
        e.close(QString());
        engine.reset();
    }
    // All three refusals come before the AI is asked.
    EXPECT_TRUE(ai->requests.empty());

    const QString ref = "rel://image_cache/0000.png";
    Json record = baseRecord("pics");
    // The picture is part of the message text. Sending the message again must keep the reference
    // exactly and must not store the user's message twice.
    record["messages"] = Json::array({message("user", "Look\n\n![Image](" + ref + ")"), message("assistant", "Nice")});
    ChatEngine& e = openWith(record, ai);
    reply("Nicer");
    dialogs->regenerate = RegenerateChoice{false, QString()};
    runTask(e.regenerate());
    EXPECT_EQ(storedTexts(), (QStringList{"user:Look\n\n![Image](" + ref + ")", "assistant:Nicer"}));
    EXPECT_EQ(lastUserTextSent(), "Look\n\n![Image](" + ref + ")");
}

// Continuing sends a marker as a user message that is stored but not shown. The four messages are
// the two given ones, the marker and the new reply, and only three of them are visible.
TEST_F(ActionsTest, ContinueSendsTheHiddenMarkerAndDeletingItsReplyRemovesIt)
{
    ChatEngine& e = openScripted(baseRecord(), {{"user", "Story please"}, {"assistant", "Once upon"}});
    reply(" a time");
    runTask(e.continueChat());
    EXPECT_EQ(lastUserTextSent(), "<Continue the Chat/>");
    EXPECT_EQ(e.visibleMessages().size(), 3u);
    EXPECT_EQ(e.messages().size(), 4u);
    // Deleting the reply must take its marker along, otherwise an invisible message would stay in
    // the conversation and be sent with later requests.
    runTask(e.deleteMessage(e.messages().back()));
    EXPECT_EQ(storedTexts(), (QStringList{"user:Story please", "assistant:Once upon"}));

    // A failed continuation puts the marker text into the input field.
    ai->events = {AIStreamEvent::failure("boom")};
    QString requested;
    QObject::connect(&e, &ChatEngine::inputTextRequested, &e, [&](const QString& t) { requested = t; });
    runTask(e.continueChat());
    EXPECT_EQ(requested, "<Continue the Chat/>");
}

TEST_F(ActionsTest, EditStoresTheTrimmedTextAndEmptyEditsChangeNothing)
{
    ChatEngine& e = openScripted(baseRecord(), {{"user", "Helo"}});
    // The dialog's answer has three states: a text, which is trimmed and stored, an empty text,
    // and no value at all. The last two leave the message as it is.
    dialogs->edited = QString("  Hello  ");
    runTask(e.editMessage(e.messages().front()));
    EXPECT_EQ(storedTexts(), QStringList{"user:Hello"});
    dialogs->edited = QString();
    runTask(e.editMessage(e.messages().front()));
    dialogs->edited.reset();
    runTask(e.editMessage(e.messages().front()));
    EXPECT_EQ(storedTexts(), QStringList{"user:Hello"});
}

TEST_F(ActionsTest, SuggestionsFillTwoChipsFromTheReplyLines)
{
    ChatEngine& e = openScripted(baseRecord(), {{"user", "Hi"}, {"assistant", "Hello"}});
    // Put together, the chunks read "First", a blank line, "Second" and "Third" once the reasoning
    // is removed. The blank line is skipped and the third is beyond the two chips. The failure
    // event between the chunks must not end the run, unlike the "HTTP 500" one further down.
    ai->events = {AIStreamEvent::data("<think>plan</think>First\n"), AIStreamEvent::failure("{role: model}"),
                  AIStreamEvent::data("  \nSecond\nThird", true)};
    runTask(e.generateSuggestedReplies());
    EXPECT_TRUE(e.showSuggestions());
    EXPECT_FALSE(e.isGeneratingSuggestions());
    EXPECT_EQ(e.suggestedReplies(), (QStringList{"First", "Second"}));
    EXPECT_FALSE(e.isSending());
    const auto& sent = ai->requests.back().messages;
    EXPECT_TRUE(sent.back().content.startsWith("Please generate two reply suggestions, separated by a newline character (\n):"));
    // The conversation goes out as plain text in the message before the last, and the instruction
    // to write suggestions comes after it.
    EXPECT_TRUE(sent[sent.size() - 2].content.contains("Current conversation history:\nUser: Hi\nAssistant: Hello\n"));

    // Changing the input text hides the chips, as the user is now writing a reply of their own.
    e.setInputText("typing");
    EXPECT_FALSE(e.showSuggestions());

    // One line: the second slot goes when the answer is over instead of waiting for ever.
    ai->events = {AIStreamEvent::data("Only one", true)};
    runTask(e.generateSuggestedReplies());
    EXPECT_TRUE(e.showSuggestions());
    EXPECT_FALSE(e.isGeneratingSuggestions());
    EXPECT_EQ(e.suggestedReplies(), QStringList{"Only one"});

    // An answer with nothing but spaces ends in a warning and an AI failure in an error. Both
    // carry the same text, so the kind of toast is what tells them apart.
    ai->events = {AIStreamEvent::data("   ", true)};
    runTask(e.generateSuggestedReplies());
    EXPECT_FALSE(e.showSuggestions());
    EXPECT_EQ(toasts->warnings.back(), "Generate suggested replies failed");
    ai->events = {AIStreamEvent::failure("HTTP 500")};
    runTask(e.generateSuggestedReplies());
    EXPECT_EQ(toasts->errors.back(), "Generate suggested replies failed");
}

TEST_F(ActionsTest, GreetingsShowForAnEmptyRolePlayChatAndChoosingOneStoresIt)
{
    Clock::setNow([] { return QDateTime(QDate(2025, 2, 1), QTime(7, 30)); });
    Json record = baseRecord();
    record["role_play_enabled"] = true;
    // Greetings are separated by "|||". The blank part in the middle is dropped, while a line
    // break inside a greeting stays.
    record["role"] = Json{{"name", "Ann"}, {"alternate_greetings", "Good morning {{user}}, it is {{hour}}!|||  \n|||Second\nline"}};
    record["mask"] = Json{{"name", "Bob"}};
    // The only stored message is the hidden continue marker, so the chat still counts as empty and
    // the greetings are offered.
    record["messages"] = Json::array({message("user", "<Continue the Chat/>")});
    ChatEngine& e = openWith(record, ai);
    EXPECT_EQ(e.alternateGreetings(), (QStringList{"Good morning {{user}}, it is {{hour}}!", "Second\nline"}));
    EXPECT_TRUE(e.showGreetings());
    runTask(e.selectAlternateGreeting(e.alternateGreetings().front()));
    EXPECT_FALSE(e.showGreetings());
    // Placeholders stay raw in the list and are filled when a greeting is chosen. At 07:30
    // {{hour}} becomes "7", without a leading zero.
    EXPECT_EQ(storedTexts().back(), "assistant:Good morning Bob, it is 7!");
}

TEST_F(ActionsTest, NewTopicArchivesWithAGeneratedTitleAndBacktrackKeepsTheEarlierPart)
{
    ChatEngine& e = openScripted(baseRecord(), {{"user", "one"}, {"assistant", "two"}, {"user", "three"}, {"assistant", "four"}});
    // Used for the title: the reasoning is removed and the line break becomes a space, which gives
    // "A title with lines".
    ai->wholeReply = "<think>hmm</think>A title\nwith lines";
    runTask(e.startNewTopic());
    // The conversation moves as a whole: the chat is empty afterwards and the archive holds all
    // four messages.
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(e.hasChatHistories());
    const Json histories = storage.getChatHistories(e.chatId());
    ASSERT_EQ(histories.size(), 1u);
    EXPECT_EQ(jsonString(histories[0], "title"), "A title with lines");
    EXPECT_EQ(histories[0]["messages"].size(), 4u);
    EXPECT_TRUE(ai->requests.back().messages.back().content.contains("User: one\nAssistant: two\nUser: three\nAssistant: four\n<Conversation Content>"));

    // Backtrack: the message order is time then row; everything after the chosen one goes.
    Json record = baseRecord("back");
    record["messages"] = Json::array({message("user", "a"), message("assistant", "b"), message("user", "c")});
    e.close(QString());
    engine.reset();
    ChatEngine& b = openWith(record, ai);
    const QString second = jsonString(b.messages()[1], "id");
    // Given a message id, the chat keeps everything up to and including that message, here a and
    // b, and only c goes. A title passed in is used for the archive as it is.
    runTask(b.startNewTopic(second, QString("Kept")));
    EXPECT_EQ(storedTexts(), (QStringList{"user:a", "assistant:b"}));
    EXPECT_EQ(toasts->infos.back(), "History record restore complete");
    EXPECT_EQ(jsonString(storage.getChatHistories("back")[0], "title"), "Kept");
}

// Runs the summary twice, first with a memory that refuses writes and then with one that accepts
// them, to show that success is announced only after the memory was really saved.
TEST_F(ActionsTest, MemorySummaryFailureIsReported)
{
    Json record = baseRecord();
    record["long_term_memory_enabled"] = true;
    record["messages"] = Json::array({message("user", "I live in Oslo"), message("assistant", "Nice")});
    ChatEngine& e = openWith(record, ai);
    dialogs->summary = true;
    memory->failWrites = true;
    ai->wholeReply = "Lives in Oslo";
    runTask(e.startNewTopic(std::nullopt, QString("Topic")));
    // The summary can still be running when startNewTopic returns, so the test has to wait for it.
    // Either outcome ends the wait, so a wrongly announced success is noticed without waiting for
    // the time limit.
    ASSERT_TRUE(waitUntil([&] { return !toasts->errors.isEmpty() || toasts->infos.contains("Summary has been added to long term memory"); }));
    EXPECT_TRUE(toasts->errors.back().startsWith("Summary conversation failed: ")) << toasts->errors.back().toStdString();
    EXPECT_FALSE(toasts->infos.contains("Summary has been added to long term memory"));

    memory->failWrites = false;
    toasts->errors.clear();
    Json again = baseRecord("c2");
    again["long_term_memory_enabled"] = true;
    again["messages"] = Json::array({message("user", "I live in Rome")});
    e.close(QString());
    engine.reset();
    ChatEngine& e2 = openWith(again, ai);
    runTask(e2.startNewTopic(std::nullopt, QString("T")));
    ASSERT_TRUE(waitUntil([&] { return toasts->infos.contains("Summary has been added to long term memory"); }));
    // The AI's answer is still the one set above, so this chat about Rome saves "Lives in Oslo".
    // What is stored is the AI's summary and not the user's own words.
    EXPECT_EQ(memory->saved.back(), QStringList{"Lives in Oslo"});
}

// In role play a reset leaves one assistant message, the role's first message with {{user}} filled
// from the mask. With role play switched off the same role leaves an empty chat.
TEST_F(ActionsTest, ResetLeavesTheRolesFirstMessageInRolePlay)
{
    Json record = baseRecord();
    record["role_play_enabled"] = true;
    record["role"] = Json{{"name", "Ann"}, {"first_message", "Hello {{user}}"}};
    record["mask"] = Json{{"name", "Bob"}};
    ChatEngine& e = openScripted(record, {{"user", "old"}, {"assistant", "older"}});
    runTask(e.resetChat());
    EXPECT_EQ(storedTexts(), QStringList{"assistant:Hello Bob"});
    Json plain = e.chatRecord();
    plain["role_play_enabled"] = false;
    e.updateChatRecord(plain);
    runTask(e.resetChat());
    EXPECT_TRUE(stored().empty());
}

TEST_F(ActionsTest, ExtractionRunsAtTheTriggerCadenceOverTheLastShownMessages)
{
    Json record = baseRecord();
    record["long_term_memory_enabled"] = true;
    // With a trigger of 3 and a minimum of 6, the first extraction is expected in round 6, not in
    // round 3, and then every third round.
    record["memory_extraction_trigger"] = 3;
    record["memory_extraction_min_messages"] = 6;
    ChatEngine& e = openWith(record, ai);
    // The list has to be found between other words, and the brackets and braces inside its strings
    // must not be taken for its end.
    ai->wholeReply = "Sure: [\"Likes [square] brackets\", \"Uses {braces}\"] done";
    QList<int> extractedAt;
    for (int i = 1; i <= 12; ++i) {
        reply(QString("r%1").arg(i));
        const size_t before = ai->requests.size();
        send(QString("u%1").arg(i));
        // One request for the reply, one more when the extraction ran.
        if (ai->requests.size() - before == 2) extractedAt << i;
    }
    EXPECT_EQ(extractedAt, (QList<int>{6, 9, 12}));
    const auto& extraction = ai->requests.back();
    // After round 12 the dialog starts at u10, so earlier rounds are not sent for extraction
    // again.
    EXPECT_TRUE(extraction.messages.back().content.startsWith("Dialog: User: u10\nAssistant: r10\nUser: u11"));
    EXPECT_EQ(memory->saved.front(), (QStringList{"Likes [square] brackets", "Uses {braces}"}));
    // The extraction ran three times with the same two facts, but they are new only the first
    // time, so the toast appears once.
    EXPECT_EQ(toasts->infos.count("Remembered 2 new information"), 1);

    // A stored trigger of 0 counts as 1.
    Json zero = e.chatRecord();
    zero["memory_extraction_trigger"] = 0;
    // The minimum is lowered too, so the trigger alone decides. Round 13 is no multiple of the
    // earlier trigger 3, so the second request can only come from the new setting.
    zero["memory_extraction_min_messages"] = 1;
    e.updateChatRecord(zero);
    reply("r13");
    const size_t before = ai->requests.size();
    send("u13");
    EXPECT_EQ(ai->requests.size() - before, 2u);
}

// The archive is written to a folder named after the chat id. The failure has to come before the
// chat is emptied, so both messages stay, nothing is created outside, and the engine is ready to
// send again.
TEST_F(ActionsTest, AChatIdThatCannotNameAFolderArchivesNothing)
{
    ChatEngine& e = openScripted(baseRecord("../escape"), {{"user", "one"}, {"assistant", "two"}});
    runTask(e.startNewTopic(std::nullopt, QString("Title")));
    ASSERT_EQ(toasts->errors.size(), 1);
    EXPECT_TRUE(toasts->errors.front().startsWith("Start new topic failed: "));
    EXPECT_EQ(storedTexts(), (QStringList{"user:one", "assistant:two"}));
    EXPECT_FALSE(QDir(AppPaths::documentsDir() + "/escape").exists());
    EXPECT_FALSE(e.isSending());
}

namespace {
// Keeps a copy of each request, so its fields can be compared after the engine has moved on.
struct RecordingOpener : ChatLivePageOpener {
    std::vector<LivePageOpenRequest> opened;
    void open(const LivePageOpenRequest& r) override { opened.push_back(r); }
};
}

TEST_F(ActionsTest, TheReplysFirstLivePageOpensWhenItIsKnown)
{
    LivePageManager pages;
    LivePageManager::NewPage quiz;
    quiz.name = "Quiz";
    quiz.slug = "quiz";
    quiz.htmlCode = "<html>quiz</html>";
    ASSERT_TRUE(pages.createLivePage(quiz));
    auto opener = std::make_shared<RecordingOpener>();
    Json record = baseRecord();
    record["auto_launch_livepage"] = true;
    record["role"] = Json{{"name", "Ann"}, {"avatar", "/a.png"}};
    // The services are changed in the callback that openWith takes, because the engine has to be
    // opened with them already in place.
    openWith(record, ai, [&](ChatEngineServices& s) { s.livePages = opener; });

    // Only the first tag of a reply counts. Its slug is unknown here, so nothing opens, although
    // the second tag names an existing page.
    reply("Try this <LivePage slug=\"nope\">{\"a\": 1}</LivePage> or <LivePage slug=\"quiz\">{\"q\": 2}</LivePage>");
    send("Game?");
    EXPECT_TRUE(opener->opened.empty());

    reply("Here: <LivePage slug=\"quiz\">{\"q\": 3}</LivePage>");
    send("Again");
    ASSERT_EQ(opener->opened.size(), 1u);
    const LivePageOpenRequest& r = opener->opened.front();
    EXPECT_EQ(r.slug, "quiz");
    EXPECT_EQ(r.name, "Quiz");
    EXPECT_EQ(r.htmlCode, "<html>quiz</html>");
    EXPECT_EQ(r.data, (Json{{"q", 3}}));
    EXPECT_EQ(r.chatId, "chat-1");
    // A plain file path of the role's avatar reaches the page as a file URL.
    EXPECT_EQ(jsonString(r.environment["role"], "avatar"), "file:///a.png");
}

namespace {
// Notes the text and the filter before it throws, so a failed attempt is recorded too. The
// exception reaches the engine where it awaits the call.
struct RecordingSpeech : ChatSpeech {
    QStringList spoken;
    QString filter;
    bool fail = false;
    QCoro::Task<void> speak(QString text, ApiConfig, Json, QString contentFilter) override
    {
        spoken << text;
        filter = contentFilter;
        if (fail) throw std::runtime_error("no voice");
        co_return;
    }
};
struct RecordingVideos : ChatBackgroundVideos {
    QStringList calls;
    void playTalking() override { calls << "talking"; }
    void playStanding() override { calls << "standing"; }
};
}

// At first the role has no voice and nothing is spoken, although automatic speech is on. Once
// voice and model are set, the reply is spoken between the talking and the standing video.
TEST_F(ActionsTest, AutomaticSpeechNeedsAVoiceAndASpeechModel)
{
    auto speech = std::make_shared<RecordingSpeech>();
    auto videos = std::make_shared<RecordingVideos>();
    Json record = baseRecord();
    record["auto_speech_enabled"] = true;
    record["role"] = Json{{"name", "Ann"}};
    openWith(record, ai, [&](ChatEngineServices& s) {
        s.speech = speech;
        s.videos = videos;
    });
    reply("Hello there");
    send("Hi");
    EXPECT_TRUE(speech->spoken.isEmpty());
    EXPECT_TRUE(videos->calls.isEmpty());

    Json voiced = engine->chatRecord();
    // Both values are set on the open chat, and the next reply already uses them without the chat
    // being opened again.
    voiced["role"]["language_params"] = "voice-1";
    voiced["api"]["speechModel"] = "tts";
    engine->updateChatRecord(voiced);
    QList<bool> talking;
    QObject::connect(engine.get(), &ChatEngine::talkingChanged, engine.get(), [&](bool t) { talking << t; });
    reply("Spoken reply");
    send("Again");
    EXPECT_EQ(speech->spoken, QStringList{"Spoken reply"});
    EXPECT_EQ(speech->filter, "outside_brackets");
    EXPECT_EQ(videos->calls, (QStringList{"talking", "standing"}));
    EXPECT_EQ(talking, (QList<bool>{true, false}));

    // A failing voice must not leave the talking video running or cost the reply: the standing
    // video comes back and the message is stored as usual.
    speech->fail = true;
    reply("Third");
    send("More");
    EXPECT_EQ(videos->calls.last(), "standing");
    EXPECT_FALSE(engine->isTalking());
    EXPECT_EQ(storedTexts().last(), "assistant:Third");
}

// Reading one message aloud: the role's filter (outside brackets when it names none), the
// talking video meanwhile, and a failure shown as an error toast with the standing video back.
TEST_F(ActionsTest, ReadingAloudUsesTheRolesFilterAndReportsAFailure)
{
    auto speech = std::make_shared<RecordingSpeech>();
    auto videos = std::make_shared<RecordingVideos>();
    Json record = baseRecord();
    record["role"] = Json{{"name", "Ann"}};
    openWith(record, ai, [&](ChatEngineServices& s) {
        s.speech = speech;
        s.videos = videos;
    });
    // The role has no language_params, yet the message is read: reading on request does not depend
    // on the voice setting that automatic speech needs. The message is also not one of the chat's
    // stored ones.
    runTask(engine->readAloud(message("assistant", "(waves) Hello")));
    EXPECT_EQ(speech->spoken, QStringList{"(waves) Hello"});
    EXPECT_EQ(speech->filter, "outside_brackets");
    EXPECT_EQ(videos->calls, (QStringList{"talking", "standing"}));
    // The text being spoken is cleared once the reading ends, and the same is checked again after
    // a failure.
    EXPECT_TRUE(engine->speakingText().isEmpty());

    Json quoted = engine->chatRecord();
    quoted["role"]["speech_content_filter"] = "inside_quotes";
    engine->updateChatRecord(quoted);
    speech->fail = true;
    runTask(engine->readAloud(message("assistant", "\"Hi\"")));
    EXPECT_EQ(speech->filter, "inside_quotes");
    EXPECT_EQ(toasts->errors, QStringList{"Speech synthesis failed: no voice"});
    EXPECT_EQ(videos->calls.last(), "standing");
    EXPECT_TRUE(engine->speakingText().isEmpty());
}

// A switch of the record: stored, in force at once and announced, other keys untouched.
TEST_F(ActionsTest, ARecordSwitchIsStoredInForceAndAnnounced)
{
    Json record = baseRecord();
    record["title"] = "Kept";
    ChatEngine& e = openWith(record, ai);
    int announced = 0;
    QObject::connect(&e, &ChatEngine::recordChanged, &e, [&] { ++announced; });
    ASSERT_TRUE(e.showTopIcons());
    EXPECT_TRUE(e.setRecordSwitch(ChatRecord::kShowTopIcons, false));
    EXPECT_FALSE(e.showTopIcons());
    EXPECT_TRUE(e.setRecordSwitch(ChatRecord::kAutoSpeechEnabled, true));
    EXPECT_TRUE(e.autoSpeechEnabled());
    // A switch takes any JSON value and not only true or false; here it is a list of buttons.
    EXPECT_TRUE(e.setRecordSwitch(ChatRecord::kPinnedButtons, Json::array({"debug"})));
    // One announcement for each of the three calls.
    EXPECT_EQ(announced, 3);
    const Json saved = storage.getChatRecord("chat-1");
    EXPECT_EQ(saved[ChatRecord::kShowTopIcons], false);
    EXPECT_EQ(saved[ChatRecord::kAutoSpeechEnabled], true);
    EXPECT_EQ(saved[ChatRecord::kPinnedButtons], Json::array({"debug"}));
    EXPECT_EQ(saved["title"], "Kept");
    EXPECT_EQ(e.chatRecord()[ChatRecord::kPinnedButtons], Json::array({"debug"}));
}

// The chat's own record writes are the engine's: each stores the record and puts it in force in
// one step, so the stored record and the one in force never part; an edit the store refuses
// changes neither.
TEST_F(ActionsTest, TheChatsOwnRecordWritesStoreAndTakeEffectTogether)
{
    Json record = baseRecord();
    record["mask"] = Json{{"id", "m1"}};
    ChatEngine& e = openWith(record, ai);
    ASSERT_TRUE(e.setRecordSwitch(ChatRecord::kPinnedButtons, Json::array({"debug"})));
    // Reads the record back without its messages, since the record in force holds none. The two
    // can then be compared as a whole, which catches a difference in any key.
    const auto stored = [&] {
        Json s = storage.getChatRecord("chat-1");
        s.erase("messages");
        return s;
    };

    // The settings page's edit: its title, the screen's pins, and the mask it left out gone.
    Json edited = e.chatRecord();
    edited["title"] = "New";
    edited.erase("mask");
    // The edit carries an empty list of pins, but the pins set on the chat screen win. The mask,
    // in contrast, is gone because the edit left it out.
    edited[ChatRecord::kPinnedButtons] = Json::array();
    e.adoptEditedRecord(edited);
    EXPECT_EQ(jsonString(e.chatRecord(), "title"), "New");
    EXPECT_EQ(e.chatRecord()[ChatRecord::kPinnedButtons], Json::array({"debug"}));
    EXPECT_FALSE(e.chatRecord().contains("mask"));
    EXPECT_EQ(stored(), e.chatRecord());

    // The injected prompts page.
    EXPECT_TRUE(e.setEnabledPromptIds({"p1", "p2"}));
    EXPECT_EQ(ChatRecord(e.chatRecord()).enabledPromptIds(), (QStringList{"p1", "p2"}));
    EXPECT_EQ(stored(), e.chatRecord());

    // A page that wrote the record itself (the event book's binding of the chat).
    Json elsewhere = stored();
    elsewhere["eventData"] = Json{{"enabled", true}};
    // Written past the engine, so its record is out of date until reloadStoredRecord() takes the
    // stored one over.
    storage.updateChatConfig(elsewhere);
    e.reloadStoredRecord();
    EXPECT_EQ(e.chatRecord()["eventData"], (Json{{"enabled", true}}));
    EXPECT_EQ(stored(), e.chatRecord());

    // From here on the database aborts every update of the chats table, so this has to come after
    // the writes that are meant to succeed.
    DbService().database().exec("CREATE TRIGGER refuse BEFORE UPDATE ON chats BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    Json refused = e.chatRecord();
    refused["title"] = "Lost";
    // The refusal reaches the caller as an exception. The title stays "New" in both places because
    // the record in force changes only if the store accepted it.
    EXPECT_THROW(e.adoptEditedRecord(refused), KivelError);
    EXPECT_EQ(jsonString(e.chatRecord(), "title"), "New");
    EXPECT_EQ(stored(), e.chatRecord());
}

// The chat settings page hands back its edited copy of the record. What the page left out goes
// from the chat in force as from the stored one, and only the settings are stored: the messages
// the copy happens to hold are not written into the conversation.
TEST_F(ActionsTest, TheEditedSettingsReplaceTheRecordButNeverItsMessages)
{
    Json record = baseRecord();
    record["role"] = Json{{"id", "r1"}, {"name", "Aria"}};
    record["mask"] = Json{{"id", "m1"}, {"name", "Sam"}};
    ChatEngine& e = openScripted(record, {{"user", "Hello"}, {"assistant", "Hi"}});
    const qint64 before = storage.getChatMessagesCount("chat-1");
    ASSERT_EQ(before, 2);

    Json edited = e.chatRecord();
    edited.erase("role");
    edited["title"] = "Renamed";
    // Stands for messages that were in the page's copy when it was opened. Storing them would add
    // to or replace the real conversation.
    edited["messages"] = Json::array({Json{{"role", "user"}, {"content", "from the page's copy"}, {"timestamp", stamp()}}});
    e.adoptEditedRecord(edited);

    EXPECT_FALSE(e.chatRecord().contains("role")) << "a role the page removed is no longer in use";
    EXPECT_EQ(jsonString(e.chatRecord()["mask"], "id"), "m1");
    EXPECT_FALSE(e.chatRecord().contains("messages"));
    const Json stored = storage.getChatRecord("chat-1");
    EXPECT_FALSE(stored.contains("role"));
    EXPECT_EQ(jsonString(stored, "title"), "Renamed");
    EXPECT_EQ(storage.getChatMessagesCount("chat-1"), before) << "the copy's messages are not stored";
    for (const Json& m : stored["messages"]) EXPECT_NE(jsonString(m, "content"), "from the page's copy");
    // Reads the raw row, because getChatRecord() adds the messages itself and so could not show
    // whether they had also been written into the settings.
    const auto row = DbService().database().queryFirst("SELECT data FROM chats WHERE id = ?", {QStringLiteral("chat-1")});
    ASSERT_TRUE(row);
    EXPECT_FALSE(parseJsonOr(jsonString(*row, "data")).contains("messages")) << "nor kept in the chat's settings";
}

// A chat deleted meanwhile (from the chat list of another page) has no stored record: reading it
// again keeps the record in force instead of an empty one.
TEST_F(ActionsTest, ReloadingAChatDeletedMeanwhileKeepsTheOpenRecord)
{
    Json record = baseRecord();
    record["title"] = "Still open";
    ChatEngine& e = openScripted(record, {{"user", "Hello"}});
    // A copy taken before the deletion, so the later comparison covers the whole record and not
    // just its title.
    const Json inForce = e.chatRecord();
    // Deletes directly in storage, so the open engine is not told about it.
    storage.deleteChatRecord("chat-1");
    ASSERT_FALSE(storage.getChatMetaData("chat-1"));
    int announced = 0;
    QObject::connect(&e, &ChatEngine::recordChanged, [&] { ++announced; });
    e.reloadStoredRecord();
    EXPECT_EQ(e.chatRecord(), inForce);
    EXPECT_EQ(jsonString(e.chatRecord(), "title"), "Still open");
    // The record in force did not change, so there is nothing to announce.
    EXPECT_EQ(announced, 0);
}

// Stored masks that cannot be read stop no chat: it opens with the persona it holds, the user is
// told why, and its role and configuration copies are still brought up to date.
TEST_F(ActionsTest, AChatOpensWithItsOwnPersonaWhenTheStoredMasksCannotBeRead)
{
    storage.saveRoleConfigs(Json::array({Json{{"id", "r1"}, {"name", "Aria, renamed"}}}));
    // The closing bracket of the list is missing, so the text cannot be parsed although the mask
    // inside it is complete.
    ASSERT_TRUE(storage.preferences().setString("mask_configs", R"([{"id":"m1","name":"Sam"})"));
    Json record = baseRecord();
    record["role"] = Json{{"id", "r1"}, {"name", "Aria"}};
    record["mask"] = Json{{"id", "m1"}, {"name", "Sam as kept"}};
    store(record);
    // Checks the storage step by itself first: the role takes its new stored name while the mask
    // keeps the one held in the chat.
    const Json latest = storage.getLatestChatRecordById("chat-1");
    EXPECT_EQ(jsonString(latest["mask"], "name"), "Sam as kept");
    EXPECT_EQ(jsonString(latest["role"], "name"), "Aria, renamed");

    // Gives the record's api an id and stores the same configuration under it, so that copy has a
    // stored counterpart to be refreshed from.
    record["api"]["id"] = "api-1";
    storage.saveApiConfigs(Json::array({record["api"]}));
    ChatEngine& e = openWith(record, ai);
    EXPECT_EQ(jsonString(e.chatRecord()["mask"], "name"), "Sam as kept");
    EXPECT_EQ(jsonString(e.chatRecord()["role"], "name"), "Aria, renamed");
    // Exactly one warning, so the unreadable masks are reported once and the role and
    // configuration cause none.
    ASSERT_EQ(toasts->warnings.size(), 1);
    EXPECT_TRUE(toasts->warnings[0].startsWith("The stored masks cannot be read: this chat goes on with the persona it had."));
}

// The draft is on disk when the chat closes, not only after the pause.
TEST_F(ActionsTest, ClosingTheChatWritesItsDraftAtOnce)
{
    ChatEngine& e = openScripted(baseRecord());
    e.setInputText("half typed");
    // The text passed on closing differs from the one set before, which shows that the last text
    // wins. The file is read straight afterwards, without waiting for a delayed write.
    e.close("half typed, then closed");
    QFile f(DraftStore::filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is a JSON object that holds the drafts by chat id.
    EXPECT_EQ(jsonString(JsonInput::tryParse(f.readAll()), "chat-1"), "half typed, then closed");
}
