// The end of a benchmark program's main: the runs given on the command line,
// printed by the program's reporter.
#pragma once

#include <benchmark/benchmark.h>

namespace orv_bench {

inline int run_benchmarks(int argc, char **argv, benchmark::BenchmarkReporter &reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace orv_bench
