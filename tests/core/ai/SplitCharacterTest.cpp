// A server that cuts its text into events at UTF-16 boundaries sends a character's two halves
// as lone escapes in two events. Every dialect reads them as one character, streamed or whole.
#include "AITestSupport.h"
#include "core/ai/ClaudeService.h"
#include "core/ai/CozeService.h"
#include "core/ai/GeminiService.h"
#include "core/ai/OpenAIService.h"
#include "support/StreamBursts.h"

#include <gtest/gtest.h>

TEST(SplitCharacter, EveryDialectJoinsTheHalvesOfACharacterStreamedAndWhole)
{
    using namespace StreamBursts;
    CozeService::setPollIntervalMs(10);
    const QString key = QStringLiteral("sk-split-key-0123456789");
    const std::pair<Wire, MakeService> dialects[] = {
        {openai(), [=](const FakeHttpServer& s) { return std::make_shared<OpenAIService>(key, s.url("/v1")); }},
        {claude(), [=](const FakeHttpServer& s) { return std::make_shared<ClaudeService>(key, s.url("/v1")); }},
        {gemini(), [=](const FakeHttpServer& s) { return std::make_shared<GeminiService>(key, s.url("/v1beta"), QStringLiteral("gemini-x")); }},
        {coze(), [=](const FakeHttpServer& s) { return std::make_shared<CozeService>(key, s.url("/v3"), QStringLiteral("bot-1")); }},
    };
    for (const auto& [wire, make] : dialects) readSplitCharacters(wire, make);
}
