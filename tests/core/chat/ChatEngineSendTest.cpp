/*
 * Checks a message's way through the engine: from the input field to the request body, through the
 * arriving reply, to the stored text and the toasts. A test usually scripts the answer first,
 * opens a chat, sends, and then compares storage, requests and signals. After a failed or blank
 * reply, storage must look as it did before the send. Tests that open one chat per case give each
 * its own id and reset the engine at the end of the round, because server, toasts and storage last
 * for the whole test.
 */
#include "ChatEngineFixture.h"
#include "core/chat/ChatContextBuilder.h"
#include "core/chat/StreamedReplyThrottle.h"
#include "core/chat/ThinkingLog.h"
#include "core/common/AppPaths.h"
#include "core/media/ImageCacheService.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QImage>

using namespace chattest;

namespace {
QString contentOf(const Json& m)
{
    return jsonString(m, "content");
}

// The texts of the stored reply as the engine showed it after each store write.
struct ReplyWrites {
    QStringList texts;
    // The connection captures this object by pointer and ends only with the engine, so the engine
    // has to be reset before the ReplyWrites goes out of scope.
    void watch(ChatEngine& engine)
    {
        QObject::connect(&engine, &ChatEngine::messagesChanged, &engine, [this, &engine] {
            const Json& m = engine.messages();
            // Until the reply's placeholder exists the last message is the user's, or there is
            // none, and such signals say nothing about the reply.
            if (m.empty() || jsonString(m.back(), "role") != QLatin1String("assistant")) return;
            const QString t = jsonString(m.back(), "content");
            // Signals that leave the text unchanged are dropped, so the list counts distinct
            // successive texts, not signals.
            if (texts.isEmpty() || texts.last() != t) texts << t;
        });
    }
};

QString picture(const QString& name, int w, int h, const char* format)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString dir = AppPaths::tempDir() + "/pictures";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    // A failed save is reported here, at its cause, though the path is still returned and the test
    // goes on.
    EXPECT_TRUE(image.save(path, format));
    return path;
}

// A 1 x 1 GIF (Qt reads GIFs but does not write them).
QString gifFile(const QString& name)
{
    static const unsigned char bytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
                                          0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    const QString dir = AppPaths::tempDir() + "/pictures";
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The file is flushed and closed when f goes out of scope on return, so the caller can read
    // the whole picture from the path.
    f.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return path;
}

QSize decodedSize(const std::string& dataUrl)
{
    // Everything after the first comma of a data URL is the base64 payload. Bytes that cannot be
    // decoded leave the image null, and its size of 0 x 0 then fails the caller's comparison.
    const auto comma = dataUrl.find(',');
    QImage image;
    image.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(dataUrl.substr(comma + 1))));
    return image.size();
}
}

