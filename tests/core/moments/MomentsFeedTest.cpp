#include "MomentsFixture.h"

#include "core/chat/ChatContextBuilder.h"
#include "core/chat/ThinkingLog.h"
#include "core/common/Clock.h"
#include "core/moments/MomentsChatSource.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>

using namespace momtest;

namespace {
const Json kRole{{"id", "r1"}, {"name", "Alice"}, {"personality", "kind"}, {"desp", "a painter"}};

class FeedTest : public MomentsTest {
protected:
    std::shared_ptr<MomentsFeed> feed;
    QList<Json> rolesSaved;

    std::shared_ptr<MomentsFeed> open(const Json& role = kRole, bool withRoleSaver = true)
    {
        MomentsFeed::RoleUpdated saver;
        if (withRoleSaver) saver = [this](const Json& r) { rolesSaved << r; };
        feed = MomentsFeed::create(role, saver, services());
        feed->initialize();
        return feed;
    }
    Json many(int n, const char* prefix = "m")
    {
        Json out = Json::array();
        for (int i = 0; i < n; ++i) out.push_back(msg(i % 2 ? "assistant" : "user", QString("%1%2").arg(prefix).arg(i)));
        return out;
    }
    static QStringList contents(const Json& list)
    {
        QStringList out;
        for (const Json& m : list) out << jsonString(m, "content");
        return out;
    }
    QString lastPrompt() const { return ai->requests.back().messages.back().content; }
};
}

TEST_F(FeedTest, FirstGenerationTakesTheNewestMessagesOfTheRolesChatOldestFirst)
{
    storeApi();
    storeChat("c1", kRole, many(35));
    open();
    const Json src = feed->sourceMessages();
    ASSERT_EQ(src.size(), 20u);
    EXPECT_EQ(jsonString(src[0], "content"), "m15");
    EXPECT_EQ(jsonString(src[19], "content"), "m34");
}

TEST_F(FeedTest, OnlyMessagesAfterTheNewestMomentCount)
{
    storeApi();
    const std::string a = stamp(), b = stamp(), c = stamp();
    storeChat("c1", kRole, Json::array({Json{{"role", "user"}, {"content", "old"}, {"timestamp", a}},
                                        Json{{"role", "user"}, {"content", "same"}, {"timestamp", b}},
                                        Json{{"role", "user"}, {"content", "new"}, {"timestamp", c}}}));
    storeMoment("r1", "m1", "2025-01-01T00:00:00.000", qs(b)); // created at the second message's time
    open();
    EXPECT_EQ(contents(feed->sourceMessages()), QStringList({"new"}));
}

TEST_F(FeedTest, TheSourceChatIsTheChosenOneOfTheRoleElseTheLatestChatWithNewMessages)
{
    storeApi();
    storeChat("older", kRole, Json::array({msg("user", "from older")}));
    storeChat("newer", kRole, Json::array({msg("user", "from newer")}));
    storeChat("other", Json{{"id", "r2"}, {"name", "Bob"}}, Json::array({msg("user", "bob's")}));
    Json group{{"id", "g"}, {"title", "G"}, {"is_group_chat", true}, {"roles", Json::array({kRole})},
               {"messages", Json::array({Json{{"role", "user"}, {"content", "group"}, {"timestamp", stamp()}}})}};
    ChatMetaManager::instance().addChatRecord(group); // most recently updated, never a source
    open();
    EXPECT_EQ(contents(feed->sourceMessages()), QStringList({"from newer"}));

    feed->applySettings(20, false, "", std::nullopt, QString("older"));
    EXPECT_EQ(contents(feed->sourceMessages()), QStringList({"from older"}));
    feed->applySettings(20, false, "", std::nullopt, QString("other")); // another role's chat is ignored
    EXPECT_EQ(contents(feed->sourceMessages()), QStringList({"from newer"}));
}

TEST_F(FeedTest, GeneratingStoresThePostsAndSaysWhatHappened)
{
    storeApi();
    storeChat("c1", kRole, Json::array({msg("user", "I painted the sea")}));
    open();
    ai->replies.push_back(R"([{"content":"Sea day","search_keywords":"sea"},{"content":"Blue","search_keywords":"blue"}])");
    runTask(feed->generateNewMoments());
    ASSERT_EQ(feed->moments().size(), 2u);
    EXPECT_EQ(storage.getRoleMomentsCount("r1"), 2);
    EXPECT_EQ(toasts->infos, QStringList({"Refreshing..."}));
    EXPECT_FALSE(feed->isGenerating());
    EXPECT_TRUE(ThinkingLog::logs().contains("===== Inserting database log success ====="));

    // Nothing new since those posts.
    runTask(feed->generateNewMoments());
    EXPECT_EQ(toasts->infos.last(), "No new moments (no new chat records)");
}

