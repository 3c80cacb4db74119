#pragma once
// A figure is worth printing only for a right result. A benchmark checks what it measured with
// benchCheck(); a failed check marks the run as an error, so Google Benchmark prints the reason
// in place of its figures, and the program then exits non-zero (benchExitCode()), which fails
// `make bench`. A failed check inside the timing loop must be followed by `break` or `return`.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>

inline std::atomic<int>& benchFailures()
{
    static std::atomic<int> count{0};
    return count;
}

inline bool benchCheck(benchmark::State& state, bool ok, const std::string& what)
{
    if (ok) return true;
    std::fprintf(stderr, "check failed: %s\n", what.c_str());
    ++benchFailures();
    state.SkipWithError(what.c_str());
    return false;
}

// For checks outside a benchmark (a peer compared after the runs, the data prepared before).
inline bool benchCheck(bool ok, const std::string& what)
{
    if (ok) return true;
    std::fprintf(stderr, "check failed: %s\n", what.c_str());
    ++benchFailures();
    return false;
}

inline int benchExitCode() { return benchFailures() ? 1 : 0; }

// Runs the registered benchmarks and answers the exit code: what BENCHMARK_MAIN does, but a
// failed check fails the program.
inline int runCheckedBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return benchExitCode();
}
