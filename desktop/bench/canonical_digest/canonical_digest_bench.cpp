// Cost of naming an operation: canonical form plus SHA-256 of a realistic
// "command" operation of about 1 KiB and about 64 KiB. The baseline in the same
// run is nlohmann's own compact dump plus the same SHA-256, i.e. what a
// library writer would cost; the program prints our time over the baseline's.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "authorization/authorized_message.hpp"
#include "authorization/canonical_json.hpp"

namespace {

using nlohmann::json;

// A "command" operation as a page sends it: a long shell script with quoting
// and non-ASCII text, an environment, nested metadata with numbers, padded
// until its canonical form reaches the wanted size.
json make_operation(std::size_t target_bytes) {
  json operation = {
      {"type", "command"},
      {"commandId", "cmd-5c1f9a2e-7b43-4d8e-9a61-0f2b3c4d5e6f"},
      {"cwd", "/home/user/projects/caf\xc3\xa9-\xe4\xb8\xad\xe6\x96\x87"},
      {"env", {{"LANG", "C.UTF-8"}, {"GIT_PAGER", "cat"}, {"NODE_ENV", "test"}}},
      {"stdin", nullptr},
      {"stdinEncoding", "utf8"},
      {"timeout", 120000},
      {"meta",
       {{"attempt", 3},
        {"ratio", 0.3333333333333333},
        {"budget", 1.5e-7},
        {"tags", {"build", "test", "\xc3\xa9tape"}},
        {"limits", {{"cpu", 2.5}, {"memoryMiB", 4096}, {"deadline", 1.7e12}}}}},
  };
  std::string command;
  std::vector<json> steps;
  const std::string line =
      "cd \"src/m\xc3\xb3"
      "dulo\" && grep -rn \"TODO\\|FIXME\" --include='*.ts' . | "
      "sed 's/\\t/  /g' | tee -a \"/tmp/r\xc3\xa9sum\xc3\xa9.log\"\n";
  std::size_t step = 0;
  while (true) {
    const std::string written = quillon::authorization::write_canonical_json(operation).value();
    if (written.size() >= target_bytes) {
      break;
    }
    command += line;
    steps.push_back({{"index", step}, {"weight", 0.125 * static_cast<double>(step)}, {"ok", true}});
    ++step;
    operation["command"] = command;
    operation["meta"]["steps"] = steps;
  }
  return operation;
}

const json& operation_of_size(std::size_t bytes) {
  static std::map<std::size_t, json> operations;
  auto found = operations.find(bytes);
  if (found == operations.end()) {
    found = operations.emplace(bytes, make_operation(bytes)).first;
  }
  return found->second;
}

void BM_CanonicalDigest(benchmark::State& state) {
  const json& operation = operation_of_size(static_cast<std::size_t>(state.range(0)));
  const auto size = quillon::authorization::write_canonical_json(operation).value().size();
  for (auto _ : state) {
    auto digest = quillon::authorization::operation_digest(operation);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.counters["message_bytes"] = static_cast<double>(size);
}

void BM_LibraryDumpDigest(benchmark::State& state) {
  const json& operation = operation_of_size(static_cast<std::size_t>(state.range(0)));
  const auto size = operation.dump().size();
  for (auto _ : state) {
    auto digest = quillon::authorization::sha256_hex(operation.dump());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.counters["message_bytes"] = static_cast<double>(size);
}

void BM_Sha256Only(benchmark::State& state) {
  const json& operation = operation_of_size(static_cast<std::size_t>(state.range(0)));
  const std::string canonical = quillon::authorization::write_canonical_json(operation).value();
  for (auto _ : state) {
    auto digest = quillon::authorization::sha256_hex(canonical);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(canonical.size()));
  state.counters["message_bytes"] = static_cast<double>(canonical.size());
}

BENCHMARK(BM_CanonicalDigest)->Arg(1 << 10)->Arg(64 << 10);
BENCHMARK(BM_LibraryDumpDigest)->Arg(1 << 10)->Arg(64 << 10);
BENCHMARK(BM_Sha256Only)->Arg(1 << 10)->Arg(64 << 10);

// Shows the usual console table and remembers each run's time per iteration,
// so the ratios against the baselines can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        nanoseconds_[run.benchmark_name()] =
            run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    for (const char* size : {"1024", "65536"}) {
      const double ours = time_of("BM_CanonicalDigest/", size);
      const double dump = time_of("BM_LibraryDumpDigest/", size);
      const double hash = time_of("BM_Sha256Only/", size);
      if (ours > 0 && dump > 0 && hash > 0) {
        std::printf(
            "%6s-byte target: canonical+digest %.0f ns; over dump+digest %.2fx; "
            "over SHA-256 alone %.2fx\n",
            size, ours, ours / dump, ours / hash);
      }
    }
  }

 private:
  double time_of(const std::string& name, const std::string& size) const {
    const auto found = nanoseconds_.find(name + size);
    return found == nanoseconds_.end() ? 0.0 : found->second;
  }

  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
