// The OpenAI-compatible service against a second peer beside our own fake: the npm package
// @dwmkerr/mock-llm (scripts/install-deps.sh), a mock server of the same API, started on
// 127.0.0.1 for each test with rules written here.
#include "AITestSupport.h"
#include "core/ai/AIErrorText.h"
#include "core/ai/OpenAIService.h"
#include "core/apiconfig/ApiConnectionTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
const QString kMain = QStringLiteral(KIVEL_NODE_MODULES_DIR "/@dwmkerr/mock-llm/dist/main.js");
const QString kGoodKey = QStringLiteral("sk-mock-good-0123456789");
const QString kBadKey = QStringLiteral("sk-mock-bad-0123456789");

// Rules: the last that matches wins. The echo answers the last user message; a bad key is
// refused as OpenAI refuses it; "fail midway" gets an answer that is the provider's error,
// which the server sends inside a stream with the status 200.
const char* kConfig = R"yaml(streaming:
  chunkSize: 4
  chunkIntervalMs: 5
rules:
  - path: "/v1/chat/completions"
    method: "POST"
    match: "@"
    response:
      status: 200
      content: |
        {
          "id": "chatcmpl-1",
          "object": "chat.completion",
          "model": "{{jmes request body.model}}",
          "choices": [{"index": 0, "message": {"role": "assistant", "content": "echo: {{jmes request body.messages[-1].content}}"}, "finish_reason": "stop"}]
        }
  - path: "/v1/chat/completions"
    method: "POST"
    match: "contains(body.messages[-1].content, 'fail midway')"
    response:
      status: 200
      content: |
        {"error": {"message": "The model stopped unexpectedly.", "type": "server_error", "code": null}}
  - path: "/v1/chat/completions"
    method: "POST"
    match: "headers.authorization == 'Bearer sk-mock-bad-0123456789'"
    response:
      status: 401
      content: |
        {"error": {"message": "Incorrect API key provided.", "type": "invalid_request_error", "param": null, "code": "invalid_api_key"}}
  - path: "/v1/models"
    method: "GET"
    response:
      status: 200
      content: |
        {"object": "list", "data": [{"id": "mock-a", "object": "model"}, {"id": "mock-b", "object": "model"}]}
)yaml";

QString whyNotRunnable()
{
    const QString node = QStringLiteral(KIVEL_NODE_EXECUTABLE);
    if (node.isEmpty() || !QFileInfo(node).isExecutable()) return QStringLiteral("node was not found when the tests were configured");
    if (!QFile::exists(kMain)) return QStringLiteral("@dwmkerr/mock-llm is not installed (scripts/install-deps.sh)");
    return QString();
}

// Every answer is one text of characters from beyond the first plane, streamed in pieces of
// seven UTF-16 units: pieces that end or start between a character's two halves.
const char* kSplitConfig = R"yaml(streaming:
  chunkSize: 7
  chunkIntervalMs: 1
rules:
  - path: "/v1/chat/completions"
    method: "POST"
    match: "@"
    response:
      status: 200
      content: |
        {
          "id": "chatcmpl-2",
          "object": "chat.completion",
          "model": "{{jmes request body.model}}",
          "choices": [{"index": 0, "message": {"role": "assistant", "content": "🌍 Hi 🌍🌍 😀 \"中文\" 🌍🌍🌍 x 😀😀 end 🌍"}, "finish_reason": "stop"}]
        }
  - path: "/v1/models"
    method: "GET"
    response:
      status: 200
      content: |
        {"object": "list", "data": [{"id": "mock-a", "object": "model"}]}
)yaml";

class MockLlm {
public:
    explicit MockLlm(const char* rules = kConfig)
    {
        QFile config(dir_.filePath(QStringLiteral("mock-llm.yaml")));
        config.open(QIODevice::WriteOnly);
        config.write(rules);
        config.close();
        quint16 port = 0;
        {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            port = probe.serverPort();
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
        env.insert(QStringLiteral("PORT"), QString::number(port));
        proc_.setProcessEnvironment(env);
        proc_.setWorkingDirectory(dir_.path());
        proc_.setProgram(QStringLiteral(KIVEL_NODE_EXECUTABLE));
        proc_.setArguments({kMain, QStringLiteral("--config"), config.fileName()});
        proc_.start();
        if (!proc_.waitForStarted(10000)) {
            ADD_FAILURE() << "node did not start";
            return;
        }
        QByteArray out;
        for (int i = 0; i < 150 && !out.contains("server running"); ++i) {
            proc_.waitForReadyRead(100);
            out += proc_.readAllStandardOutput();
        }
        if (!out.contains("server running")) {
            ADD_FAILURE() << "mock-llm did not start: " << out.toStdString() << proc_.readAllStandardError().toStdString();
            return;
        }
        base_ = QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
    }
    ~MockLlm()
    {
        proc_.terminate();
        if (!proc_.waitForFinished(3000)) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }
    QString base() const { return base_; }

private:
    QTemporaryDir dir_;
    QProcess proc_;
    QString base_;
};

AIChatRequest ask(const QString& text)
{
    AIChatRequest r;
    r.model = QStringLiteral("gpt-4o-mini");
    r.messages = {msg(AIMessageRole::system, QStringLiteral("Be brief.")), msg(AIMessageRole::user, text)};
    return r;
}

#define SKIP_WITHOUT_MOCK_LLM()                                    \
    do {                                                           \
        const QString why = whyNotRunnable();                      \
        if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();     \
    } while (false)
}