// The stored reply is rewritten at once and then at most once per store interval while it
// arrives, the screen's copy at most once a frame, and the final (filtered) text comes last:
// no rewrite still pending when the stream ended replaces it later.
TEST_F(EngineTest, StreamedReplyIsRewrittenAtMostOncePerIntervalAndWholeAtTheEnd)
{
    struct Case {
        const char* name;
        int pieces;
        int delayMs;
    };
    // The burst puts many pieces into each store interval, so rewrites must be merged; the slow
    // case leaves a gap after each piece, so none may be merged.
    const Case cases[] = {{"a burst", 40, 1}, {"slower than the interval", 4, 400}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> pieces;
        QString whole;
        for (int i = 0; i < c.pieces; ++i) {
            // Each piece carries a pat tag that only the final write removes. The last raw rewrite
            // and the final text therefore always differ, and ReplyWrites cannot fold them into
            // one entry.
            pieces.push_back(std::string(1, char('a' + i % 26)) + "<pat/>");
            whole += QChar(u'a' + i % 26);
        }
        server.reply("POST", "/v1/chat/completions", streamed(pieces, c.delayMs));
        Json record = baseRecord(QString("chat-%1").arg(++n));
        record["api"]["regexEnabled"] = "true";
        // The rule list is itself JSON held as text inside the account. Replacing a with A makes
        // it visible whether a stored text has been through the rules.
        record["api"]["regexSettings"] = R"([{"id":"r","scriptName":"s","findRegex":"a","replaceString":"A","placement":"BEFORE_TO_DATABASE"}])";
        ChatEngine& e = open(record);
        ReplyWrites writes;
        writes.watch(e);
        QStringList grown;
        QObject::connect(&e, &ChatEngine::replyTextChanged, &e, [&](const QString&, const QString& t) { grown << t; });
        QElapsedTimer clock;
        clock.start();
        send("Hello");
        const qint64 elapsed = clock.elapsed();
        QString final = whole;
        // In the burst the letters wrap after z, so a occurs at pieces 0 and 26 and both must
        // become A; with four pieces the result is Abcd.
        final.replace('a', 'A');
        // There must be at least the empty placeholder and the final text; the slicing below
        // relies on both being present.
        ASSERT_GE(writes.texts.size(), 2);
        EXPECT_EQ(writes.texts.first(), "");
        EXPECT_EQ(writes.texts.last(), final);
        // Leaves out the placeholder at the front and the final text at the back, keeping only the
        // writes made while the reply was arriving.
        const QStringList rewrites = writes.texts.mid(1, writes.texts.size() - 2);
        EXPECT_FALSE(rewrites.isEmpty()) << "the first piece is stored at once";
        // One rewrite is free because the first piece is stored at once, and each full interval
        // allows one more. A send lasting two and a half intervals may have 1 + 2 = 3.
        EXPECT_LE(rewrites.size(), 1 + elapsed / StreamedReplyThrottle::kStoreIntervalMs) << elapsed << " ms";
        // Raw text, growing: pat tags stay until the final write, which applies the rules.
        for (const QString& t : rewrites) EXPECT_TRUE(t.startsWith("a<pat/>")) << t.toStdString();
        // The exact count holds only when the pieces are further apart than the store interval, so
        // the check depends on the constant rather than on the case's position.
        if (c.delayMs > StreamedReplyThrottle::kStoreIntervalMs) {
            EXPECT_EQ(rewrites.size(), c.pieces) << "each piece arrives after the interval: each is stored";
        }
        ASSERT_FALSE(grown.isEmpty());
        EXPECT_LE(grown.size(), 1 + elapsed / StreamedReplyThrottle::kFrameIntervalMs);
        for (int i = 1; i < grown.size(); ++i) EXPECT_TRUE(grown[i].startsWith(grown[i - 1]));
        // Nothing pending comes after the final write.
        QEventLoop settle;
        // Two whole intervals of running event loop give a leftover timer time to fire and show
        // itself as an extra write or screen update.
        QTimer::singleShot(2 * StreamedReplyThrottle::kStoreIntervalMs, &settle, &QEventLoop::quit);
        const int shown = int(grown.size());
        settle.exec();
        EXPECT_EQ(writes.texts.last(), final);
        EXPECT_EQ(grown.size(), shown);
        EXPECT_EQ(storedTexts(), (QStringList{"user:Hello", "assistant:" + final}));
        EXPECT_FALSE(e.isSending());
        EXPECT_FALSE(e.isRequesting());
        const QStringList log = ThinkingLog::logs();
        ASSERT_GE(log.size(), 3);
        EXPECT_EQ(log[0], "Start processing user message...");
        const Json body = chatRequests().back();
        EXPECT_TRUE(body["stream"].get<bool>());
        EXPECT_EQ(body["model"], "m1");
        EXPECT_EQ(body["messages"].back()["content"], "Hello");
        // The engine goes before the locals of this round, since its connections still refer to
        // writes and grown.
        engine->close(QString());
        engine.reset();
        // The log is not tied to one engine; without clearing it, the next case would find this
        // case's entries and its checks on the log would mean nothing.
        ThinkingLog::clear();
    }
}