// A refresh that brings no moment says why after the usual text.
TEST_F(FeedTest, GenerationFailuresAndAMissingServiceAreReported)
{
    open(); // no API configurations stored: the default unsaved one still builds a service
    storeChat("c1", kRole, Json::array({msg("user", "x")}));
    const struct {
        const char* reply;
        const char* said;
    } cases[] = {
        {"!provider down", "Failed to generate new moments: provider down"},
        {"Sure! Here are some posts about the sea.", "Failed to generate new moments: the model's reply is not a list of posts"},
        {R"([{"content":"no keywords"}])", "Failed to generate new moments: the model's reply is not a list of posts"},
        {"[]", "Failed to generate new moments: the model proposed no post"},
    };
    for (const auto& c : cases) {
        ai->replies.push_back(c.reply);
        runTask(feed->generateNewMoments());
        EXPECT_EQ(toasts->infos.last(), c.said) << c.reply;
        EXPECT_TRUE(feed->moments().empty());
    }

    auto broken = MomentsFeed::create(kRole, {}, services()); // never started
    runTask(broken->generateNewMoments());
    EXPECT_EQ(toasts->errors.last(), "Service not initialized, please try again");
}

TEST_F(FeedTest, ACommentIsAnsweredAfterTheTypingPauseUnderTheRolesName)
{
    storeApi();
    storeMoment("r1", "m1", "2025-01-01T08:00:00.000");
    open();
    EXPECT_FALSE(runTask(feed->submitComment("m1", "   ")));
    EXPECT_EQ(toasts->warnings.last(), "Please enter comment content");
    EXPECT_EQ(storage.getRoleMoments("r1", 1, 0)[0]["comments"].size(), 0u);

    ai->replies.push_back("  Thank you so much!  "); // 20 characters after trimming
    ASSERT_TRUE(runTask(feed->submitComment("m1", " lovely ")));
    EXPECT_EQ(toasts->infos.last(), "Comment published success");
    EXPECT_EQ(jsonString(feed->moments()[0]["comments"][0], "user"), "ME");
    EXPECT_EQ(jsonString(feed->moments()[0]["comments"][0], "content"), "lovely");

    runSpawned();
    const Json comments = feed->moments()[0]["comments"];
    ASSERT_EQ(comments.size(), 2u) << ThinkingLog::getLogsAsString().toStdString();
    EXPECT_EQ(jsonString(comments[1], "user"), "Alice");
    EXPECT_EQ(jsonString(comments[1], "content"), "Thank you so much!");
    EXPECT_EQ(sleeps, (std::vector<int>{100, 200, 800, 300 + 18 * 50}));
    const QString prompt = lastPrompt();
    EXPECT_TRUE(prompt.contains("ME: lovely")) << prompt.toStdString(); // the comment just published is among the existing ones
    EXPECT_TRUE(prompt.contains("No chat context"));
    EXPECT_FALSE(feed->isReplying("m1"));
}

TEST_F(FeedTest, OnlyOneReplyPerMomentRunsAtATime)
{
    storeApi();
    storeMoment("r1", "m1", "2025-01-01T08:00:00.000");
    open();
    ai->replies.push_back("hi");
    // The first reply waits on a real pause while a second one is asked for.
    auto s = services();
    s.sleep = [](int) -> QCoro::Task<void> {
        QTimer t;
        t.setSingleShot(true);
        t.start(50);
        co_await t;
    };
    feed = MomentsFeed::create(kRole, {}, s);
    feed->initialize();
    auto first = feed->generateAIReply("m1", "one");
    EXPECT_TRUE(feed->isReplying("m1"));
    runTask(feed->generateAIReply("m1", "two")); // skipped silently
    runTask(std::move(first));
    EXPECT_EQ(ai->requests.size(), 1u);
    EXPECT_EQ(feed->moments()[0]["comments"].size(), 1u);
}

TEST_F(FeedTest, AReplyStillLandsWhenTheFeedPageClosedMeanwhile)
{
    storeApi();
    storeMoment("r1", "m1", "2025-01-01T08:00:00.000");
    auto s = services();
    s.sleep = [](int) -> QCoro::Task<void> {
        QTimer t;
        t.setSingleShot(true);
        t.start(20);
        co_await t;
    };
    feed = MomentsFeed::create(kRole, {}, s);
    feed->initialize();
    int changes = 0;
    QObject::connect(feed.get(), &MomentsFeed::changed, [&] { ++changes; });
    ai->replies.push_back("bye");
    ASSERT_TRUE(runTask(feed->submitComment("m1", "hello")));
    feed->dispose(); // the page closes while the reply waits; the reply holds the feed
    feed.reset();
    const int before = changes;
    runSpawned();
    EXPECT_EQ(changes, before); // nothing told the closed page
    const Json stored = storage.getRoleMoments("r1", 1, 0)[0]["comments"];
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(jsonString(stored[1], "content"), "bye");
    EXPECT_EQ(ai->disposed, 1); // released once the reply was done
}

