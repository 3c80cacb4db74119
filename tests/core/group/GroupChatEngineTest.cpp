#include "GroupChatFixture.h"
#include "core/common/Clock.h"
#include "core/store/Preferences.h"
#include "core/common/JsonInput.h"
#include "core/common/KivelError.h"
#include "core/store/DraftStore.h"
#include "core/l10n/Tx.h"

#include <QCoro/QCoroTimer>
#include <QFile>

using namespace grouptest;

namespace {
Json roles3()
{
    return Json::array({Json{{"name", "Alice"}}, Json{{"name", "Bob"}}, Json{{"name", "Carol"}}});
}

QStringList lastUserLines(const Json& body)
{
    QStringList out;
    for (const Json& m : body["messages"]) out << jsonString(m, "role") + "|" + jsonString(m, "content");
    return out;
}
}

TEST(GroupChatRules, MentionsChooseAndOrderTheSpeakers)
{
    struct Case {
        const char* text;
        QStringList expected;
    } cases[] = {
        {"@Bob and @Alice, what now?", {"Bob"}},            // "@Alice," keeps the comma
        {"@Bob @Alice hi", {"Bob", "Alice"}},
        {"@Bob @Alice @Bob again", {"Bob", "Alice"}},       // each once, first mention wins
        {"hello @Carol", {"Carol"}},                         // at the very end
        {"@Bob@Alice both", {}},                             // one candidate "Bob@Alice"
        {"@Bob, hi", {}},
        {"@bob hi", {}},                                     // names compare exactly
        {"@Bob\u3000hi", {"Bob"}},                          // a full-width space ends a mention
        {"@Bob\nnext line", {"Bob"}},
        {"nobody", {}},
        {"@ Alice", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(GroupChatEngine::findMentionedRoles(QString::fromUtf8(c.text), roles3()), c.expected) << c.text;
}

TEST(GroupChatRules, SpeakersAreTheMentionedRolesElseEveryone)
{
    Json roles = Json::array({Json{{"name", "Ann"}, {"id", "1"}}, Json{{"name", "Ann"}, {"id", "2"}}, Json{{"name", "Mary Lou"}, {"id", "3"}}});
    Json picked = GroupChatEngine::speakersFor("@Ann hi", roles);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(jsonString(picked[0], "id"), "1"); // the first of two equal names
    picked = GroupChatEngine::speakersFor("@Mary Lou hi", roles);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(jsonString(picked[0], "id"), "3");
}

TEST(GroupChatRules, NamesWithBlanksAreMentionedWholeLongestFirst)
{
    const Json roles = Json::array({Json{{"name", "Captain"}}, Json{{"name", "Captain Mira"}}, Json{{"name", "Bob"}},
                                    Json{{"name", "Mira"}}});
    struct Case {
        const char* text;
        QStringList expected;
    } cases[] = {
        {"@Captain Mira report", {"Captain Mira"}},          // not "Captain"
        {"@Captain report", {"Captain"}},
        {"@Captain Miranda hi", {"Captain"}},                // the longer name must end at a blank
        {"@Bob and @Captain Mira", {"Bob", "Captain Mira"}}, // at the very end
        {"@Captain Mira @Mira", {"Captain Mira", "Mira"}},   // the "Mira" inside the first is not a second one
        {"@Captain Mira, hi", {"Captain"}},                   // "Mira," keeps its comma
    };
    for (const Case& c : cases) EXPECT_EQ(GroupChatEngine::findMentionedRoles(QString::fromUtf8(c.text), roles), c.expected) << c.text;
}

TEST(GroupChatRules, SpeakerTagsAreRemovedAnywhere)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"【Bob】: Hello", "Hello"},
        {"【Bob（assistant）】:  Hi there", "Hi there"},
        {"Hi 【Bob】 there", "Hi there"},
        {"【Bob】Hello", "Hello"},
        {"A【x】:B【y】:C", "ABC"},
        {"no tag", "no tag"},
        {"【unclosed", "【unclosed"},
    };
    for (const Case& c : cases) EXPECT_EQ(GroupChatEngine::filterRolePrefix(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(GroupChatRules, MentionsAreTypedAtTheCaretOrAppended)
{
    struct Case {
        QString text;
        int caret;
        bool focus;
        QString out;
        int outCaret;
    } cases[] = {
        {"", 0, false, "@Bob ", 5},
        {"hi", 2, false, "hi @Bob ", 8},
        {"hi there", 3, true, "hi @Bob there", 8},
        {"hi", -1, true, "hi@Bob ", 7},
    };
    for (const Case& c : cases) {
        const auto [text, caret] = GroupChatEngine::insertMention(c.text, c.caret, c.focus, "Bob");
        EXPECT_EQ(text, c.out) << c.text.toStdString();
        EXPECT_EQ(caret, c.outCaret) << c.text.toStdString();
    }
}

TEST_F(GroupTest, MentionedRolesAnswerInMentionOrderEachSeeingTheOnesBefore)
{
    open(groupRecord());
    say("@Bob @Alice what do you think?");
    EXPECT_EQ(speakersAsked(), (QStringList{"Bob", "Alice"}));
    EXPECT_EQ(storedTexts(), (QStringList{"user::@Bob @Alice what do you think?", "assistant:Bob:Bob here", "assistant:Alice:Alice here"}));
    const Json stored = storage.getChatMessages("g1");
    EXPECT_EQ(jsonString(stored[1], "sender_avatar"), "rel://Bob.png");

    const auto bodies = requestBodies();
    ASSERT_EQ(bodies.size(), 2u);
    // Alice's history holds Bob's reply, written before she was asked.
    const QStringList alice = lastUserLines(bodies[1]);
    EXPECT_TRUE(alice.last() == QString::fromUtf8("user|【Alice】: ")) << alice.join("\n").toStdString();
    EXPECT_TRUE(alice[alice.size() - 2].contains(QString::fromUtf8("【Bob（assistant）】: Bob here"))) << alice.join("\n").toStdString();
    EXPECT_TRUE(alice[alice.size() - 2].contains(QString::fromUtf8("【User（user）】: @Bob @Alice what do you think?")));
    EXPECT_FALSE(engine->isLoading());
    EXPECT_FALSE(engine->isRequesting());
    EXPECT_TRUE(toasts->errors.isEmpty()) << toasts->errors.join("\n").toStdString();
    // The record follows the turn.
    EXPECT_EQ(jsonString(*storage.getChatMetaData("g1"), "last_message"), "Alice here");
}

TEST_F(GroupTest, WithoutMentionsEveryRoleAnswersInRecordOrder)
{
    open(groupRecord());
    say("hello all");
    EXPECT_EQ(speakersAsked(), (QStringList{"Alice", "Bob", "Carol"}));
    EXPECT_EQ(storedTexts().size(), 4);
}

TEST_F(GroupTest, TheRequestOfOneRole)
{
    Json roles = Json::array({role("Alice", "bright", R"({"personality":"curious"})"), role("Bob", "calm")});
    Json record = groupRecord(roles);
    record["system_prompt"] = "Stay in {{char}}'s voice for {{user}}.";
    record["mask"] = Json{{"id", "m1"}, {"name", "Ann"}};
    record["api"]["chatModel"] = "group-model";
    Preferences::instance().setBool("enable_temperature", true);
    Preferences::instance().setDouble("temperature", 0.7);
    Clock::setNow([] { return QDateTime(QDate(2025, 3, 7), QTime(14, 5)); });
    open(record);
    say("@Alice <think>hidden</think>hi");

    const auto bodies = requestBodies();
    ASSERT_EQ(bodies.size(), 1u);
    const Json& b = bodies[0];
    EXPECT_EQ(b.value("model", ""), "group-model");
    EXPECT_DOUBLE_EQ(b.value("temperature", 0.0), 0.7);
    const Json& m = b["messages"];
    ASSERT_EQ(m.size(), 6u) << m.dump(1);
    EXPECT_EQ(jsonString(m[0], "content"), "Current time: 2025/03/07 14:05");
    const QString group = jsonString(m[1], "content");
    EXPECT_TRUE(group.contains("playing the role of Alice in a group chat with Ann"));
    EXPECT_TRUE(group.contains("Alice:bright\n===\nBob:calm"));
    EXPECT_TRUE(jsonString(m[2], "content").contains("curious"));
    EXPECT_EQ(jsonString(m[3], "content"), "Stay in Alice's voice for Ann.");
    // The think block never reaches the model; the persona names the user's lines.
    EXPECT_EQ(jsonString(m[4], "content"), QString::fromUtf8("Role chat history: 【Ann（user）】: @Alice hi"));
    EXPECT_EQ(jsonString(m[5], "role"), "user");
    EXPECT_EQ(jsonString(m[5], "content"), QString::fromUtf8("【Alice】: "));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(jsonString(m[i], "role"), "system");
    // The last-context dialog sees the same request.
    EXPECT_EQ(engine->lastContextMessages().size(), 6u);
}

TEST_F(GroupTest, UserOverridesOfTheGroupAndPersonalityTemplatesApply)
{
    Preferences::instance().setString("custom_prompts", R"({"groupChatSystem":"PLAY {{char}} / {{user}} / {{roles_info}}","personalityPrompt":""})");
    Json roles = Json::array({role("Alice", "bright", R"({"personality":"curious"})")});
    open(groupRecord(roles));
    engine->setInputText("hi");
    const Json ctx = engine->getContextMessagesForRole(roles[0], engine->userName());
    ASSERT_GE(ctx.size(), 3u);
    // Without a mask the prompt's user is "ME" while the history says "User".
    EXPECT_EQ(jsonString(ctx[1], "content"), "PLAY Alice / ME / Alice:bright");
    EXPECT_EQ(jsonString(ctx[2], "content"), ""); // an empty override is a real one
}

TEST_F(GroupTest, HistoryCountAndCharacterBudget)
{
    open(groupRecord());
    // Four earlier lines of 10 characters each (with their heads).
    auto stamp = [n = 0]() mutable { return ss(TimeStamp::format(QDateTime(QDate(2025, 1, 1), QTime(8, 0)).addSecs(++n))); };
    for (const char* t : {"one", "two", "three", "four"})
        MessageManager::obtain("g1")->addMessage(Json{{"role", "assistant"}, {"content", t}, {"sender", "Bob"}, {"timestamp", stamp()}});
    MessageManager::releaseInstance("g1");
    const QString line4 = QString::fromUtf8("【Bob（assistant）】: four");
    const QString line3 = QString::fromUtf8("【Bob（assistant）】: three");
    struct Case {
        int count;
        int budget;
        QString expected;
    } cases[] = {
        {20, 20000, QString::fromUtf8("【Bob（assistant）】: one\n\n【Bob（assistant）】: two\n\n") + line3 + "\n\n" + line4},
        {2, 20000, line3 + "\n\n" + line4},
        {20, int(line4.size() + line3.size()), line3 + "\n\n" + line4},
        {20, int(line4.size() + line3.size() - 1), line4},
        {20, int(line4.size() - 1), ""}, // the newest line alone is too long
        {0, 20000, ""},
    };
    for (const Case& c : cases) {
        Preferences::instance().setInt("group_chat_history_count", c.count);
        Preferences::instance().setInt("group_chat_max_tokens", c.budget);
        engine.reset();
        open(groupRecord());
        EXPECT_EQ(engine->historyText(), c.expected) << c.count << " " << c.budget;
        const Json ctx = engine->getContextMessagesForRole(role("Alice"), "ME");
        // Without history neither the history nor the priming line is sent.
        EXPECT_EQ(jsonString(ctx.back(), "role"), c.expected.isEmpty() ? "system" : "user");
    }
}

TEST_F(GroupTest, StreamedRepliesAreStoredAtOnceThenInFullWithoutTags)
{
    auto indexer = std::make_shared<IndexCalls>();
    MessageIndexer::setInstance(indexer);
    // The first piece is stored at once; the two after it arrive within the store interval,
    // so the final write is the next one.
    script["Bob"] = [](const Json&) { return streamed({"\xe3\x80\x90" "Bob" "\xe3\x80\x91" ": He", "llo ", "\xe3\x80\x90" "Bob" "\xe3\x80\x91" "there"}); };
    open(groupRecord());
    MessageManager::obtain("g1")->setPersistentMemoryEnabled();
    MessageManager::releaseInstance("g1");
    say("@Bob hi");
    EXPECT_EQ(storedTexts().last(), "assistant:Bob:Hello there");
    // The intermediate write asks for no word index; the final text is indexed in full.
    const int textOnly = int(indexer->calls.indexOf(QRegularExpression("^text \\d+ He$")));
    const int final = int(indexer->calls.indexOf(QRegularExpression("^index \\d+ Hello there$")));
    EXPECT_GE(textOnly, 0) << indexer->calls.join("\n").toStdString();
    EXPECT_GT(final, textOnly) << indexer->calls.join("\n").toStdString();
    EXPECT_EQ(indexer->calls.filter("Hello there").size(), 1);
    EXPECT_EQ(indexer->calls.filter(QRegularExpression("^text ")).size(), 1) << indexer->calls.join("\n").toStdString();
    MessageIndexer::setInstance(nullptr);
}

TEST_F(GroupTest, WholeRepliesWhenStreamingIsOff)
{
    Json record = groupRecord();
    record["enable_streaming"] = false;
    script["Alice"] = [](const Json& body) {
        EXPECT_FALSE(body.value("stream", false));
        return whole("\xe3\x80\x90" "Alice" "\xe3\x80\x91" ": fine");
    };
    open(record);
    EXPECT_FALSE(engine->enableStreaming());
    say("@Alice ok?");
    EXPECT_EQ(storedTexts().last(), "assistant:Alice:fine");
}

TEST_F(GroupTest, OneFailingRoleIsReportedAndTheOthersStillAnswer)
{
    script["Bob"] = [](const Json&) { return failing(500, "model overloaded"); };
    open(groupRecord());
    say("everyone?");
    EXPECT_EQ(speakersAsked(), (QStringList{"Alice", "Bob", "Carol"}));
    EXPECT_EQ(storedTexts(), (QStringList{"user::everyone?", "assistant:Alice:Alice here", "assistant:Carol:Carol here"}));
    ASSERT_EQ(toasts->errors.size(), 1);
    EXPECT_TRUE(toasts->errors[0].startsWith("Get Bob response failed: "));
    EXPECT_TRUE(toasts->errors[0].contains("model overloaded"));
    EXPECT_TRUE(toasts->warnings.isEmpty());
}

TEST_F(GroupTest, EmptyRepliesFailTheRole)
{
    struct Case {
        const char* name;
        bool streaming;
        std::function<FakeResponse(const Json&)> answer;
        const char* error;
    } cases[] = {
        {"only empty chunks", true, [](const Json&) { return streamed({"", ""}); }, "No content received by stream request"},
        {"only a speaker tag", true, [](const Json&) { return streamed({"\xe3\x80\x90" "Bob" "\xe3\x80\x91" ": "}); },
         "No content received by stream request"},
        {"an empty whole reply", false, [](const Json&) { return whole(""); }, "No content received by request"},
    };
    for (const Case& c : cases) {
        engine.reset();
        toasts->errors.clear();
        toasts->warnings.clear();
        script["Bob"] = c.answer;
        Json record = groupRecord();
        record["enable_streaming"] = c.streaming;
        open(record);
        say("@Bob hi");
        ASSERT_EQ(toasts->errors.size(), 1) << c.name;
        EXPECT_EQ(toasts->errors[0], QString("Get Bob response failed: ") + c.error) << c.name;
        // The only speaker failed: the chat is as before, the text back in the field.
        EXPECT_TRUE(storedTexts().isEmpty()) << c.name << storedTexts().join("|").toStdString();
        EXPECT_EQ(engine->inputText(), "@Bob hi") << c.name;
        EXPECT_EQ(toasts->warnings, QStringList{"All role responses failed, please check the settings or network again"}) << c.name;
    }
}

TEST_F(GroupTest, WhenEveryRoleFailsTheChatEndsAsBefore)
{
    for (const char* n : {"Alice", "Bob", "Carol"}) script[n] = [](const Json&) { return failing(401, "bad key"); };
    open(groupRecord());
    QString fieldText;
    QObject::connect(engine.get(), &GroupChatEngine::inputTextRequested, [&](const QString& t) { fieldText = t; });
    say("  hello  ");
    EXPECT_TRUE(storedTexts().isEmpty());
    EXPECT_EQ(fieldText, "hello");
    EXPECT_EQ(toasts->errors.size(), 3);
    EXPECT_EQ(toasts->warnings.size(), 1);
    // The draft of the text that came back is kept.
    EXPECT_EQ(storage.getDraftMessage("g1"), "hello");
}

TEST_F(GroupTest, AStreamQuirkEndsTheReplyWithEverythingReceivedSoFar)
{
    // The engine's own stream reader, with an error of the kind streaming clients raise at
    // the end of some providers' streams.
    auto ai = std::make_shared<ScriptedAI>();
    ai->events = {AIStreamEvent::data("Hello"), AIStreamEvent::data(" wor"), AIStreamEvent::data("ld"),
                  AIStreamEvent::failure("Bad state: No element")};
    auto indexer = std::make_shared<IndexCalls>();
    MessageIndexer::setInstance(indexer);
    Json record = groupRecord(Json::array({role("Bob")}));
    ChatMetaManager::instance().addChatRecord(record);
    GroupChatServices s;
    s.toasts = toasts;
    s.ai = ai;
    engine = std::make_unique<GroupChatEngine>(StorageService().getChatMetaData("g1").value(), s);
    engine->start();
    MessageManager::obtain("g1")->setPersistentMemoryEnabled();
    MessageManager::releaseInstance("g1");
    say("hi");
    // 11 characters: the last multiple-of-3 write held 9, the final write all of them.
    EXPECT_EQ(storedTexts().last(), "assistant:Bob:Hello world");
    EXPECT_TRUE(indexer->calls.last().startsWith("index ")) << indexer->calls.join("\n").toStdString();
    EXPECT_TRUE(toasts->errors.isEmpty());

    // The same quirk before any text fails the role.
    ai->events = {AIStreamEvent::failure("Bad state: No element")};
    say("again");
    EXPECT_EQ(toasts->errors, QStringList{"Get Bob response failed: No content received by stream request"});
    MessageIndexer::setInstance(nullptr);
}

TEST_F(GroupTest, ClosingDuringAReplyKeepsItsTextAndAsksNoOneElse)
{
    script["Alice"] = [](const Json&) { return streamed({"Once ", "upon ", "a ", "time"}, 300); };
    open(groupRecord());
    engine->setInputText("a story?");
    int changesAfterClose = 0;
    bool closed = false;
    QObject::connect(engine.get(), &GroupChatEngine::messagesChanged, [&] { changesAfterClose += closed ? 1 : 0; });
    auto turn = engine->sendMessage();
    ASSERT_TRUE(waitUntil([&] {
        const QStringList t = storedTexts();
        return t.size() == 2 && t[1].size() > QString("assistant:Alice:").size();
    }));
    EXPECT_FALSE(engine->tryLeave()); // a reply is arriving: the room stays
    EXPECT_EQ(toasts->warnings.last(), "Please wait while processing request");
    engine->close(QString());
    closed = true;
    const QString kept = storedTexts().value(1);
    engine.reset();
    runTask(std::move(turn));
    waitUntil([] { return false; }, 700); // the rest of the stream arrives meanwhile
    EXPECT_EQ(speakersAsked(), QStringList{"Alice"});
    EXPECT_EQ(storedTexts().size(), 2);
    EXPECT_EQ(storedTexts().value(1), kept);
    EXPECT_TRUE(kept.startsWith("assistant:Alice:Once "));
    EXPECT_EQ(changesAfterClose, 0);
}

namespace {
// A model whose stream gives `first`, then waits until the test opens the gate before it
// gives " more" and ends; `consumed` turns true once the engine has taken `first`.
struct GatedAI : ChatAIFactory {
    QString first;
    std::shared_ptr<bool> gate = std::make_shared<bool>(false);
    std::shared_ptr<bool> consumed = std::make_shared<bool>(false);
    bool failToStart = false;

    struct Service : AIService {
        QString first;
        std::shared_ptr<bool> gate, consumed;
        QCoro::Task<AIChatResponse> createChatCompletion(AIChatRequest) override { co_return AIChatResponse{first}; }
        AIChatStream createChatCompletionStream(AIChatRequest) override
        {
            const QString text = first;
            auto open = gate;
            auto taken = consumed;
            co_yield AIStreamEvent::data(text);
            *taken = true;
            while (!*open) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            co_yield AIStreamEvent::data(QStringLiteral(" more"), true);
        }
        QCoro::Task<Json> createImage(QString, Json) override { co_return Json(); }
        QCoro::Task<QStringList> getModelList() override { co_return QStringList(); }
        void dispose() override {}
    };
    std::shared_ptr<AIService> createChatService(const ApiConfig&) override
    {
        if (failToStart) throw KivelError(QStringLiteral("no key"));
        auto s = std::make_shared<Service>();
        s->first = first;
        s->gate = gate;
        s->consumed = consumed;
        return s;
    }
    std::shared_ptr<AIService> createSummaryService(const ApiConfig& c) override { return createChatService(c); }
};
}

TEST_F(GroupTest, ClosingBeforeTheFirstStreamedWriteKeepsEveryCharacterReceived)
{
    // Texts too short for a write while streaming: only the close can keep them.
    for (const char* first : {"Hi", "A", "Yo!!"}) {
        SCOPED_TRACE(first);
        auto ai = std::make_shared<GatedAI>();
        ai->first = QString::fromUtf8(first);
        Json record = groupRecord(Json::array({role("Bob")}));
        ChatMetaManager::instance().addChatRecord(record);
        GroupChatServices s;
        s.toasts = toasts;
        s.ai = ai;
        engine = std::make_unique<GroupChatEngine>(StorageService().getChatMetaData("g1").value(), s);
        engine->start();
        engine->setInputText("hello");
        auto turn = engine->sendMessage();
        ASSERT_TRUE(waitUntil([&] { return *ai->consumed; }));
        engine->close(QString());
        engine.reset();
        *ai->gate = true;
        runTask(std::move(turn));
        const QStringList texts = storedTexts();
        ASSERT_EQ(texts.size(), 2) << texts.join("\n").toStdString();
        EXPECT_EQ(texts[0], "user::hello");
        EXPECT_EQ(texts[1], "assistant:Bob:" + QString::fromUtf8(first));
        for (const Json& m : storage.getChatMessages("g1")) MessageManager::obtain("g1")->deleteMessage(jsonString(m, "id"));
        MessageManager::releaseInstance("g1");
    }
}

TEST_F(GroupTest, AServiceThatCannotStartIsToldInTheUiLanguage)
{
    auto ai = std::make_shared<GatedAI>();
    ai->failToStart = true;
    for (bool chinese : {false, true}) {
        UiLanguage::setChinese(chinese);
        Json record = groupRecord();
        ChatMetaManager::instance().addChatRecord(record);
        GroupChatServices s;
        s.toasts = toasts;
        s.ai = ai;
        engine = std::make_unique<GroupChatEngine>(StorageService().getChatMetaData("g1").value(), s);
        engine->start();
        engine->close(QString());
        engine.reset();
    }
    UiLanguage::setChinese(false);
    EXPECT_EQ(toasts->errors, (QStringList{"Initialize services failed: no key", QString::fromUtf8("初始化服务失败: no key")}));
}

TEST_F(GroupTest, LeavingNeedsTwoPressesWithinTenSeconds)
{
    qint64 now = QDateTime(QDate(2025, 1, 1), QTime(9, 0)).toMSecsSinceEpoch();
    Clock::setNow([&] { return QDateTime::fromMSecsSinceEpoch(now); });
    open(groupRecord());
    EXPECT_FALSE(engine->tryLeave());
    EXPECT_EQ(toasts->infos.last(), "Please click back again to exit group chat");
    now += 9000;
    EXPECT_TRUE(engine->tryLeave());
    // A press after the window closed arms it again.
    engine.reset();
    open(groupRecord());
    EXPECT_FALSE(engine->tryLeave());
    now += 10001;
    EXPECT_FALSE(engine->tryLeave());
    EXPECT_EQ(toasts->infos.size(), 3);
    now += 1;
    EXPECT_TRUE(engine->tryLeave());
}

TEST_F(GroupTest, RegenerateAsksTheSpeakersOfTheLastUserMessageAgain)
{
    open(groupRecord());
    say("@Carol @Bob hi");
    script["Carol"] = [](const Json&) { return streamed({"Carol again"}); };
    dialogs->regenerate = false;
    runTask(engine->regenerateResponses());
    EXPECT_EQ(storedTexts().size(), 3); // cancelled: nothing changes
    dialogs->regenerate = true;
    runTask(engine->regenerateResponses());
    EXPECT_EQ(storedTexts(), (QStringList{"user::@Carol @Bob hi", "assistant:Carol:Carol again", "assistant:Bob:Bob here"}));
    EXPECT_EQ(speakersAsked(), (QStringList{"Carol", "Bob", "Carol", "Bob"}));
}

TEST_F(GroupTest, RegenerateWithoutAReplyOnlyWarns)
{
    open(groupRecord());
    MessageManager::obtain("g1")->addMessage(Json{{"role", "user"}, {"content", "alone"}});
    MessageManager::releaseInstance("g1");
    runTask(engine->regenerateResponses());
    EXPECT_EQ(toasts->warnings, QStringList{"No AI message or user message found, cannot regenerate response"});
    EXPECT_EQ(storedTexts(), QStringList{"user::alone"});
    EXPECT_TRUE(speakersAsked().isEmpty());
    EXPECT_FALSE(engine->isLoading());
}

TEST_F(GroupTest, EditDeleteAndTheCleanUpOfEmptyReplies)
{
    open(groupRecord(Json::array({role("Bob")})));
    say("hi");
    const Json reply = engine->messages().back();
    dialogs->edited = "   ";
    runTask(engine->editMessage(reply));
    EXPECT_EQ(storedTexts().last(), "assistant:Bob:Bob here");
    dialogs->edited = "  Bob, edited \n";
    runTask(engine->editMessage(reply));
    EXPECT_EQ(storedTexts().last(), "assistant:Bob:Bob, edited");

    EXPECT_FALSE(engine->deleteMessage(Json{{"content", "no id"}}));
    EXPECT_TRUE(engine->deleteMessage(engine->messages().front()));
    EXPECT_EQ(storedTexts(), QStringList{"assistant:Bob:Bob, edited"});

    // At close, replies that stayed empty go; a blank one is not empty.
    auto m = MessageManager::obtain("g1");
    m->addMessage(Json{{"role", "assistant"}, {"content", ""}, {"sender", "Bob"}});
    m->addMessage(Json{{"role", "assistant"}, {"content", " "}, {"sender", "Bob"}});
    m->addMessage(Json{{"role", "user"}, {"content", ""}});
    MessageManager::releaseInstance("g1");
    engine->close("unsent words");
    EXPECT_EQ(storedTexts(), (QStringList{"assistant:Bob:Bob, edited", "assistant:Bob: ", "user::"}));
    EXPECT_EQ(storage.getDraftMessage("g1"), "unsent words");
}

TEST_F(GroupTest, DraftsFollowTheFieldAndComeBackWhenTheRoomOpens)
{
    open(groupRecord());
    engine->setInputText("half a thought");
    EXPECT_EQ(storage.getDraftMessage("g1"), "half a thought");
    engine->setInputText("");
    EXPECT_EQ(storage.getDraftMessage("g1"), "");
    engine->setInputText("kept");
    engine->close("kept");
    engine.reset();
    open(groupRecord());
    EXPECT_EQ(engine->inputText(), "kept");
    say("@Alice kept");
    EXPECT_EQ(storage.getDraftMessage("g1"), "");
}

// The draft is on disk when the room closes, not only after the pause.
TEST_F(GroupTest, ClosingTheRoomWritesItsDraftAtOnce)
{
    open(groupRecord());
    engine->setInputText("half typed");
    engine->close("half typed, then closed");
    QFile f(DraftStore::filePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(jsonString(JsonInput::tryParse(f.readAll()), "g1"), "half typed, then closed");
}

TEST_F(GroupTest, BackgroundIsOneOfTheRolesPicturesChosenByTheClock)
{
    Json roles = Json::array({role("A", "", R"({"background":"rel://a.jpg"})"), role("B"), role("C", "", R"({"background":"rel://c.jpg"})"),
                              role("D", "", R"({"background":"rel://d.jpg"})")});
    struct Case {
        qint64 ms;
        const char* picture;
    } cases[] = {{3000, "rel://a.jpg"}, {3001, "rel://c.jpg"}, {3002, "rel://d.jpg"}};
    for (const Case& c : cases) {
        Clock::setNow([&] { return QDateTime::fromMSecsSinceEpoch(c.ms); });
        engine.reset();
        open(groupRecord(roles));
        EXPECT_EQ(engine->backgroundImage(), c.picture);
        EXPECT_DOUBLE_EQ(engine->backgroundOpacity(), 1.0); // never saved: fully drawn
        EXPECT_DOUBLE_EQ(engine->backgroundBlur(), 0.0);
    }
    Json plain = groupRecord(roles);
    plain["is_group_chat"] = false;
    engine.reset();
    open(plain);
    EXPECT_EQ(engine->backgroundImage(), "");
}

TEST_F(GroupTest, SettingsActOnTheRoomAndTheRecord)
{
    struct CountingAI : ChatAIFactory {
        struct Service : ScriptedAI::Service {
            int* disposed;
            Service(ScriptedAI* o, int* d) : ScriptedAI::Service(o), disposed(d) {}
            void dispose() override { ++*disposed; }
        };
        ScriptedAI script;
        int made = 0, disposed = 0;
        std::vector<QString> models;
        std::shared_ptr<AIService> createChatService(const ApiConfig& c) override
        {
            ++made;
            models.push_back(jsonString(c, "chatModel"));
            return std::make_shared<Service>(&script, &disposed);
        }
    };
    auto ai = std::make_shared<CountingAI>();
    Json record = groupRecord();
    ChatMetaManager::instance().addChatRecord(record);
    GroupChatServices s;
    s.toasts = toasts;
    s.ai = ai;
    engine = std::make_unique<GroupChatEngine>(*storage.getChatMetaData("g1"), s);
    engine->start();
    EXPECT_EQ(ai->made, 1);

    engine->setMask(Json{{"id", "m2"}, {"name", "Zed"}});
    EXPECT_EQ(engine->userName(), "Zed");
    engine->setApi(Json{{"id", "api-2"}, {"chatModel", "other"}});
    EXPECT_EQ(ai->made, 2);
    EXPECT_EQ(ai->disposed, 1); // the replaced service is released
    engine->saveSettings(7.0, 0.5, false, "  be brief  ");
    EXPECT_EQ(ai->disposed, 2);
    const Json stored = *storage.getChatMetaData("g1");
    EXPECT_EQ(stored["background_blur"], Json(7.0));
    EXPECT_EQ(stored["background_opacity"], Json(0.5));
    EXPECT_EQ(stored["enable_streaming"], Json(false));
    EXPECT_EQ(stored["chat_display_ratio"].dump(), "100.0");
    EXPECT_EQ(stored["system_prompt"], Json("be brief"));
    EXPECT_EQ(jsonString(stored["mask"], "name"), "Zed");
    EXPECT_EQ(jsonString(stored["api"], "chatModel"), "other");
    EXPECT_FALSE(engine->enableStreaming());

    engine->saveHistorySettings(0, 5000);
    EXPECT_EQ(storage.getGroupChatHistoryCount(), 0);
    EXPECT_EQ(storage.getGroupChatMaxTokens(), 5000);
    EXPECT_EQ(engine->historyCount(), 0);

    MessageManager::obtain("g1")->addMessage(Json{{"role", "user"}, {"content", "x"}});
    MessageManager::releaseInstance("g1");
    engine->resetChat();
    EXPECT_TRUE(storedTexts().isEmpty());
    EXPECT_TRUE(engine->messages().empty());
}

TEST_F(GroupTest, NothingStartsWhileATurnRunsOrWithoutText)
{
    script["Alice"] = [](const Json&) { return streamed({"slow", " reply"}, 200); };
    open(groupRecord(Json::array({role("Alice")})));
    engine->setInputText("   ");
    runTask(engine->sendMessage());
    EXPECT_TRUE(storedTexts().isEmpty());
    engine->setInputText("first");
    auto turn = engine->sendMessage();
    ASSERT_TRUE(engine->isLoading());
    engine->setInputText("second");
    runTask(engine->sendMessage());
    runTask(engine->regenerateResponses());
    runTask(std::move(turn));
    EXPECT_EQ(storedTexts(), (QStringList{"user::first", "assistant:Alice:slow reply"}));
    EXPECT_EQ(dialogs->asked, 0);
}