TEST(MockLlmInterop, WholeAndStreamedRepliesAndTheModelList)
{
    SKIP_WITHOUT_MOCK_LLM();
    MockLlm peer;
    ASSERT_FALSE(peer.base().isEmpty());
    OpenAIService service(kGoodKey, peer.base());
    // Its whole reply carries no "created".
    EXPECT_EQ(runTask(service.createChatCompletion(ask(QStringLiteral("hello there")))).content, QStringLiteral("echo: hello there"));

    const auto events = readStream(service.createChatCompletionStream(ask(QStringLiteral("a streamed answer"))));
    QString text;
    int done = 0;
    for (const auto& ev : events) {
        ASSERT_FALSE(ev.isError()) << ev.error->toStdString();
        text += ev.chunk.content;
        done += ev.chunk.isDone ? 1 : 0;
    }
    EXPECT_EQ(text, QStringLiteral("echo: a streamed answer"));
    EXPECT_GT(events.size(), 3u) << "the answer came in one piece";
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(events.back().chunk.isDone);

    EXPECT_EQ(runTask(service.getModelList()), (QStringList{QStringLiteral("mock-a"), QStringLiteral("mock-b")}));
}

TEST(MockLlmInterop, ABadKeyShowsTheProvidersMessageWholeOrStreamed)
{
    SKIP_WITHOUT_MOCK_LLM();
    MockLlm peer;
    ASSERT_FALSE(peer.base().isEmpty());
    OpenAIService service(kBadKey, peer.base());
    const QString whole = failureOf(service.createChatCompletion(ask(QStringLiteral("hello"))));
    EXPECT_TRUE(whole.contains(QStringLiteral("status code 401"))) << whole.toStdString();
    EXPECT_EQ(AIErrorText::headline(whole), QStringLiteral("Incorrect API key provided."));

    // Streamed, the server refuses with the status 200 and an error event.
    const auto events = readStream(service.createChatCompletionStream(ask(QStringLiteral("hello"))));
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].isError());
    EXPECT_EQ(AIErrorText::headline(*events[0].error), QStringLiteral("Incorrect API key provided.")) << events[0].error->toStdString();
    EXPECT_FALSE(events[0].error->contains(kBadKey));
}

TEST(MockLlmInterop, AnErrorInsideTheStreamFailsTheReply)
{
    SKIP_WITHOUT_MOCK_LLM();
    MockLlm peer;
    ASSERT_FALSE(peer.base().isEmpty());
    OpenAIService service(kGoodKey, peer.base());
    const auto events = readStream(service.createChatCompletionStream(ask(QStringLiteral("please fail midway"))));
    ASSERT_FALSE(events.empty());
    ASSERT_TRUE(events.back().isError());
    EXPECT_EQ(AIErrorText::headline(*events.back().error), QStringLiteral("The model stopped unexpectedly."));
    for (const auto& ev : events) EXPECT_FALSE(ev.chunk.isDone);
}

// A text cut between the halves of its characters arrives whole in the stream, as the whole
// reply gives it, and the connection test of such an account succeeds both ways.
TEST(MockLlmInterop, TextCutBetweenTheHalvesOfACharacterArrivesWhole)
{
    SKIP_WITHOUT_MOCK_LLM();
    MockLlm peer(kSplitConfig);
    ASSERT_FALSE(peer.base().isEmpty());
    const QString expected = QString::fromUtf8("🌍 Hi 🌍🌍 😀 \"中文\" 🌍🌍🌍 x 😀😀 end 🌍");
    OpenAIService service(kGoodKey, peer.base());
    EXPECT_EQ(runTask(service.createChatCompletion(ask(QStringLiteral("hello")))).content, expected);
    const auto events = readStream(service.createChatCompletionStream(ask(QStringLiteral("hello"))));
    QString text;
    for (const auto& ev : events) {
        ASSERT_FALSE(ev.isError()) << ev.error->toStdString();
        text += ev.chunk.content;
    }
    EXPECT_EQ(text, expected);
    EXPECT_GT(events.size(), 5u) << "the answer came in one piece";

    const Json form{{"apiBaseUrl", ss(peer.base())}, {"apiKey", ss(kGoodKey)}, {"chatModel", "gpt-4o-mini"}, {"apiSpec", "openai"}};
    const ApiTestReport report = runTask(ApiConnectionTest::run(form));
    EXPECT_TRUE(report.whole.success) << report.whole.error.toStdString();
    EXPECT_TRUE(report.stream.success) << report.stream.error.toStdString();
    EXPECT_EQ(report.stream.contentLength, report.whole.contentLength);
    EXPECT_EQ(report.whole.contentLength, expected.size());
}