TEST_F(FeedTest, RegeneratingARoleCommentAnswersTheNearestUserComment)
{
    storeApi();
    struct Case {
        Json comments;
        int index;
        const char* answered;
    } cases[] = {
        {Json::array({Json{{"user", "ME"}, {"content", "u1"}}, Json{{"user", "ME"}, {"content", "u2"}}, Json{{"user", "Alice"}, {"content", "r"}}}), 2, "u2"},
        {Json::array({Json{{"user", "Alice"}, {"content", "r"}}, Json{{"user", "ME"}, {"content", "later"}}}), 0, "later"},
        {Json::array({Json{{"user", "Alice"}, {"content", "r"}}}), 0, "Interesting moment"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString id = QString("m%1").arg(++n);
        storeMoment("r1", id, QString("2025-01-0%1T08:00:00.000").arg(n), QString(), c.comments);
    }
    open();
    n = 0;
    for (const Case& c : cases) {
        const QString id = QString("m%1").arg(++n);
        ai->replies.push_back("rewritten");
        runTask(feed->regenerateAIComment(id, c.index));
        EXPECT_TRUE(ThinkingLog::getLogsAsString().contains(c.answered)) << c.answered;
        EXPECT_TRUE(lastPrompt().contains(c.answered)) << c.answered;
        const Json m = storage.getRoleMoments("r1", 1, 3 - n)[0];
        EXPECT_EQ(jsonString(m["comments"][size_t(c.index)], "content"), "rewritten");
        EXPECT_EQ(jsonString(m["comments"][size_t(c.index)], "user"), "Alice"); // keeps its author
    }
    EXPECT_EQ(sleeps.size(), 0u); // no pauses when regenerating
    runTask(feed->regenerateAIComment("m1", 9));
    EXPECT_EQ(toasts->errors.last(), "Comment does not exist");
}

TEST_F(FeedTest, EditingOrDeletingACommentThatIsGoneIsAnError)
{
    storeApi();
    storeMoment("r1", "m1", "2025-01-01T08:00:00.000", QString(), Json::array({Json{{"user", "ME"}, {"content", "a"}}}));
    open();
    EXPECT_TRUE(feed->saveEditedComment("m1", 0, "b"));
    EXPECT_EQ(toasts->infos.last(), "Comment edited success");
    EXPECT_TRUE(feed->deleteComment("m1", 0));
    EXPECT_FALSE(feed->saveEditedComment("m1", 0, "c")); // deleted meanwhile
    EXPECT_EQ(toasts->errors.last(), "Comment edited failed, please try again");
    EXPECT_FALSE(feed->deleteComment("m1", 0));
    EXPECT_EQ(toasts->errors.last(), "Comment deleted failed, please try again");
}

TEST_F(FeedTest, ANewAccountReplacesAndReleasesTheOldService)
{
    storeApi();
    open();
    EXPECT_EQ(ai->built, 1);
    feed->applySettings(30, true, "k", QString("api-1"), std::nullopt);
    EXPECT_EQ(ai->built, 2);
    EXPECT_EQ(ai->disposed, 1);
    EXPECT_EQ(storage.getMomentsMaxChatRecords(), 30);
    EXPECT_EQ(storage.getMomentsSelectedApiId(), std::optional<QString>("api-1"));
    feed->dispose();
    EXPECT_EQ(ai->disposed, 2);
}

TEST_F(FeedTest, LikesEditsAndDeletesSayWhatHappened)
{
    storeApi();
    storeMoment("r1", "m1", "2025-01-01T08:00:00.000");
    open();
    feed->toggleLike("m1");
    feed->toggleLike("m1");
    EXPECT_EQ(toasts->infos, QStringList({"Like success", "Like canceled"}));
    EXPECT_FALSE(feed->saveEditedMoment("m1", "   "));
    EXPECT_EQ(toasts->warnings.last(), "Please enter moment content...");
    EXPECT_TRUE(feed->saveEditedMoment("m1", " new "));
    EXPECT_EQ(jsonString(storage.getRoleMoments("r1", 1, 0)[0], "content"), "new");
    EXPECT_TRUE(feed->deleteMoment("m1"));
    EXPECT_TRUE(feed->moments().empty());
}

TEST_F(FeedTest, TheHeaderPictureGoesToTheRoleSaverOrFailsVisibly)
{
    open();
    feed->setHeaderImage("https://pic/h.jpg");
    ASSERT_EQ(rolesSaved.size(), 1);
    EXPECT_EQ(jsonString(rolesSaved[0], "headerImage"), "https://pic/h.jpg");
    EXPECT_EQ(jsonString(rolesSaved[0], "name"), "Alice");
    auto noSaver = MomentsFeed::create(kRole, {}, services());
    noSaver->initialize();
    noSaver->setHeaderImage("https://pic/x.jpg");
    EXPECT_TRUE(toasts->errors.last().startsWith("Update background image failed: "));
    EXPECT_EQ(noSaver->headerImage(), "https://pic/x.jpg"); // kept while the page is open
}

TEST(MomentsFeedText, TimesDelaysAndNames)
{
    EXPECT_EQ(MomentsFeed::formatMomentTime("2023-03-07T09:05:00.000"), "03-07 09:05");
    EXPECT_EQ(MomentsFeed::formatMomentTime("yesterday"), "yesterday");
    struct Case {
        int chars, ms;
    } cases[] = {{0, 300}, {10, 800}, {29, 1750}, {30, 1800}, {200, 1800}};
    for (const Case& c : cases) EXPECT_EQ(MomentsFeed::typingDelayMs(QString(c.chars, 'x')), c.ms) << c.chars;
    auto nameless = MomentsFeed::create(Json{{"avatar", ""}}, {}, {});
    EXPECT_EQ(nameless->roleKey(), "unknown");
    EXPECT_EQ(nameless->replyName(), "Role");
    EXPECT_EQ(nameless->typingText(), "AI is typing");
    EXPECT_TRUE(nameless->isRoleComment(Json{{"user", "Role"}}));
    EXPECT_FALSE(nameless->isRoleComment(Json{{"user", "ME"}}));
}

TEST_F(FeedTest, AnOpenChatReadsTheRolesMomentsForItsPlaceholders)
{
    storeMoment("r1", "a", "2025-01-01T08:00:00.000");
    storeMoment("r1", "b", "2025-01-02T08:00:00.000");
    MomentsChatSource source;
    const QString out = ChatContextBuilder::processPromptWithMomentItems("Recent: {{moment_items_1}}", {}, "r1", &source);
    EXPECT_TRUE(out.startsWith("Recent: 1. post b(Published time: 2025-01-02T08:00:00.000)")) << out.toStdString();
    EXPECT_FALSE(out.contains("post a"));
    EXPECT_TRUE(MomentsManager::isAlive("r1")); // held while the chat is open
}

// The role's reply waits out every pause in full before it shows: the pauses of a real feed
// may not end early, however the machine's timers are grouped. Each pause is measured from the
// step logged before it to the step logged after it.
TEST_F(FeedTest, TheRolesReplyNeverShowsBeforeItsPausesHavePassed)
{
    storeApi();
    storeMoment("r1", "m1", "2025-01-01T08:00:00.000");
    auto s = services();
    s.sleep = nullptr; // the feed's own pause
    feed = MomentsFeed::create(kRole, {}, s);
    feed->initialize();
    QElapsedTimer clock;
    clock.start();
    QList<QPair<qint64, QString>> steps; // when each step was logged
    QObject listening; // the log outlives the test: it stops calling back when this goes
    QObject::connect(&ThinkingLog::instance(), &ThinkingLog::changed, &listening, [&] {
        if (!ThinkingLog::logs().isEmpty()) steps.append({clock.elapsed(), ThinkingLog::logs().last()});
    });
    auto at = [&](const QString& start) -> qint64 {
        for (const auto& [ms, line] : steps)
            if (line.startsWith(start)) return ms;
        ADD_FAILURE() << "no step " << start.toStdString();
        return 0;
    };
    const QString replies[] = {"ok", "fine", "thanks"};
    size_t comments = 0;
    for (const QString& reply : replies) {
        SCOPED_TRACE(reply.toStdString());
        ai->replies.push_back(reply);
        steps.clear();
        runTask(feed->generateAIReply("m1", "hello"));
        ASSERT_EQ(feed->moments()[0]["comments"].size(), ++comments);
        EXPECT_GE(at("Moment content: ") - at("User comment: "), 800) << "the reading pause";
        EXPECT_GE(at("Start adding AI comment") - at("Typing delay: "), MomentsFeed::typingDelayMs(reply)) << "the typing pause";
    }
}
