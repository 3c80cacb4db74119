// Many events in one read wake a client's reader many times before it runs. Each wait must
// resume its frame once, whatever number of signs came meanwhile: the Coze stream's reader
// waited with QCoro's signal awaiter, whose queued call for the second sign of a burst (every
// push and the close are signs) ran on the awaiter the first had already freed. In the plain
// build that crashed this program in its first Coze case (a segmentation fault, not a failed
// check); the sanitizer build reported the use after free there. The table runs every case a
// few times over.
#include "AITestSupport.h"
#include "core/ai/ClaudeService.h"
#include "core/ai/CozeService.h"
#include "core/ai/GeminiService.h"
#include "core/ai/OpenAIService.h"
#include "support/StreamBursts.h"

#include <gtest/gtest.h>

namespace {
using namespace StreamBursts;

struct Client {
    Wire wire;
    MakeService make;
};

std::vector<Client> clients()
{
    const QString key = QStringLiteral("sk-burst-key-0123456789");
    return {
        {openai(), [=](const FakeHttpServer& s) { return std::make_shared<OpenAIService>(key, s.url("/v1")); }},
        {claude(), [=](const FakeHttpServer& s) { return std::make_shared<ClaudeService>(key, s.url("/v1")); }},
        {gemini(), [=](const FakeHttpServer& s) { return std::make_shared<GeminiService>(key, s.url("/v1beta"), QStringLiteral("gemini-x")); }},
        {coze(), [=](const FakeHttpServer& s) { return std::make_shared<CozeService>(key, s.url("/v3"), QStringLiteral("bot-1")); }},
    };
}
}

TEST(StreamBurst, EveryClientReadsBurstsOfEventsWhateverFollows)
{
    for (int round = 0; round < 3; ++round)
        for (const Client& client : clients()) readEveryBurst(client.wire, client.make);
}
