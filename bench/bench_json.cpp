#include "core/common/Json.h"

#include <benchmark/benchmark.h>

// Reading string fields out of a role-sized record, as every list page does per row.
static void BM_JsonStringRead(benchmark::State& state)
{
    Json j = Json::object();
    for (int i = 0; i < 40; ++i) j["key" + std::to_string(i)] = std::string(200, 'x');
    for (auto _ : state) {
        QString s = jsonString(j, "key39");
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_JsonStringRead);

BENCHMARK_MAIN();
