// The role editor over a card with many alternate greetings, on a shown window (offscreen,
// 480 x 900), as an import opens it. A card usually brings up to a hundred greetings; these run
// at ten and a hundred times that:
//  * BM_OpenRoleEditor: from building the editor to its first painted frame (limit 2 s at 10,000).
//  * BM_OpenGreetings: opening the "Advanced Settings" section and scrolling to the greetings,
//    to the painted frame.
//  * BM_ScrollGreetings: the form scrolled a screen at a time through the greetings; each
//    iteration is one repainted screen, the counter worst_frame_ms the slowest of them.
// Each checks that every greeting is held and that the boxes on screen show their own texts.
#include "BenchMain.h"
#include "BenchWindow.h"
#include "core/common/Json.h"
#include "ui/framework/Navigator.h"
#include "ui/roles/RoleConfigDialog.h"
#include "ui/widgets/TextareaWithFullScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <benchmark/benchmark.h>
#include <memory>

namespace {
QString greeting(int i) { return QStringLiteral("Greeting %1: the keeper lights the lamp and looks out over the bay.").arg(i + 1); }

Json card(int count)
{
    QStringList all;
    for (int i = 0; i < count; ++i) all << greeting(i);
    return Json{{"id", "bench-role"}, {"name", "Aria"}, {"alternate_greetings", all.join(QStringLiteral("|||")).toStdString()}};
}

BenchWindow& screen() { return benchScreen(); }
void settle() { benchSettle(); }

RoleConfigDialog* openEditor(const Json& c)
{
    auto* d = new RoleConfigDialog(c, {});
    auto shown = screen().nav->push(d);
    settle();
    return d;
}

void closeEditor()
{
    while (screen().nav->depth() > 1) screen().nav->pop();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool holdsAll(const RoleConfigDialog* d, int count)
{
    const QStringList all = d->getAlternateGreetingsAsList();
    return d->greetingBoxCount() == count && all.size() == count && all.first() == greeting(0) && all.last() == greeting(count - 1);
}

QScrollArea* formOf(RoleConfigDialog* d) { return d->findChild<QScrollArea*>(); }

// Opens "Advanced Settings" and scrolls to the greetings' add button.
void showGreetings(RoleConfigDialog* d)
{
    for (QPushButton* b : d->findChildren<QPushButton*>(QStringLiteral("sectionHeader")))
        if (b->text().contains(QStringLiteral("Advanced Settings"))) b->click();
    settle();
    QScrollArea* form = formOf(d);
    if (auto* add = d->findChild<QToolButton*>(QStringLiteral("addGreeting")))
        form->verticalScrollBar()->setValue(add->mapTo(form->widget(), QPoint(0, 0)).y());
    settle();
}

// The greeting boxes whose fields lie wholly on screen show their own greetings, and there is one.
bool screenShowsItsGreetings(RoleConfigDialog* d, int count)
{
    QWidget* viewport = formOf(d)->viewport();
    int seen = 0;
    for (int i = 0; i < count; ++i) {
        TextareaWithFullScreen* f = d->greetingField(i);
        if (!f || !f->isVisible()) continue;
        const QRect r(f->mapTo(viewport, QPoint(0, 0)), f->size());
        if (!viewport->rect().contains(r)) continue;
        if (f->text() != greeting(i)) return false;
        ++seen;
    }
    return seen > 0;
}
} // namespace

static void BM_OpenRoleEditor(benchmark::State& state)
{
    const int count = int(state.range(0));
    const Json c = card(count);
    for (auto _ : state) {
        RoleConfigDialog* d = openEditor(c);
        const QPixmap frame = screen().window.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
        state.PauseTiming();
        const bool ok = !frame.isNull() && d->isVisible() && holdsAll(d, count);
        closeEditor();
        if (!benchCheck(state, ok, "the editor did not open with every greeting")) break;
        state.ResumeTiming();
    }
    state.counters["greetings"] = count;
}
BENCHMARK(BM_OpenRoleEditor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_OpenGreetings(benchmark::State& state)
{
    const int count = int(state.range(0));
    const Json c = card(count);
    for (auto _ : state) {
        state.PauseTiming();
        RoleConfigDialog* d = openEditor(c);
        state.ResumeTiming();
        showGreetings(d);
        const QPixmap frame = screen().window.grab();
        benchmark::DoNotOptimize(frame.cacheKey());
        state.PauseTiming();
        const bool ok = !frame.isNull() && holdsAll(d, count) && screenShowsItsGreetings(d, count);
        closeEditor();
        if (!benchCheck(state, ok, "the greetings on screen are not the card's")) break;
        state.ResumeTiming();
    }
    state.counters["greetings"] = count;
}
BENCHMARK(BM_OpenGreetings)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_ScrollGreetings(benchmark::State& state)
{
    const int count = int(state.range(0));
    RoleConfigDialog* d = openEditor(card(count));
    showGreetings(d);
    QScrollBar* bar = formOf(d)->verticalScrollBar();
    const int start = bar->value();
    double worst = 0;
    int frames = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        bar->setValue(bar->value() + bar->pageStep() >= bar->maximum() ? start : bar->value() + bar->pageStep());
        settle();
        const QPixmap frame = formOf(d)->viewport()->grab();
        benchmark::DoNotOptimize(frame.cacheKey());
        worst = std::max(worst, t.nsecsElapsed() / 1e6);
        ++frames;
        if (frames % 50 == 1) {
            state.PauseTiming();
            const bool ok = screenShowsItsGreetings(d, count);
            state.ResumeTiming();
            if (!benchCheck(state, ok, "a scrolled screen shows other greetings than its own")) break;
        }
    }
    state.counters["worst_frame_ms"] = worst;
    state.counters["greetings"] = count;
    closeEditor();
}
BENCHMARK(BM_ScrollGreetings)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(200);

int main(int argc, char** argv) { return runBenchmarksInPrivateFolders<QApplication>(argc, argv); }