// A reply that comes far faster than anyone reads is shown at the flood's rate, one at a
// model's pace at the frame rate; either way each update shows more of the same text, and
// the stores of the reply draw no frames of their own.
TEST_F(EngineTest, AFloodingReplyIsShownHalfAsOftenAndASteadyOneEveryFrame)
{
    struct Case {
        const char* name;
        int pieces;
        int chars;
        int delayMs;
        bool flood;
    };
    const Case cases[] = {{"a flood: some 40,000 characters a second", 400, 40, 1, true},
                          {"a model's pace: about 130 a second", 20, 4, 30, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> pieces;
        // A piece is letters closed by a space: 39 and one for the flood, 3 and one for the steady
        // case. That makes 16,000 and 80 characters in all.
        for (int i = 0; i < c.pieces; ++i) pieces.push_back(std::string(size_t(c.chars - 1), char('a' + i % 26)) + " ");
        server.reply("POST", "/v1/chat/completions", streamed(pieces, c.delayMs));
        ChatEngine& e = open(baseRecord(QString("pace-%1").arg(++n)));
        QStringList grown;
        // Each store, with the text the screen had last when it came.
        QList<std::pair<QString, QString>> stores;
        QObject::connect(&e, &ChatEngine::replyTextChanged, &e, [&](const QString&, const QString& t) { grown << t; });
        QObject::connect(&e, &ChatEngine::messagesChanged, &e, [&] {
            const Json& m = e.messages();
            // The pair is taken at the moment of the store, so a screen text that arrives only
            // afterwards cannot make the two look equal.
            if (!m.empty() && jsonString(m.back(), "role") == QLatin1String("assistant"))
                stores.push_back({jsonString(m.back(), "content"), grown.isEmpty() ? QString() : grown.last()});
        });
        QElapsedTimer clock;
        clock.start();
        send("Hello");
        const qint64 elapsed = clock.elapsed();
        ASSERT_FALSE(grown.isEmpty());
        for (int i = 1; i < grown.size(); ++i) EXPECT_TRUE(grown[i].startsWith(grown[i - 1]));
        // The stores while it streams (not the placeholder's, not the final one) each go with a
        // text of the screen: the list they bring has nothing newer to draw in a frame of its own.
        ASSERT_GE(stores.size(), 3) << "a store while it streams";
        // Index 0 is the placeholder and the last entry the final write, so the loop covers what
        // lies between. It passes only if the screen's text is announced before the matching
        // store.
        for (qsizetype i = 1; i + 1 < stores.size(); ++i) EXPECT_EQ(stores[i].first, stores[i].second) << "store " << i;
        if (c.flood) EXPECT_LE(grown.size(), 2 + elapsed / StreamedReplyThrottle::kFloodFrameIntervalMs) << elapsed << " ms";
        else EXPECT_GT(grown.size(), 1 + elapsed / StreamedReplyThrottle::kFloodFrameIntervalMs) << elapsed << " ms";
        // The frame interval caps both cases, with one update allowed beyond the elapsed intervals
        // for the first text.
        EXPECT_LE(grown.size(), 1 + elapsed / StreamedReplyThrottle::kFrameIntervalMs) << elapsed << " ms";
        engine->close(QString());
        engine.reset();
    }
}

TEST_F(EngineTest, WholeReplyWithPatTagsAndRegexBeforeSaving)
{
    server.reply("POST", "/v1/chat/completions", whole("Hi <PAT/> there<pat >!"));
    Json record = baseRecord();
    record["stream_enabled"] = false;
    record["api"]["regexEnabled"] = "true";
    record["api"]["regexSettings"] = R"([{"id":"r","scriptName":"s","findRegex":"there","replaceString":"friend","placement":"BEFORE_TO_DATABASE"}])";
    open(record);
    send("Hey");
    // Pat tags go whatever their case or inner space. Removing the first leaves the blanks on both
    // sides of it, hence the two spaces before friend.
    EXPECT_EQ(storedTexts(), (QStringList{"user:Hey", "assistant:Hi  friend!"}));
    EXPECT_FALSE(chatRequests().back()["stream"].get<bool>());
}

TEST_F(EngineTest, AnUnreadableRegexRuleIsSkippedTheOthersApplyAndTheUserIsToldOnce)
{
    server.reply("POST", "/v1/chat/completions", whole("Hi there"));
    Json record = baseRecord();
    record["stream_enabled"] = false;
    record["api"]["regexEnabled"] = "true";
    // The first rule has a number where placement is otherwise text, which makes it unreadable.
    // The second spells its placement differently from the other tests and must still apply.
    record["api"]["regexSettings"] =
        R"([{"id":"b","scriptName":"Broken","findRegex":"x","replaceString":"y","placement":7},)"
        R"({"id":"r","scriptName":"s","findRegex":"there","replaceString":"friend","placement":"beforeToDatabase"}])";
    open(record);
    send("Hey");
    EXPECT_EQ(storedTexts(), (QStringList{"user:Hey", "assistant:Hi friend"}));
    EXPECT_EQ(toasts->warnings, QStringList{"A regex rule that cannot be read is skipped: Broken"});
    engine->close(QString());
    engine.reset();
    open(record); // the same chat opened again
    // The toasts belong to the fixture and were not cleared, so the count of one covers both
    // engines: the second opening added no warning.
    EXPECT_EQ(toasts->warnings.size(), 1) << "told once";
}

// The role's knowledge book reaches the model: the question is embedded at the account's
// embeddings endpoint with the embedding key, and the closest chunk goes out before the
// question, the distant one not.
TEST_F(EngineTest, KnowledgeOfTheRolesBookGoesOutWithTheQuestion)
{
    storage.saveSelectedKnowledgeBooks({"lore.txt"});
    // Both vectors have a length of about 1, so their dot product with the question's vector [1,0]
    // is the cosine: 0.96 for the towers and 0.1 for the bread.
    storage.saveVectorizedContent("lore.txt", Json::parse(R"([{"content":"The castle has three towers","embeddings":[0.96,0.28]},
        {"content":"Bread is baked at dawn","embeddings":[0.1,0.995]}])"));
    server.reply("POST", "/v1/embeddings", FakeResponse{200, "application/json", R"({"data":[{"index":0,"embedding":[1,0]}]})"});
    server.reply("POST", "/v1/chat/completions", whole("Three."));
    Json record = baseRecord();
    record["stream_enabled"] = false;
    record["role"] = Json{{"name", "Ann"}, {"enabled_knowledge_books", "lore.txt"}};
    record["api"]["embeddingModel"] = "emb-1";
    record["api"]["embeddingApiKey"] = "sk-emb-0123456789";
    open(record);
    send("How many towers?");

    std::vector<RecordedRequest> embedded;
    // The embeddings and the chat completion go to the same server, so the requests are told apart
    // by path.
    for (const auto& r : server.requests())
        if (r.path == "/v1/embeddings") embedded.push_back(r);
    ASSERT_EQ(embedded.size(), 1u);
    EXPECT_EQ(embedded[0].header("Authorization"), "Bearer sk-emb-0123456789");
    const Json body = Json::parse(embedded[0].body);
    EXPECT_EQ(body["model"], "emb-1");
    EXPECT_EQ(body["input"], Json::array({"How many towers?"}));

    const Json messages = chatRequests().back()["messages"];
    // The size is unsigned, so this must hold before size() - 2 is used as an index below.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.back()["content"], "How many towers?");
    const QString knowledge = jsonString(messages[messages.size() - 2], "content");
    EXPECT_EQ(jsonString(messages[messages.size() - 2], "role"), "system");
    EXPECT_TRUE(knowledge.contains("- The castle has three towers\n")) << knowledge.toStdString();
    // Searching the whole serialized body shows that the distant chunk is in none of the messages,
    // not merely missing from the knowledge text.
    EXPECT_EQ(chatRequests().back().dump().find("Bread is baked"), std::string::npos);
    EXPECT_EQ(storedTexts(), (QStringList{"user:How many towers?", "assistant:Three."}));
}

TEST_F(EngineTest, FailureRollsBackShowsTheKeyHintAndGivesTheTextBack)
{
    server.reply("POST", "/v1/chat/completions", failing(401, "Incorrect API key provided: sk-test-0123456789abcdef"));
    ChatEngine& e = open(baseRecord());
    QString requested;
    QObject::connect(&e, &ChatEngine::inputTextRequested, &e, [&](const QString& t) { requested = t; });
    send("  Where are we?  ");
    // Nothing remains of the attempt, neither the user's message nor a reply, so sending again
    // cannot leave the question in the history twice.
    EXPECT_TRUE(stored().empty());
    // The text comes back trimmed, without the two blanks on either side that were typed.
    EXPECT_EQ(requested, "Where are we?");
    ASSERT_EQ(toasts->errors.size(), 1);
    const QString hint = toasts->errors.front();
    EXPECT_TRUE(hint.startsWith("Possible reason: API key (...) is invalid, please check if the key is correct or has expired ")) << hint.toStdString();
    // The server's error text quotes a key, so these checks look for its beginning, its middle and
    // its last four characters. A hint that shortened the key instead of replacing it would fail.
    EXPECT_FALSE(hint.contains("sk-test")) << hint.toStdString();
    EXPECT_FALSE(hint.contains("0123456789abcdef")) << hint.toStdString();
    EXPECT_FALSE(hint.contains("cdef")) << hint.toStdString();
    EXPECT_FALSE(e.isSending());
    EXPECT_FALSE(e.isRequesting());
}

TEST_F(EngineTest, EmptyOrBlankRepliesWholeOrStreamedAreRolledBackAlike)
{
    struct Case {
        const char* name;
        FakeResponse reply;
        bool streamed;
    };
    // Whole and streamed replies reach the engine by different routes, so each kind of blankness
    // is tried on both. The blank stream is made of pieces that are blank singly and also when
    // joined.
    const Case cases[] = {
        {"empty whole reply", whole(""), false},
        {"empty stream", streamed({""}), true},
        {"blank whole reply", whole(" \n\t "), false},
        {"blank stream", streamed({" ", "\n", "  "}), true},
    };
    int n = 0;
    for (const Case& c : cases) {
        server.reply("POST", "/v1/chat/completions", c.reply);
        Json record = baseRecord(QStringLiteral("chat-%1").arg(++n));
        record["stream_enabled"] = c.streamed;
        ChatEngine& e = open(record);
        QString requested;
        QObject::connect(&e, &ChatEngine::inputTextRequested, &e, [&](const QString& t) { requested = t; });
        // The toasts are shared by the cases; without this the exact comparison below would also
        // see the errors of earlier rounds.
        toasts->errors.clear();
        send("Question");
        EXPECT_TRUE(stored().empty()) << c.name << ": " << stored().dump();
        EXPECT_EQ(requested, "Question") << c.name << ": the text goes back to the field";
        EXPECT_EQ(toasts->errors, QStringList{"Send message failed"}) << c.name;
        e.close(QString());
        engine.reset();
    }
}

TEST_F(EngineTest, ASecondSendWhileTheFirstRunsIsRefused)
{
    server.reply("POST", "/v1/chat/completions", streamed({"slow", " reply"}, 150));
    ChatEngine& e = open(baseRecord());
    e.setInputText("first");
    // The task is kept instead of being run to its end, so the first send is still waiting for its
    // slow reply when the second is tried. The sending flag is already set when the call returns.
    auto first = e.sendMessage();
    EXPECT_TRUE(e.isSending());
    e.setInputText("second");
    // The refused send finishes at once on its own account and must neither queue its text nor
    // disturb the reply under way.
    runTask(e.sendMessage());
    // The task is moved because a QCoro task has a single owner and cannot be copied.
    runTask(std::move(first));
    EXPECT_EQ(storedTexts(), (QStringList{"user:first", "assistant:slow reply"}));
    EXPECT_EQ(chatRequests().size(), 1u);
}

TEST_F(EngineTest, ExtraContextGoesLastAndCustomTextKeepsTheInput)
{
    server.reply("POST", "/v1/chat/completions", streamed({"ok"}));
    ChatEngine& e = open(baseRecord());
    e.setInputText("draft stays");
    // The picture waits in the input area only to show that a send with custom text leaves it
    // there, just like the draft.
    e.addPendingImages({picture("p.png", 10, 10, "PNG")});
    runTask(e.sendMessage(QString("custom"), QString("be brief")));
    const Json messages = chatRequests().back()["messages"];
    // The extra context is a system message placed after the user's own, so the two are checked
    // from the end of the list backwards.
    EXPECT_EQ(messages[messages.size() - 1], (Json{{"role", "system"}, {"content", "be brief"}}));
    EXPECT_EQ(messages[messages.size() - 2]["role"], "user");
    EXPECT_EQ(e.inputText(), "draft stays");
    EXPECT_EQ(e.pendingImages().size(), 1);
    runTask(e.sendMessage(QString("again"), QString("")));
    // An empty extra context adds no message at all, so the user's message is the last one again.
    EXPECT_EQ(chatRequests().back()["messages"].back()["role"], "user");
}

TEST_F(EngineTest, PicturesAreCachedReferencedAndSentScaled)
{
    server.reply("POST", "/v1/chat/completions", streamed({"seen"}));
    ChatEngine& e = open(baseRecord());
    const QString wide = picture("wide.png", 2048, 1024, "PNG");
    const QString small = picture("small.jpg", 800, 600, "JPG");
    const QString gif = gifFile("anim.gif");
    // The last path does not exist. It must be passed over without failing the send, which is why
    // only three references are expected below.
    e.addPendingImages({wide, small, gif, AppPaths::tempDir() + "/missing.png"});
    runTask(e.sendMessage());
    const Json user = stored().front();
    // Caching the same file again must give the reference the engine stored, which lets the test
    // work out the expected text without knowing the cache's file names.
    const QString refWide = ImageCacheService::reference(*ImageCacheService::cacheImage(wide));
    const QString refSmall = ImageCacheService::reference(*ImageCacheService::cacheImage(small));
    const QString refGif = ImageCacheService::reference(*ImageCacheService::cacheImage(gif));
    EXPECT_EQ(contentOf(user), "![Image](" + refWide + ")\n![Image](" + refSmall + ")\n![Image](" + refGif + ")");
    EXPECT_TRUE(e.pendingImages().isEmpty());
    const Json parts = chatRequests().back()["messages"].back()["content"];
    ASSERT_TRUE(parts.is_array());
    // One text part comes first, then three pictures in the order they were added, so the pictures
    // sit at indexes 1 to 3.
    ASSERT_EQ(parts.size(), 4u);
    const std::string a = parts[1]["image_url"]["url"], b = parts[2]["image_url"]["url"], c = parts[3]["image_url"]["url"];
    EXPECT_EQ(a.rfind("data:image/jpeg;base64,", 0), 0u);
    // The picture of 2048 x 1024 is halved to 1024 x 512, keeping its shape, while the one of 800
    // x 600 goes out at its own size.
    EXPECT_EQ(decodedSize(a), QSize(1024, 512));
    EXPECT_EQ(decodedSize(b), QSize(800, 600));
    EXPECT_EQ(c.rfind("data:image/gif;base64,", 0), 0u);
    QFile f(gif);
    f.open(QIODevice::ReadOnly);
    // The GIF must arrive byte for byte, so its payload is compared with the file itself and not
    // by decoded size.
    EXPECT_EQ(QByteArray::fromStdString(c.substr(c.find(',') + 1)), f.readAll().toBase64());

    // The picture of the earlier message goes with the history of the next request.
    e.setInputText("and now?");
    runTask(e.sendMessage());
    const Json history = chatRequests().back()["messages"];
    bool earlierPicture = false;
    for (const Json& m : history)
        if (m["role"] == "user" && m["content"].is_array() && m["content"].size() == 4) earlierPicture = true;
    EXPECT_TRUE(earlierPicture);
}

TEST_F(EngineTest, PictureOnlyMessageHasNoLeadingBlankLines)
{
    server.reply("POST", "/v1/chat/completions", streamed({"ok"}));
    ChatEngine& e = open(baseRecord());
    e.addPendingImages({picture("only.png", 4, 4, "PNG")});
    runTask(e.sendMessage());
    EXPECT_TRUE(contentOf(stored().front()).startsWith("![Image](rel://image_cache/"));
    e.setInputText("text");
    e.addPendingImages({picture("two.png", 5, 5, "PNG")});
    runTask(e.sendMessage());
    // Index 2 is the second user message, after the first message and its reply. Only when there
    // is text does a blank line separate it from the picture.
    EXPECT_TRUE(contentOf(stored()[2]).startsWith("text\n\n![Image](rel://image_cache/"));
}

TEST(ChatContextBuilder, DeepSeekDropsALeadingGreeting)
{
    const Json greeting{{"role", "assistant"}, {"content", "Greetings"}, {"timestamp", "t1"}};
    const Json base = Json::array({Json{{"role", "system"}, {"content", "s"}}, greeting, Json{{"role", "user"}, {"content", "Hi"}}});
    struct Case {
        const char* url;
        size_t size;
    };
    // The host has to be followed by a slash to count. The bare host and a longer name that merely
    // begins with it keep all three messages, as does a local address.
    const std::vector<Case> cases = {
        {"https://api.deepseek.com/v1", 2}, {"https://api.deepseek.com/", 2}, {"https://api.deepseek.com", 3},
        {"https://api.deepseek.com.evil/v1", 3}, {"http://127.0.0.1:8080/v1", 3},
    };
    for (const auto& c : cases) {
        // The adjustment changes its argument in place, so each case needs a fresh copy of the
        // base.
        Json context = base;
        ChatContextBuilder::adjustForDeepSeek(context, c.url);
        EXPECT_EQ(context.size(), c.size) << c.url;
        // The system message stays at index 0, so dropping the greeting moves the user's message
        // up to index 1.
        if (c.size == 2) { EXPECT_EQ(context[1]["role"], "user"); }
    }
    // A greeting that follows a user message is not a leading one and stays, even for an address
    // that matches.
    Json userFirst = Json::array({Json{{"role", "user"}, {"content", "Hi"}}, greeting});
    ChatContextBuilder::adjustForDeepSeek(userFirst, "https://api.deepseek.com/v1");
    EXPECT_EQ(userFirst.size(), 2u);
}

TEST_F(EngineTest, IgnoredStreamErrorsDoNotEndTheReplyOthersDo)
{
    auto ai = std::make_shared<ScriptedAI>();
    // The two failures between the pieces are of the ignored kind, so the text on either side is
    // joined: Par, t and ! give Part!.
    ai->events = {AIStreamEvent::data("Par"), AIStreamEvent::failure("Bad state: No element"), AIStreamEvent::data("t"),
                  AIStreamEvent::failure("{role: model} missing"), AIStreamEvent::data("!", true)};
    openWith(baseRecord(), ai);
    send("Go");
    EXPECT_EQ(storedTexts(), (QStringList{"user:Go", "assistant:Part!"}));

    // The service reads the script anew for each stream, so the open engine can be given different
    // events for its next send.
    ai->events = {AIStreamEvent::data("Half"), AIStreamEvent::failure("HTTP 500: server exploded")};
    send("Again");
    // An error that counts discards the partial text Half along with its question, while the
    // earlier exchange stays untouched.
    EXPECT_EQ(storedTexts(), (QStringList{"user:Go", "assistant:Part!"}));
    ASSERT_EQ(toasts->errors.size(), 1);
    EXPECT_TRUE(toasts->errors.front().startsWith("Send message failed (API Key: ...): HTTP 500")) << toasts->errors.front().toStdString();
}

// Twelve stored messages and a window of five: the request carries exactly the five newest,
// oldest first, and then the message being sent. The knowledge query reads eight, so the
// engine hands over more than the window and the cut to five is the context's own.
TEST_F(EngineTest, TheRequestCarriesTheNewestWindowOfHistoryAndTheNewMessage)
{
    // The second argument is the history window, here five messages.
    storage.saveSystemPrompt("", 5, 100000, false, 0.7);
    server.reply("POST", "/v1/chat/completions", streamed({"ok"}));
    Json record = baseRecord();
    record["recent_history_count"] = 8;
    // Even numbers are the user's and odd ones the assistant's, so m0 to m11 alternate and the
    // window of five opens with the assistant's m7.
    for (int i = 0; i < 12; ++i) record["messages"].push_back(message(i % 2 ? "assistant" : "user", QStringLiteral("m%1").arg(i)));
    open(record);
    send("new");
    ASSERT_EQ(chatRequests().size(), 1u);
    const Json body = chatRequests().front();
    QStringList sent;
    for (const Json& m : body["messages"])
        if (m["role"] != "system") sent << qs(m["role"].get<std::string>()) + ":" + qs(m["content"].get<std::string>());
    EXPECT_EQ(sent, (QStringList{"assistant:m7", "user:m8", "assistant:m9", "user:m10", "assistant:m11", "user:new"})) << body.dump();
}

// The account's own switch wins; without it the global switch decides; a switch that is off
// leaves the temperature out of the body whatever value is set.
TEST_F(EngineTest, TheTemperatureGoesOutOnlyWhereItIsSwitchedOn)
{
    struct Case {
        const char* name;
        Json api; // merged into the account
        bool globalOn;
        std::optional<double> expected;
    };
    // The account's value is always 0.3 and the global one 0.9, so the number in the body also
    // tells which of the two was used.
    const std::vector<Case> cases = {
        {"account on", {{"enableTemperature", "true"}, {"temperature", "0.3"}}, false, 0.3},
        {"account on beats global", {{"enableTemperature", "true"}, {"temperature", "0.3"}}, true, 0.3},
        {"account off, global off", {{"enableTemperature", "false"}, {"temperature", "0.3"}}, false, std::nullopt},
        {"account off, global on", {{"enableTemperature", "false"}, {"temperature", "0.3"}}, true, 0.9},
        {"no account switch, global on", Json::object(), true, 0.9},
        {"no account switch, global off", Json::object(), false, std::nullopt},
    };
    server.reply("POST", "/v1/chat/completions", streamed({"ok"}));
    int n = 0;
    for (const Case& c : cases) {
        storage.saveSystemPrompt("", 10, 10000, c.globalOn, 0.9);
        Json record = baseRecord(QStringLiteral("chat-t%1").arg(++n));
        // Merging keeps the account's address and other settings and adds only the keys of the
        // case; an empty object changes nothing.
        record["api"].update(c.api);
        open(record);
        // The server keeps the requests of earlier rounds, and the count of one and the use of
        // front() below need this round's alone.
        server.clearRequests();
        send("Hi");
        ASSERT_EQ(chatRequests().size(), 1u) << c.name;
        const Json body = chatRequests().front();
        // An expected value that is absent means the key itself must be missing from the body, not
        // present as null or zero.
        if (!c.expected) {
            EXPECT_FALSE(body.contains("temperature")) << c.name << " " << body.dump();
        } else {
            ASSERT_TRUE(body.contains("temperature")) << c.name << " " << body.dump();
            EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), *c.expected) << c.name;
        }
        engine->close(QString());
        engine.reset();
    }
}

// A send of nothing (empty or blank text, no pictures) stores nothing, asks no model and
// leaves the engine idle.
TEST_F(EngineTest, ABlankSendStoresNothingAndAsksNoModel)
{
    // An answer is prepared so that a request sent by mistake would succeed and show up in storage
    // as well as in the count.
    server.reply("POST", "/v1/chat/completions", streamed({"should not be asked"}));
    ChatEngine& e = open(baseRecord());
    // The same engine takes all three texts in turn, so a refused send that left it busy would
    // show in the checks that follow.
    for (const QString& text : {QString(), QStringLiteral("   "), QStringLiteral("\n\t ")}) {
        send(text);
        EXPECT_TRUE(stored().empty()) << text.toStdString();
        EXPECT_TRUE(e.messages().empty()) << text.toStdString();
        EXPECT_FALSE(e.isSending());
        EXPECT_FALSE(e.isRequesting());
    }
    // This counts requests to any path, so not even an embeddings call may have gone out.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(toasts->errors.isEmpty()) << toasts->errors.join("|").toStdString();
}
