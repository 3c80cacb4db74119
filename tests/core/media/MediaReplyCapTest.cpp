// Speech synthesis and recognition read their answers under a cap that fits what they carry:
// an answer that never ends is cut there (and the call fails), a refusal that never ends keeps
// its start. The cut happens inside the reply's own signals, where the call's coroutine ends
// with its manager; the sanitizer build turns a use of either after that into a failure.
#include "MediaTestSupport.h"
#include "core/common/KivelError.h"
#include "core/media/MediaHttp.h"
#include "core/media/TtsService.h"
#include "core/media/VoiceRecognitionService.h"
#include "support/TaskRunner.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

namespace {
FakeResponse endless(int status, std::string start)
{
    return FakeHttpServer::endless(status, std::move(start), status == 200 ? 'w' : 'p', 256 * 1024);
}

QString failureOf(const std::function<void()>& run)
{
    try {
        run();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no failure>");
}

const std::vector<double> kUtterance(1600, 0.25);
}

TEST(MediaReplyCap, AnEndlessAnswerIsCutAtTheCapOfWhatItCarries)
{
    struct Case {
        const char* name;
        const char* path;
        FakeResponse response;
        const char* expected; // part of the failure
        size_t requests;      // synthesis tries its second method once the first failed
        int runs;
        std::function<void(const ApiConfig&)> call;
    };
    const auto speak = [](const ApiConfig& api) {
        TtsService tts;
        runTask(tts.generateAudio(QStringLiteral("Hello"), api, Json{{"language_params", "voice=alloy"}}), 60000);
    };
    const auto hear = [](const ApiConfig& api) {
        VoiceRecognitionService asr;
        runTask(asr.recognizeSpeech(kUtterance, api), 60000);
    };
    const Case cases[] = {
        {"synthesis, audio without end", "/audio/speech", endless(200, std::string("\xFF\xFB\x90\x44", 4)),
         "both methods failed: The reply is larger than 32 MB", 2, 3, speak},
        {"synthesis, refusal without end", "/audio/speech", endless(500, "{\"error\":\"busy\","),
         "both methods failed: HTTP 500: {\"error\":\"busy\",ppp", 2, 6, speak},
        {"recognition, answer without end", "/audio/transcriptions", endless(200, "{\"text\":\""),
         "The reply is larger than 4 MB", 1, 6, hear},
        {"recognition, refusal without end", "/audio/transcriptions",
         endless(400, "{\"error\":{\"message\":\"no such model\"},\"pad\":\""), "no such model", 1, 6, hear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        server.reply("POST", c.path, c.response);
        const ApiConfig api = Json{{"apiBaseUrl", ss(server.baseUrl())}, {"apiKey", "main-key"}, {"speechModel", "tts-1"}};
        for (int run = 0; run < c.runs; ++run) {
            server.clearRequests();
            const QString failure = failureOf([&] { c.call(api); });
            ASSERT_TRUE(failure.contains(QLatin1String(c.expected))) << run << ": " << failure.left(300).toStdString();
            // A refusal without end shows a readable start of what the server said.
            EXPECT_LT(failure.size(), 1000);
            EXPECT_EQ(server.requestCount(), c.requests);
        }
    }
    // Nothing of a cut answer was kept as audio.
    EXPECT_TRUE(QDir(TtsService::audioCacheDirectory()).entryList(QDir::Files).isEmpty());
}

// An answer of exactly the cap is whole; one byte more is not.
TEST(MediaReplyCap, TheCapHoldsAtItsBoundary)
{
    for (const qint64 size : {MediaHttp::kJsonBytes, MediaHttp::kJsonBytes + 1}) {
        SCOPED_TRACE(size);
        FakeHttpServer server;
        const std::string start = "{\"text\":\"ok\",\"pad\":\"";
        // Not text, which the server would compress: the length declared is then not the body's.
        FakeResponse answer{200, "application/octet-stream", start + std::string(size_t(size) - start.size() - 2, 'x') + "\"}"};
        server.reply("POST", "/audio/transcriptions", answer);
        const ApiConfig api = Json{{"apiBaseUrl", ss(server.baseUrl())}, {"apiKey", "main-key"}};
        VoiceRecognitionService asr;
        if (size == MediaHttp::kJsonBytes)
            EXPECT_EQ(runTask(asr.recognizeSpeech(kUtterance, api)), QStringLiteral("ok"));
        else {
            const QString failure = failureOf([&] { runTask(asr.recognizeSpeech(kUtterance, api)); });
            EXPECT_TRUE(failure.contains(QLatin1String("The reply is larger than 4 MB"))) << failure.left(300).toStdString();
        }
    }
}
