#include "BenchCheck.h"
#include "core/common/Json.h"

#include <benchmark/benchmark.h>

// Reading string fields out of a role-sized record, as every list page does per row.
static void BM_JsonStringRead(benchmark::State& state)
{
    Json j = Json::object();
    for (int i = 0; i < 40; ++i) j["key" + std::to_string(i)] = std::string(200, 'x');
    QString s;
    for (auto _ : state) {
        s = jsonString(j, "key39");
        benchmark::DoNotOptimize(s);
    }
    benchCheck(state, s == QString(200, QLatin1Char('x')), "the field read is not the stored text");
}
BENCHMARK(BM_JsonStringRead);

int main(int argc, char** argv) { return runCheckedBenchmarks(argc, argv); }
