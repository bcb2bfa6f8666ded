// The end of a benchmark program's main: the runs given on the command line,
// printed by the program's reporter.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace orv_bench {

// The console output, and one real time per benchmark for a table printed at
// the end: the median when repetitions give one, else the run's time.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            const std::string name = r.run_name.str();
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (median || (r.run_type == Run::RT_Iteration && !has_median_.count(name)))
                times_[name] = r.GetAdjustedRealTime();
            if (median)
                has_median_.insert(name);
        }
    }

protected:
    std::map<std::string, double> times_;

private:
    std::set<std::string> has_median_;
};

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
