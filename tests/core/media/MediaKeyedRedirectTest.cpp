// Speech synthesis and recognition carry the account's key in their headers: a redirect to
// another origin fails the call, and nothing (no key, no text, no recording) reaches that origin.
#include "core/common/KivelError.h"
#include "core/media/TtsService.h"
#include "core/media/VoiceRecognitionService.h"
#include "support/RedirectTrap.h"
#include "support/TaskRunner.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>

TEST(MediaKeyedRedirect, SpeechAndRecognitionNeverFollowTheirKeyToAnotherOrigin)
{
    const std::vector<double> utterance(1600, 0.25);
    struct Call {
        const char* name;
        const char* error; // part of the failure
        std::function<void(const ApiConfig&)> run;
    };
    const Call calls[] = {
        // Refused once, the synthesis tries its other method, which is refused too; the refusal
        // is the failure's cause.
        {"speech synthesis", "Speech synthesis failed, both methods failed: The server redirected the request to another address (",
         [](const ApiConfig& api) {
             TtsService tts;
             runTask(tts.generateAudio(QStringLiteral("Hello there"), api, Json{{"language_params", "voice=alloy"}}));
         }},
        {"recognition", "redirected the request to another address", [&](const ApiConfig& api) {
             VoiceRecognitionService asr;
             runTask(asr.recognizeSpeech(utterance, api));
         }},
    };
    for (bool tls : {false, true}) {
        std::optional<TrustTestAuthority> trusted;
        if (tls) trusted.emplace();
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(tls ? "https " : "http ") + call.name);
            RedirectTrap trap(tls);
            trap.setReply(RedirectTrap::jsonReply(R"({"text":"heard"})"));
            const ApiConfig api = Json{{"apiBaseUrl", ss(trap.originUrl())}, {"apiKey", "sk-speech-key-0123456789"},
                                       {"speechModel", "tts-1"}};
            QString error = QStringLiteral("<no error>");
            try {
                call.run(api);
            } catch (const KivelError& e) {
                error = e.message();
            }
            EXPECT_TRUE(error.contains(QLatin1String(call.error))) << error.toStdString();
            EXPECT_TRUE(trap.originReceived().contains("Bearer sk-speech-key-0123456789"));
            EXPECT_TRUE(trap.elsewhereReceived().isEmpty()) << trap.elsewhereReceived().left(400).toStdString();
        }
    }
}
