// A streamed Markdown reply of 20,000 characters arriving in 2,000 chunks. The work for one
// chunk (splitting the text, rendering what changed, measuring the bubble 360 px wide) must
// stay under one 60 Hz frame at the end of the reply: the finished blocks are kept and only the
// open end is rendered again. BM_FullRender is the cost of laying out the whole reply at once,
// the figure a renderer without that would pay on every chunk.
#include "BenchCheck.h"
#include "core/chatview/MarkdownBody.h"
#include "core/chatview/MessageTextParts.h"
#include "ui/chat/ChatBubble.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {
QString reply(int chars)
{
    const QString blocks[] = {
        QStringLiteral("## Part %1\n\nThe **caravan** reached the river at dusk, and *everyone* was tired. "
                       "We should set up camp before the light goes; the `map` shows a ford two miles east.\n\n"),
        QStringLiteral("- Water: enough for two days\n- Food: bread, cheese and dried fish\n- Torches: **four** left\n\n"),
        QStringLiteral("| Item | Count | Note |\n|---|---:|---|\n| Rope | 3 | long |\n| Lamp | 1 | oil low |\n\n"),
        QStringLiteral("```python\ndef ford_distance(miles):\n    return miles * 1.6\n```\n\n"),
        QStringLiteral("> \"Keep close to the fire,\" she said, \"and listen for the wolves.\"\n\n"),
    };
    QString out;
    int part = 1;
    while (out.size() < chars) {
        for (const QString& b : blocks) out += b.contains(QLatin1String("%1")) ? b.arg(part++) : b;
    }
    return out.left(chars);
}

constexpr int kChars = 20000;
constexpr int kChunks = 2000;
constexpr int kMeasured = 100; // the last chunks of the reply

void BM_FullRender(benchmark::State& state)
{
    const QString text = reply(kChars);
    for (auto _ : state) {
        MarkdownBody body(MarkdownStyle{}, false);
        body.setSource(text);
        body.setWidth(360);
        benchmark::DoNotOptimize(body.height());
        if (!benchCheck(state, body.height() > 1000, "the whole reply was not laid out")) break;
    }
}

// The renderer alone: split, Markdown body, layout at 360 px.
void BM_StreamEndOfReply_Renderer(benchmark::State& state)
{
    const QString text = reply(kChars);
    const int step = kChars / kChunks;
    for (auto _ : state) {
        state.PauseTiming();
        MarkdownBody body(MarkdownStyle{}, true);
        body.setWidth(360);
        int n = 0;
        for (int c = 1; c <= kChunks - kMeasured; ++c) body.setSource(MessageTextParts::markdownSource(text.left(n += step)));
        state.ResumeTiming();
        for (int c = 0; c < kMeasured; ++c) {
            n += step;
            body.setSource(MessageTextParts::markdownSource(text.left(n)));
            benchmark::DoNotOptimize(body.height());
        }
        state.PauseTiming();
        // Rendering only the open end must lay out what a whole render of the reply lays out.
        MarkdownBody whole(MarkdownStyle{}, true);
        whole.setWidth(360);
        whole.setSource(MessageTextParts::markdownSource(text));
        const bool same = n == kChars && body.height() == whole.height() && body.height() > 0;
        state.ResumeTiming();
        if (!benchCheck(state, same, "the streamed body's layout differs from the whole reply's")) break;
    }
    state.SetItemsProcessed(state.iterations() * kMeasured);
}

// The whole bubble: the message changes, its pieces are split again, the open end is rendered
// and the bubble is measured for the list.
void BM_StreamEndOfReply_Bubble(benchmark::State& state)
{
    const QString text = reply(kChars);
    const int step = kChars / kChunks;
    for (auto _ : state) {
        state.PauseTiming();
        ChatBubbleParams p;
        p.message = {{"id", "1"}, {"role", "assistant"}, {"content", "x"}};
        p.onEdit = [](const Json&) {};
        p.onDelete = [](const Json&) {};
        ChatBubble bubble(p);
        bubble.resize(424, 100);
        Json m = p.message;
        int n = 0;
        for (int c = 1; c <= kChunks - kMeasured; ++c) {
            m["content"] = text.left(n += step).toStdString();
            bubble.setMessage(m, false);
        }
        benchmark::DoNotOptimize(bubble.heightForWidth(424));
        state.ResumeTiming();
        for (int c = 0; c < kMeasured; ++c) {
            m["content"] = text.left(n += step).toStdString();
            bubble.setMessage(m, false);
            benchmark::DoNotOptimize(bubble.heightForWidth(424));
        }
        state.PauseTiming();
        ChatBubbleParams whole = p;
        whole.message = m;
        ChatBubble fresh(whole);
        fresh.resize(424, 100);
        const bool same = n == kChars && bubble.heightForWidth(424) == fresh.heightForWidth(424);
        state.ResumeTiming();
        if (!benchCheck(state, same, "the streamed bubble's height differs from a bubble made with the whole reply")) break;
    }
    state.SetItemsProcessed(state.iterations() * kMeasured);
}
}

BENCHMARK(BM_FullRender)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamEndOfReply_Renderer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StreamEndOfReply_Bubble)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runCheckedBenchmarks(argc, argv);
}
