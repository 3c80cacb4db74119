#include "core/ai/BpeEncoder.h"
#include "core/ai/TokenCounter.h"
#include "core/common/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>
#include <cstdio>

// Token counting of a mixed English / Chinese / code / emoji text. Each run also writes the
// 1 MB corpus to <temp>/kivel_token_corpus.txt, so that bench/tiktoken_count.js can count the
// same text with the npm tiktoken package for comparison.

namespace {

QString corpus(qsizetype bytes)
{
    static const char* const kParts[] = {
        "The quick brown fox jumps over the lazy dog. It's late, and we've still got a long way to go.\n",
        "She said: \"I'll be there by 7:30 PM, don't wait for me!\" HE'S NOT COMING, THEY'RE SURE.\n",
        "我爱北京天安门。今天天气很好，我们去公园散步吧，然后一起吃晚饭。\n",
        "人工智能正在改变我们的生活方式，从语音助手到自动驾驶汽车，无处不在。\n",
        "角色扮演对话需要理解上下文和人物性格，这样回复才会自然流畅\n",
        "def count(items):\n    total = 0\n    for item in items:\n        total += len(item)  # bytes\n    return total\n\n",
        "for (int i = 0; i < n; ++i) {\n\tsum += values[i] * 3.14159;\n}\nreturn {\"ok\": true, \"n\": 42};\n",
        "😀😃😄 👍🏽 👨‍👩‍👧‍👦 🇨🇳 ✨🎉  emoji and    runs\t\tof   spaces   \n",
        "Привет, мир! Как дела? こんにちは、世界。안녕하세요 반갑습니다.\n",
        "https://example.com/api/v1/chat?model=gpt-4o-mini&stream=true#section-2\n",
    };
    QString text;
    text.reserve(bytes);
    std::uint32_t seed = 20241220;
    qsizetype utf8 = 0;
    while (utf8 < bytes) {
        seed = seed * 1103515245u + 12345u;
        const QString part = QString::fromUtf8(kParts[(seed >> 16) % std::size(kParts)]);
        const QString number = QString::number((seed >> 8) % 1000000) + QLatin1Char(' ');
        text += part;
        text += number;
        utf8 += part.toUtf8().size() + number.size();
    }
    return text;
}

const QString& corpusOf(qsizetype bytes)
{
    static QString small = corpus(100 * 1024);
    static QString large = corpus(1024 * 1024);
    return bytes <= 100 * 1024 ? small : large;
}

void BM_CountTokens(benchmark::State& state)
{
    const QString& text = corpusOf(state.range(0));
    TokenCounter& counter = TokenCounter::instance();
    qsizetype tokens = counter.countMessageTokens(QString(), text); // loads the tables once
    for (auto _ : state) {
        tokens = counter.countMessageTokens(QString(), text) - 3;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
    state.counters["tokens"] = double(tokens);
}
BENCHMARK(BM_CountTokens)->Arg(100 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

// A chat's token inspector: forty short messages, the common case.
void BM_CountContext(benchmark::State& state)
{
    Json messages = Json::array();
    const QString& text = corpusOf(100 * 1024);
    for (int i = 0; i < 40; ++i)
        messages.push_back({{"role", i % 2 ? "assistant" : "user"}, {"content", ss(text.mid(i * 997, 400))}});
    TokenCounter& counter = TokenCounter::instance();
    counter.countContextTokens(messages);
    for (auto _ : state) benchmark::DoNotOptimize(counter.countContextTokens(messages));
}
BENCHMARK(BM_CountContext)->Unit(benchmark::kMicrosecond);

// What the first count costs: reading the rank tables.
void BM_LoadEncoding(benchmark::State& state)
{
    const QString path = AppPaths::asset(QStringLiteral("cl100k_base.json"));
    for (auto _ : state) benchmark::DoNotOptimize(BpeEncoder::fromFile(path));
}
BENCHMARK(BM_LoadEncoding)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString& large = corpusOf(1024 * 1024);
    const QString path = QDir::tempPath() + QStringLiteral("/kivel_token_corpus.txt");
    QFile out(path);
    if (out.open(QIODevice::WriteOnly)) out.write(large.toUtf8());
    std::fprintf(stderr, "corpus %s: %lld bytes, %lld tokens\n", qPrintable(path), (long long)large.toUtf8().size(),
                 (long long)(TokenCounter::instance().countMessageTokens(QString(), large) - 3));

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
