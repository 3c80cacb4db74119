// Pages whose lists of editable rows are one widget row each, at ten times their usual size, on a
// shown window (offscreen, 480 x 900), from building the page to its first painted frame:
//  * BM_EventEditor: the editor of one event with 30 status conditions to unlock it (usually up
//    to 3) and the picker of the events that complete it over a book of 200 events (usually 20).
//  * BM_McpServerForm: the form of one MCP server with 30 extra headers (usually up to 3).
//  * BM_ParameterTable: the table of a model's extra parameters with 50 pairs (usually up to 5),
//    from opening it over the window to its painted frame.
// The role editor's alternate greetings have their own benchmark (bench_role_editor).
// Each checks that every row is there before it prints a figure.
#include "BenchMain.h"
#include "BenchWindow.h"
#include "core/agent/McpServerService.h"
#include "core/common/Json.h"
#include "core/store/EventBookFiles.h"
#include "core/store/StorageService.h"
#include "core/store/StoreFiles.h"
#include "core/world/EventBookEditorModel.h"
#include "ui/agent/McpServerFormPage.h"
#include "ui/prompt/QueryParameterEditor.h"
#include "ui/framework/Navigator.h"
#include "ui/world/EventEditorDialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <benchmark/benchmark.h>

namespace {
BenchWindow& screen() { return benchScreen(); }
void settle() { benchSettle(); }

QPixmap openAndPaint(QWidget* page)
{
    auto shown = screen().nav->push(page);
    settle();
    return screen().window.grab();
}

void closePage()
{
    while (screen().nav->depth() > 1) screen().nav->pop();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

static void BM_EventEditor(benchmark::State& state)
{
    const int conditions = int(state.range(0)), events = int(state.range(1));
    Json list = Json::array();
    for (int i = 0; i < events; ++i)
        list.push_back(Json{{"id", "e" + std::to_string(i)}, {"number", i + 1}, {"title", "Event " + std::to_string(i + 1)},
                            {"desp", "The keeper climbs the stairs before the storm."}});
    Json unlock = Json::array();
    for (int i = 0; i < conditions; ++i) unlock.push_back(Json{{"key", "mood" + std::to_string(i)}, {"op", "eq"}, {"value", "calm"}});
    list[0]["unlockType"] = "status";
    list[0]["unlockCondition"] = unlock;
    list[0]["completeType"] = "events";
    list[0]["compeletCondition"] = Json::array({"e1", "e2"});
    StoreFiles::writeJson(EventBookFiles::directory() + QStringLiteral("/bench.json"),
                          Json{{"id", "bench"}, {"meta", {{"name", "Bench"}}}, {"events", list}});
    StorageService storage;
    EventBookEditorModel model(storage, QStringLiteral("bench"));
    model.load();
    const Json edited = model.events()[0];
    for (auto _ : state) {
        auto* page = new EventEditorDialog(model, edited, {});
        const QPixmap frame = openAndPaint(page);
        benchmark::DoNotOptimize(frame.cacheKey());
        state.PauseTiming();
        const auto* picker = page->findChild<QListWidget*>(QStringLiteral("pickerList"));
        const bool ok = !frame.isNull() && int(page->findChildren<QWidget*>(QStringLiteral("conditionCard")).size()) == conditions
                        && picker && picker->count() == events - 1;
        closePage();
        if (!benchCheck(state, ok, "the editor does not show every condition and every other event")) break;
        state.ResumeTiming();
    }
    state.counters["conditions"] = conditions;
    state.counters["events"] = events;
}
BENCHMARK(BM_EventEditor)->Args({30, 200})->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_McpServerForm(benchmark::State& state)
{
    const int headers = int(state.range(0));
    McpServerConfig server;
    server.id = QStringLiteral("bench-server");
    server.name = QStringLiteral("Bench");
    server.url = QStringLiteral("https://mcp.example.com/sse");
    Json h = Json::object();
    for (int i = 0; i < headers; ++i) h["X-Header-" + std::to_string(i)] = "value-" + std::to_string(i);
    server.headers = h;
    for (auto _ : state) {
        auto* page = new McpServerFormPage(server);
        const QPixmap frame = openAndPaint(page);
        benchmark::DoNotOptimize(frame.cacheKey());
        state.PauseTiming();
        const QList<QLineEdit*> keys = page->findChildren<QLineEdit*>(QStringLiteral("headerKey"));
        const bool ok = !frame.isNull() && int(keys.size()) == headers && keys.value(headers - 1)
                        && keys.last()->text().startsWith(QStringLiteral("X-Header-"));
        closePage();
        if (!benchCheck(state, ok, "the form does not show every header")) break;
        state.ResumeTiming();
    }
    state.counters["headers"] = headers;
}
BENCHMARK(BM_McpServerForm)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_ParameterTable(benchmark::State& state)
{
    const int pairs = int(state.range(0));
    QueryParameters parameters;
    for (int i = 0; i < pairs; ++i) parameters.append({QStringLiteral("param_%1").arg(i), QStringLiteral("value %1").arg(i)});
    for (auto _ : state) {
        auto* table = new ParameterEditorDialog(parameters, &screen().window);
        table->show();
        settle();
        const QPixmap frame = table->grab();
        benchmark::DoNotOptimize(frame.cacheKey());
        state.PauseTiming();
        const bool ok = !frame.isNull() && table->rowCount() == pairs
                        && table->nameField(pairs - 1)->text() == QStringLiteral("param_%1").arg(pairs - 1)
                        && table->valueField(pairs - 1)->text() == QStringLiteral("value %1").arg(pairs - 1);
        delete table;
        settle();
        if (!benchCheck(state, ok, "the table does not hold every pair")) break;
        state.ResumeTiming();
    }
    state.counters["pairs"] = pairs;
}
BENCHMARK(BM_ParameterTable)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) { return runBenchmarksInPrivateFolders<QApplication>(argc, argv); }
