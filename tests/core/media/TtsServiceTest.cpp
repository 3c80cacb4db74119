#include "core/media/TtsService.h"

#include "MediaTestSupport.h"
#include "support/TaskRunner.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/media/MediaHttp.h"
#include "core/media/SpeechAudio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
QString errorOfTask(QCoro::Task<QString> t)
{
    try {
        runTask(std::move(t));
    } catch (const KivelError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

class TtsServiceTest : public ::testing::Test {
protected:
    FakeHttpServer server;
    ApiConfig api = Json{{"apiBaseUrl", ss(server.baseUrl())}, {"apiKey", "main-key"}, {"speechModel", "tts-1"},
                         {"speechModelParams", "speed=1.0&stream=false"}};
    Json role = Json{{"language_params", "voice=alloy&speed=1.2"}};
    QString cached(const QString& text) const
    {
        return TtsService::audioCacheDirectory() + "/" + TtsService::cacheFileName(text, api, role) + ".mp3";
    }
};
}

TEST(TtsServiceMp3, FrameSyncIsSearchedOnlyInTheFirstOffsets)
{
    auto withSyncAt = [](int offset, int length) {
        QByteArray b(length, '\0');
        b[offset] = char(0xFF);
        b[offset + 1] = char(0xFB);
        return b;
    };
    struct Case {
        QByteArray bytes;
        bool mp3;
    } cases[] = {
        {QByteArray("\xFF\xFB\x90", 3), false},
        {QByteArray("\xFF\xFB\x90\x00", 4), true},
        {QByteArray("ID3\x04", 4), true},
        {QByteArray("RIFF....WAVE"), false},
        {QByteArray("\xFF\x1F\x00\x00\x00", 5), false},
        {withSyncAt(1023, 2000), true},
        {withSyncAt(1024, 2000), false},
    };
    for (const Case& c : cases) EXPECT_EQ(TtsService::isValidMp3(c.bytes), c.mp3) << c.bytes.left(8).toHex().toStdString();
}

TEST(TtsServicePreprocess, BracketsAndPictographsGoAndTheSpacesStay)
{
    const QString text = QString::fromUtf8("Hello (aside) 【note】 \U0001F600 world");
    EXPECT_EQ(TtsService::preprocessSpeechContent(text, true), QString::fromUtf8("Hello    world"));
    EXPECT_EQ(TtsService::preprocessSpeechContent(text, false), text);
    // spans do not nest: the first closing bracket ends the span
    EXPECT_EQ(TtsService::preprocessSpeechContent("x(a(b)c)y", true), "xc)y");
    EXPECT_EQ(TtsService::preprocessSpeechContent("open (never closed", true), "open (never closed");
}

TEST_F(TtsServiceTest, CacheNameIgnoresAddressAndKeyButFollowsTheVoice)
{
    ApiConfig other = api;
    other["speechApiUrl"] = "http://elsewhere.invalid";
    other["speechApiKey"] = "other";
    EXPECT_EQ(TtsService::cacheFileName("hi", api, role), TtsService::cacheFileName("hi", other, role));
    EXPECT_EQ(TtsService::cacheFileName("hi", api, role).size(), 40);
    EXPECT_NE(TtsService::cacheFileName("hi", api, role), TtsService::cacheFileName("hi", api, Json{{"language_params", "voice=echo"}}));
}

TEST_F(TtsServiceTest, SynthesisesOnceAndThenPlaysFromTheCache)
{
    server.reply("POST", "/audio/speech", audioReply(mp3Body()));
    TtsService tts;
    const QString path = runTask(tts.generateAudio("Hello", api, role));
    EXPECT_EQ(path, cached("Hello"));
    EXPECT_EQ(readAll(path).toStdString(), mp3Body());
    ASSERT_EQ(server.requestCount(), 1u);
    const RecordedRequest req = server.lastRequest();
    EXPECT_EQ(req.header("Authorization"), "Bearer main-key");
    EXPECT_EQ(req.header("Accept"), "audio/mpeg");
    EXPECT_EQ(req.body, R"({"model":"tts-1","input":"Hello","speed":1.2,"stream":false,"voice":"alloy","response_format":"mp3"})");

    TtsService again;
    EXPECT_EQ(runTask(again.generateAudio("Hello", api, role)), path);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(TtsServiceTest, AnEmptyOrBrokenCachedFileIsSynthesisedAgain)
{
    server.reply("POST", "/audio/speech", audioReply(mp3Body('n')));
    for (const QByteArray& stale : {QByteArray(), QByteArray("not audio at all")}) {
        QFile f(cached("Hi"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(stale);
        f.close();
        TtsService tts;
        EXPECT_EQ(readAll(runTask(tts.generateAudio("Hi", api, role))).toStdString(), mp3Body('n'));
    }
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(TtsServiceTest, ConfigurationAndTextAreCheckedBeforeAnyRequest)
{
    server.reply("POST", "/audio/speech", audioReply(mp3Body()));
    TtsService tts;
    EXPECT_EQ(errorOfTask(tts.generateAudio("  ", api, role)), QString::fromUtf8("The text is empty: there is nothing to speak"));
    EXPECT_EQ(errorOfTask(tts.generateAudio("(only an aside)", api, role)), QString::fromUtf8("Nothing is left to speak once the text is filtered"));
    EXPECT_EQ(errorOfTask(tts.generateAudio("Hi", api, Json::object())), "Speech model config incomplete");
    EXPECT_EQ(errorOfTask(tts.generateAudio("Hi", api, Json{{"language_params", "a=1&a.b=2"}})).left(30),
              QStringLiteral("Speech parameters cannot be re"));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(tts.fallbackMode());

    // a valid cached file for the same name needs no voice configuration at all
    const Json noVoice = Json::object();
    QDir().mkpath(TtsService::audioCacheDirectory());
    QFile f(TtsService::audioCacheDirectory() + "/" + TtsService::cacheFileName("Hi", api, noVoice) + ".mp3");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(mp3Body()));
    f.close();
    EXPECT_EQ(runTask(tts.generateAudio("Hi", api, noVoice)), f.fileName());
}

TEST_F(TtsServiceTest, AServerErrorRetriesInFallbackModeThenStaysThere)
{
    int calls = 0;
    server.on("POST", "/audio/speech", [&](const RecordedRequest&) { return ++calls <= 2 ? audioReply("", 500) : audioReply("raw bytes"); });
    TtsService tts;
    EXPECT_EQ(errorOfTask(tts.generateAudio("One", api, role)), "Speech synthesis failed, both methods failed: HTTP 500");
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_TRUE(tts.fallbackMode());

    // fallback mode: no cache lookup, no MP3 test, one request, a "fallback_" file
    const QString path = runTask(tts.generateAudio("One", api, role));
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(QFileInfo(path).fileName(), "fallback_" + TtsService::cacheFileName("One", api, role) + ".mp3");
    EXPECT_EQ(readAll(path), "raw bytes");
}

TEST_F(TtsServiceTest, ABodyThatIsNotMp3FailsAtOnceAndIsNotCached)
{
    server.reply("POST", "/audio/speech", audioReply("<html>oops</html>"));
    TtsService tts;
    EXPECT_EQ(errorOfTask(tts.generateAudio("Two", api, role)),
              QString::fromUtf8("Speech synthesis failed: The audio the API returned is not a valid MP3 file"));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(tts.fallbackMode());
    EXPECT_FALSE(QFileInfo::exists(cached("Two")));

    server.reply("POST", "/audio/speech", audioReply(""));
    EXPECT_EQ(errorOfTask(tts.generateAudio("Two", api, role)), "Speech synthesis failed: API return empty audio data by fallback");
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(TtsServiceTest, TheMainKeyGoesOnlyToTheMainOrigin)
{
    FakeHttpServer other;
    server.reply("POST", "*", audioReply(mp3Body()));
    other.reply("POST", "*", audioReply(mp3Body()));
    struct Case {
        const char* name;
        Json speech; // speechApiUrl/speechApiKey
        FakeHttpServer* expectedServer;
        std::string expectedAuth; // "": no key at all
    } cases[] = {
        {"falls back to main", Json::object(), &server, "Bearer main-key"},
        {"same origin, other path", Json{{"speechApiUrl", ss(server.url("/v2"))}}, &server, "Bearer main-key"},
        {"own address, own key", Json{{"speechApiUrl", ss(other.baseUrl())}, {"speechApiKey", "own"}}, &other, "Bearer own"},
        // A keyless local server needs no key: the request goes without one, never with the main key.
        {"own address, no key", Json{{"speechApiUrl", ss(other.baseUrl())}}, &other, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        server.clearRequests();
        other.clearRequests();
        ApiConfig a = api;
        for (auto it = c.speech.begin(); it != c.speech.end(); ++it) a[it.key()] = *it;
        TtsService tts;
        const QString text = QStringLiteral("Key case %1").arg(++n);
        runTask(tts.generateAudio(text, a, role));
        ASSERT_EQ(c.expectedServer->requestCount(), 1u) << c.name;
        EXPECT_EQ(c.expectedServer->lastRequest().header("Authorization"), c.expectedAuth) << c.name;
        EXPECT_EQ(c.expectedServer->lastRequest().headers.count("Authorization"), c.expectedAuth.empty() ? 0u : 1u) << c.name;
    }
}

TEST_F(TtsServiceTest, AStalledServerEndsTheCall)
{
    MediaHttp::setTransferTimeoutMs(300);
    FakeResponse slow = audioReply(mp3Body());
    slow.delayMs = 3000;
    server.reply("POST", "/audio/speech", slow);
    TtsService tts;
    // The cause says the server did not answer in time (on a loaded machine the connection's
    // own deadline may be the one that passes).
    const QString failure = errorOfTask(tts.generateAudio("Slow", api, role));
    EXPECT_TRUE(failure.startsWith("Speech synthesis failed, both methods failed: ")) << failure.toStdString();
    EXPECT_TRUE(failure.contains(" timed out")) << failure.toStdString();
}

// A failed synthesis says why, as the chat clients do: the status and the service's own
// message, or that the server did not answer in time.
TEST_F(TtsServiceTest, AFailureGivesTheStatusAndTheServicesMessage)
{
    MediaHttp::setTransferTimeoutMs(400);
    FakeResponse slow = audioReply(mp3Body());
    slow.delayMs = 2000;
    struct Case {
        const char* name;
        FakeResponse answer;
        const char* cause; // after "both methods failed: "
    };
    const Case cases[] = {
        {"refused key", FakeResponse{401, "application/json", R"({"error":{"message":"Invalid API key","type":"auth"}})"},
         "HTTP 401: Invalid API key"},
        {"too many requests", FakeResponse{429, "application/json", R"({"error":{"message":"Rate limit reached"}})"},
         "HTTP 429: Rate limit reached"},
        {"unavailable, a text", FakeResponse{503, "text/plain", "Service Unavailable\nretry later"}, "HTTP 503: Service Unavailable"},
        {"a page", FakeResponse{502, "text/html", "<html><body>Bad gateway</body></html>"}, "HTTP 502"},
        {"no answer in time", slow, "timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply("POST", "/audio/speech", c.answer);
        TtsService tts;
        const QString failure = errorOfTask(tts.generateAudio("Say why", api, role));
        EXPECT_TRUE(failure.startsWith(QStringLiteral("Speech synthesis failed, both methods failed: "))) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QLatin1String(c.cause))) << failure.toStdString();
        if (QByteArray(c.cause).startsWith("HTTP")) {
            EXPECT_TRUE(failure.endsWith(QLatin1String(c.cause))) << failure.toStdString();
        }
    }
}

TEST_F(TtsServiceTest, IsTheApplicationsSpeechAudio)
{
    server.reply("POST", "/audio/speech", audioReply(mp3Body()));
    TtsService::installAsSpeechAudio();
    EXPECT_EQ(runTask(SpeechAudio::generateAudio("Via the seam", api, role)), cached("Via the seam"));
}
