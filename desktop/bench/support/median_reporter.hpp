#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace quillon::bench {

// The console output of Google Benchmark, keeping each benchmark's median
// (by name, with its arguments after a slash) so that a program can print
// its figures against their baselines after the run.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median" && !run.error_occurred)
        medians_[run.run_name.function_name +
                 (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
            run.GetAdjustedRealTime();
      if (run.error_occurred)
        failed_ = true;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) const {
    auto found = medians_.find(name);
    return found == medians_.end() ? 0.0 : found->second;
  }
  bool failed() const { return failed_; }

 private:
  std::map<std::string, double> medians_;
  bool failed_ = false;
};

}  // namespace quillon::bench
