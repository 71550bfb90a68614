// Stop latency of process-tree control: the time from the start of a stop
// cleanup to its report (tree confirmed, leader exited) for trees of 1, 100
// and 1000 processes, on the cgroup backend and on the process-group
// fallback. The baseline, measured in the same run on the same trees, is
// what a stop that confirms nothing costs: SIGKILL to the leader's process
// group and a wait for the leader alone. After the benchmarks a table gives
// each backend's median against the baseline's.
//
// Needs a writable cgroup v2 hierarchy (as root) for the cgroup rows; makes
// its groups below a group named for the run and removes them at the end.
//
//   build/bench/process_job_stop_bench [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "median_reporter.hpp"
#include "platform/linux/process_job/cgroup_backend.hpp"
#include "platform/linux/process_job/fallback_backend.hpp"
#include "scratch_cgroup.hpp"

namespace {

using namespace quillon::process_job;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSettle{50};

// The group below which the cgroup rows make their command groups.
quillon::testing::ScratchCgroup& bench_group() {
  static quillon::testing::ScratchCgroup group{"quillon-bench"};
  return group;
}

ProcessJobBackend* backend(const std::string& name) {
  static std::unique_ptr<ProcessJobBackend> cgroup_backend =
      []() -> std::unique_ptr<ProcessJobBackend> {
    if (!bench_group().directory()) {
      return nullptr;
    }
    auto opened = CgroupBackend::open(*bench_group().directory());
    return opened ? std::move(*opened) : nullptr;
  }();
  static FallbackBackend fallback;
  return name == "cgroup" ? cgroup_backend.get() : &fallback;
}

template <typename T>
T run(std::function<boost::asio::awaitable<T>(boost::asio::any_io_executor)> start) {
  boost::asio::io_context context;
  // On a strand, as the application runs a command.
  boost::asio::any_io_executor strand = boost::asio::make_strand(context);
  std::optional<T> result;
  boost::asio::co_spawn(strand, start(strand),
                        [&](std::exception_ptr, T value) { result = std::move(value); });
  std::thread second([&] { context.run(); });
  context.run();
  second.join();
  return std::move(*result);
}

// A leader with size - 1 sleeping children, all sleeping when it returns
// (the leader too: it becomes a sleep itself once it has started the others).
SpawnResult start_tree(ProcessJobBackend& jobs, int size) {
  // Never run: every tree is stopped, so no group waits to empty.
  static boost::asio::io_context later_work;
  SpawnResult tree = jobs.spawn_under_job(
      CommandLine{
          .program = "/bin/sh",
          .arguments = {"-c", fmt::format("i=1; while [ $i -lt {} ]; do sleep 1000 & i=$((i+1)); "
                                          "done; echo ready; exec sleep 1000",
                                          size)},
      },
      later_work.get_executor());
  if (tree.kind != SpawnKind::controlled) {
    return tree;
  }
  std::string text;
  char buffer[64];
  while (text.find("ready") == std::string::npos) {
    pollfd wait{tree.pipes.stdout_read.get(), POLLIN, 0};
    if (::poll(&wait, 1, 60'000) <= 0) {
      break;
    }
    const ssize_t got = ::read(tree.pipes.stdout_read.get(), buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // The kernel announces changes of cgroup.events at most every 10 ms or so;
  // a stop that follows the group's first process by less than that waits
  // out the rest of the interval. A stop comes to a running command, not one
  // that has just started, so the measurement starts a little later.
  std::this_thread::sleep_for(kSettle);
  return tree;
}

void stop_tree(benchmark::State& state, const std::string& backend_name) {
  ProcessJobBackend* jobs = backend(backend_name);
  if (jobs == nullptr) {
    state.SkipWithError("no cgroup v2 group to use here");
    return;
  }
  const int size = static_cast<int>(state.range(0));
  for (auto _ : state) {
    SpawnResult tree = start_tree(*jobs, size);
    if (tree.kind != SpawnKind::controlled) {
      state.SkipWithError(tree.error.c_str());
      return;
    }
    const auto start = Clock::now();
    const CleanupReport report = run<CleanupReport>([&](boost::asio::any_io_executor executor) {
      return stop_cleanup(executor, tree.job.get(), *tree.leader, nullptr);
    });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (classify_cleanup(report)) {
      state.SkipWithError("the stop was not confirmed");
      return;
    }
  }
}

// SIGKILL to the leader's group and a wait for the leader: no confirmation.
// The trees come from the fallback, whose leader leads a process group.
void kill_group_only(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  for (auto _ : state) {
    SpawnResult tree = start_tree(*backend("fallback"), size);
    const auto start = Clock::now();
    ::kill(-tree.leader->pid(), SIGKILL);
    const LeaderExit exit = run<LeaderExit>([&](boost::asio::any_io_executor executor) {
      return tree.leader->wait(executor, std::nullopt);
    });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    benchmark::DoNotOptimize(exit);
    // The baseline does not wait for the rest of its tree; the next tree
    // must not start among its dying processes.
    static_cast<void>(run<bool>([&](boost::asio::any_io_executor executor) {
      return tree.job->terminate_and_confirm(executor, std::chrono::seconds(10));
    }));
  }
}

void sizes(benchmark::internal::Benchmark* bench) {
  bench->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->ReportAggregatesOnly(true);
  bench->Arg(1)->Arg(100)->Arg(1000);
}

BENCHMARK_CAPTURE(stop_tree, cgroup, std::string("cgroup"))->Apply(sizes)->Repetitions(9);
BENCHMARK_CAPTURE(stop_tree, fallback, std::string("fallback"))->Apply(sizes)->Repetitions(9);
BENCHMARK(kill_group_only)->Apply(sizes)->Repetitions(9);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillon::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "\nmedian stop latency (cancel to confirmed), ms; ratio against SIGKILL to the group "
      "without confirmation\n");
  std::printf("%-10s %8s %8s %8s %10s %10s\n", "processes", "cgroup", "fallback", "baseline",
              "cgroup/b", "fallback/b");
  for (const char* size : {"1", "100", "1000"}) {
    const auto find = [&](const std::string& name) { return reporter.median(name + "/" + size); };
    const double cgroup_ms = find("stop_tree/cgroup");
    const double fallback_ms = find("stop_tree/fallback");
    const double baseline_ms = find("kill_group_only");
    std::printf("%-10s %8.2f %8.2f %8.2f %10.2f %10.2f\n", size, cgroup_ms, fallback_ms,
                baseline_ms, baseline_ms > 0 ? cgroup_ms / baseline_ms : 0.0,
                baseline_ms > 0 ? fallback_ms / baseline_ms : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
