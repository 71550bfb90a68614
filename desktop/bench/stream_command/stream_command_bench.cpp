// Streamed commands below the page: the approved part of
// execute_stream_command (admission, spawn under the process backend the
// application would pick, 4096-byte reads, UTF-8 decoding, one event per
// read, the stop watch and time limit around the run) with its
// channel delivered to a page that acknowledges every batch at once.
// Authorization is not run: the benchmark enters through
// execute_approved_stream_command, the seam right after the server's
// approval; the authorization round trip has a benchmark of its own.
//
// - throughput: a producer writes 256 MiB of ASCII text to its standard
//   output; baseline: the same command through posix_spawn, its pipe read in
//   4096-byte reads by a plain loop.
// - start latency: from the call to the page taking the first stdout event
//   of `echo`; baseline: posix_spawn of the same shell and command, to the
//   first byte read from its pipe.
//
// After the benchmarks a table gives the medians and their ratios. Needs a
// writable cgroup v2 hierarchy (as root) to run on the cgroup backend; its
// command groups go below a group named for the run, removed at the end.
//
//   build/bench/stream_command_bench [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "bench_backend.hpp"
#include "bridge/runtime.hpp"
#include "discarding_page.hpp"
#include "interleaved_benchmarks.hpp"
#include "median_reporter.hpp"
#include "raw_pipe_command.hpp"
#include "shell_resolution/shell_resolution.hpp"
#include "stream_command/execute_stream_command.hpp"
#include "stream_lifecycle/stream_lifecycle.hpp"
#include "updates/update_state.hpp"

namespace {

using namespace quillon;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kStreamBytes = 256ull << 20;
const std::string kProduceCommand = fmt::format("{} {}", QUILLON_BENCH_PRODUCER, kStreamBytes);
const std::string kEchoCommand = "echo started";

// What a streamed command needs, as the application has it; the runtime is
// destroyed first, so no command outlives the rest.
struct StreamWorld {
  bench::BenchBackend jobs;
  bench::DiscardingPage page{bench::DiscardingPage::Taking::on_page_thread};
  bench::DiscardingPage page_without_hand_over{bench::DiscardingPage::Taking::on_sending_thread};
  DesktopUpdateState update_state;
  std::shared_ptr<StreamLifecycle> lifecycle = std::make_shared<StreamLifecycle>(update_state);
  Runtime runtime;
  std::uint64_t next_command = 1;
};

StreamWorld* world = nullptr;

std::future<CommandResult> start_command(const std::string& text, bench::DiscardingPage& page) {
  StreamCommandServices services{
      .authorization = {nullptr, nullptr},
      .lifecycle = world->lifecycle,
      .backend = world->jobs.backend(),
      .update_state = world->update_state,
  };
  StreamCommandCall call{
      .page_generation = world->lifecycle->page_generation(),
      .page_origin = "http://localhost",
      .authorization_id = {},
      .message = {},
      .on_event = page.open_channel(),
      .diagnostics = {},
      .fence_switches = {},
  };
  nlohmann::json approved{{"type", "command"},
                          {"commandId", fmt::format("bench-{}", world->next_command++)},
                          {"command", text},
                          {"timeout", 120000}};
  return boost::asio::co_spawn(
      world->runtime.command_executor(),
      execute_approved_stream_command(std::move(services), std::move(call), std::move(approved)),
      boost::asio::use_future);
}

bool ended_normally(const CommandResult& result) {
  return result.has_value() && result->is_null();
}

// Argument 0: the page takes batches on its own thread; 1: on the sending
// thread.
void stream_throughput(benchmark::State& state) {
  bench::DiscardingPage& page = state.range(0) == 0 ? world->page : world->page_without_hand_over;
  for (auto _ : state) {
    const CommandResult result = start_command(kProduceCommand, page).get();
    if (!ended_normally(result) || page.stdout_bytes() != kStreamBytes) {
      state.SkipWithError(fmt::format("the command failed or its output was incomplete ({} bytes)",
                                      page.stdout_bytes())
                              .c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
}

void raw_pipe_throughput(benchmark::State& state) {
  const ShellProgram shell = resolve_shell();
  for (auto _ : state) {
    const bench::RawRun run = bench::run_raw(shell, kProduceCommand);
    if (!run.exited_zero || run.stdout_bytes != kStreamBytes) {
      state.SkipWithError("the raw run failed or its output was incomplete");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
}

void stream_start_latency(benchmark::State& state) {
  for (auto _ : state) {
    const Clock::time_point called = Clock::now();
    const CommandResult result = start_command(kEchoCommand, world->page).get();
    const auto first = world->page.first_stdout();
    if (!ended_normally(result) || !first) {
      state.SkipWithError("echo failed or sent no stdout event");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*first - called).count());
  }
}

void raw_start_latency(benchmark::State& state) {
  const ShellProgram shell = resolve_shell();
  for (auto _ : state) {
    const Clock::time_point called = Clock::now();
    const bench::RawRun run = bench::run_raw(shell, kEchoCommand);
    if (!run.exited_zero || !run.first_byte) {
      state.SkipWithError("the raw echo failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*run.first_byte - called).count());
  }
}

BENCHMARK(stream_throughput)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(raw_pipe_throughput)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
// One start per repetition, so that the median is that of single starts.
BENCHMARK(stream_start_latency)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(51)
    ->ReportAggregatesOnly(true);
BENCHMARK(raw_start_latency)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(51)
    ->ReportAggregatesOnly(true);

double gigabytes_per_second(double milliseconds) {
  return milliseconds > 0 ? static_cast<double>(kStreamBytes) / (milliseconds / 1000.0) / 1e9 : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  bench::initialize_interleaved(argc, argv);
  StreamWorld stream_world;
  world = &stream_world;
  const ShellProgram shell = resolve_shell();
  std::printf("process backend: %s\nshell: %s %s\n", stream_world.jobs.description().c_str(),
              shell.program.c_str(), shell.flag.c_str());
  std::fflush(stdout);
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Rows whose benchmarks were filtered out of this run are left out.
  std::printf("\nmedians\n");
  const double raw_rate = gigabytes_per_second(reporter.median("raw_pipe_throughput"));
  for (const auto& [args, taken] :
       {std::pair{"/0", "on the page's thread"}, std::pair{"/1", "on the sending thread"}}) {
    const double rate =
        gigabytes_per_second(reporter.median(std::string("stream_throughput") + args));
    if (rate > 0 && raw_rate > 0) {
      std::printf(
          "throughput, 256 MiB in 4096-byte reads, batches taken %s: %.2f GB/s, raw "
          "pipe copy %.2f GB/s, ratio %.2f (target 0.7)\n",
          taken, rate, raw_rate, rate / raw_rate);
    }
  }
  const double stream_start = reporter.median("stream_start_latency") / 1000.0;
  const double raw_start = reporter.median("raw_start_latency") / 1000.0;
  if (stream_start > 0 && raw_start > 0) {
    std::printf(
        "start latency to the first stdout event: %.2f ms, posix_spawn to first byte "
        "%.2f ms, ratio %.2f (target median < 5 ms)\n",
        stream_start, raw_start, stream_start / raw_start);
  }
  world = nullptr;
  benchmark::Shutdown();
  if (reporter.failed()) {
    std::fprintf(stderr, "FAILED: a benchmark reported an error\n");
    return 1;
  }
  return 0;
}
