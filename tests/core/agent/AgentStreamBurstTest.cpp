// Agent mode reads its streams with its own loop: the same bursts as every provider client
// (tests/core/ai/StreamBurstTest.cpp), in each of its three dialects.
#include "core/agent/AgentService.h"
#include "support/StreamBursts.h"

#include <gtest/gtest.h>

TEST(AgentStreamBurst, EveryDialectReadsBurstsOfEventsWhateverFollows)
{
    using namespace StreamBursts;
    const std::pair<Wire, const char*> dialects[] = {{openai(), "openai"}, {claude(), "claude"}, {gemini(), "gemini"}};
    for (int round = 0; round < 3; ++round) {
        for (const auto& [wire, spec] : dialects) {
            readEveryBurst(wire, [spec = spec](const FakeHttpServer& s) -> std::shared_ptr<AIService> {
                const QString base = s.url(QLatin1String(spec) == QLatin1String("gemini") ? QStringLiteral("/v1beta") : QStringLiteral("/v1"));
                return AgentService::fromConfig(
                    ApiConfig{{"apiSpec", spec}, {"apiKey", "sk-agent-burst-0123456789"}, {"apiBaseUrl", ss(base)}, {"chatModel", "model-x"}});
            });
        }
    }
}
