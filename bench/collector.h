// A console reporter that also keeps each benchmark's time per run (the median when runs
// are repeated), keyed by function name and argument, for the side-by-side tables the
// benchmarks print at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class Collector : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, std::map<long, double>> ns;
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            const std::string &args = r.run_name.args;
            ns[r.run_name.function_name][args.empty() ? 0 : std::stol(args)] = r.GetAdjustedRealTime();
        }
    }
};
