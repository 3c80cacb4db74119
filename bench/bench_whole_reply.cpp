// Whole replies read through QNetworkAccessManager under their caps: the memory a reply costs
// must stay near its cap however much the peer sends. BM_WholeReplyMemory reads, per kind, one
// chunked reply without end from a peer on 127.0.0.1 (it stops when the client hangs up) and
// reports the growth of the process's peak resident memory beside the cap the reply meets.
// Kinds: 0 a whole chat reply, 1 speech synthesis, 2 speech recognition, 3 photo search.
#include "BenchMain.h"
#include "BenchMemory.h"
#include "core/ai/AIHttpClient.h"
#include "core/ai/OpenAIService.h"
#include "core/media/MediaHttp.h"
#include "core/moments/UnsplashClient.h"
#include "support/FakeHttpServer.h"
#include "support/TaskRunner.h"

#include <QFile>
#include <QNetworkRequest>
#include <QUrl>
#include <benchmark/benchmark.h>

namespace {
QCoro::Task<QString> chatFailure(QString base)
{
    OpenAIService service(QStringLiteral("sk-bench-0123456789abcdef"), base);
    AIChatRequest request;
    request.model = QStringLiteral("m");
    request.messages = {AIMessage{AIMessageRole::user, QStringLiteral("hi"), std::nullopt}};
    try {
        co_await service.createChatCompletion(request);
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return QString();
}

QCoro::Task<QString> mediaFailure(QString url, qint64 cap)
{
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const MediaHttpAnswer a = co_await MediaHttp::post(req, "{}", cap);
    co_return a.errorText;
}

QCoro::Task<QString> photoFailure()
{
    const PhotoSearchPage page = co_await UnsplashClient::search(QStringLiteral("cats"), 1, 20, std::nullopt, QStringLiteral("KEY"));
    co_return page.error;
}

void BM_WholeReplyMemory(benchmark::State& state)
{
    const int kind = int(state.range(0));
    for (auto _ : state) {
        FakeHttpServer peer;
        const FakeResponse flood = FakeHttpServer::endless(200, std::string(), 'w', 1024 * 1024);
        peer.reply("POST", "*", flood);
        peer.reply("GET", "*", flood);
        UnsplashClient::setBaseUrl(peer.baseUrl());
        qint64 cap = 0;
        const qint64 before = memoryOf("VmRSS:");
        resetPeak();
        QString failure;
        switch (kind) {
        case 0:
            cap = AIHttpCaps::kWholeBodyBytes;
            failure = runTask(chatFailure(peer.url(QStringLiteral("/v1"))), 600000);
            break;
        case 1:
            cap = MediaHttp::kAudioBytes;
            failure = runTask(mediaFailure(peer.url(QStringLiteral("/audio/speech")), cap), 600000);
            break;
        case 2:
            cap = MediaHttp::kJsonBytes;
            failure = runTask(mediaFailure(peer.url(QStringLiteral("/audio/transcriptions")), cap), 600000);
            break;
        case 3:
            cap = UnsplashClient::kMaxAnswerBytes;
            failure = runTask(photoFailure(), 600000);
            break;
        }
        const qint64 peak = memoryOf("VmHWM:");
        const QString expected = QStringLiteral("The reply is larger than %1 MB").arg(cap / (1024 * 1024));
        if (!benchCheck(state, failure.contains(expected), ("unexpected outcome: " + failure.left(400)).toStdString())) return;
        state.counters["peak_growth_MB"] = double(peak - before) / (1024 * 1024);
        state.counters["cap_MB"] = double(cap) / (1024 * 1024);
    }
}
}

BENCHMARK(BM_WholeReplyMemory)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runBenchmarksInPrivateFolders(argc, argv);
}
