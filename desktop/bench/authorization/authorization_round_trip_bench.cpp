// Authorization round trip: authorize_desktop_operation on the async runtime,
// for the calling document's origin, the request sent by the process's HTTP
// client to a loopback server that approves it. The baseline, in the same
// run and against the same server, is a plain libcurl POST of the same body
// with a fresh easy handle. A second pair runs 100 of each at once.
//
// Two more rows measure the streamed command's path: with a diagnostics
// bundle whose channels are all off (what a command without diagnostics
// costs; it must cost what the plain path costs), and with all ten channels
// given, where an approval sends no record but its connection attempts are
// observed.
//
// The server keeps connections open after answering, so a client that
// reused one would send several requests on it. After the benchmarks the
// program compares connections accepted with requests answered and exits
// with status 1 when any request came on a reused connection or was not
// approved.
//
//   build/bench/authorization_round_trip_bench [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "approving_server.hpp"
#include "authorization/authorize_desktop_operation.hpp"
#include "authorization/authorized_message.hpp"
#include "authorization/origins.hpp"
#include "bridge/runtime.hpp"
#include "http/http_client.hpp"
#include "interleaved_benchmarks.hpp"
#include "median_reporter.hpp"
#include "plain_curl_post.hpp"
#include "shell/delivery_queue.hpp"
#include "shell/output_channel.hpp"

namespace {

using namespace quillon;

constexpr int kAtOnce = 100;
const std::string kAuthorizationId(64, 'a');

nlohmann::json operation() {
  return nlohmann::json{{"type", "command"},
                        {"commandId", "bench-1"},
                        {"command", "git status --short"},
                        {"cwd", "/tmp"},
                        {"timeout", 30000}};
}

// Everything one authorization needs, as the application has it: the server
// behind the calling document's origin, the HTTP client and the async
// runtime (destroyed first, so no task outlives the rest).
struct BenchWorld {
  bench::ApprovingServer server;
  std::string origin = "http://localhost:" + std::to_string(server.port());
  http::HttpClient http;
  Runtime runtime;
  std::string endpoint = "http://localhost:" + std::to_string(server.port()) +
                         std::string(authorization::kAuthorizationPath);
  // The body the application sends for operation(), for the baseline.
  std::string body = R"({"digest":")" + authorization::operation_digest(operation()).value() +
                     R"(","id":")" + kAuthorizationId + R"("})";
};

BenchWorld* world = nullptr;

std::future<Result<nlohmann::json>> start_authorization(
    std::optional<authorization::AuthorizationDiagnostics> diagnostics = std::nullopt) {
  authorization::AuthorizationServices services{&world->http, nullptr};
  // The standard profile without a bundle, the stream profile with one; the
  // server answers at once, so only their cost differs, not their limits.
  return boost::asio::co_spawn(
      world->runtime.io(),
      authorization::authorize_desktop_operation(services, world->origin, kAuthorizationId,
                                                 operation(), std::move(diagnostics)),
      boost::asio::use_future);
}

// A bundle with every channel given, on a page queue nobody reads (an
// approval sends nothing on them).
authorization::AuthorizationDiagnostics all_channels() {
  static auto queue = std::make_shared<DeliveryQueue>([] {});
  authorization::AuthorizationDiagnostics bundle;
  for (std::size_t i = 0; i < bundle.channels.size(); ++i) {
    const auto id = static_cast<std::uint32_t>(i + 1);
    queue->open_channel(queue->document(), id);
    bundle.channels[i].emplace(queue, queue->document(), id);
  }
  bundle.include_connector_tcp_progress = true;
  bundle.include_response_read_timing_connector = true;
  return bundle;
}

// The server's counters at one moment.
struct ServerCounts {
  std::uint64_t connections;
  std::uint64_t requests;
};
ServerCounts server_counts() {
  return {world->server.connections(), world->server.requests()};
}

void authorize_round_trip(benchmark::State& state) {
  for (auto _ : state) {
    Result<nlohmann::json> approved = start_authorization().get();
    if (!approved) {
      state.SkipWithError(("authorization failed: " + approved.error()).c_str());
      return;
    }
  }
}

void authorize_diagnostics_off(benchmark::State& state) {
  for (auto _ : state) {
    Result<nlohmann::json> approved =
        start_authorization(authorization::AuthorizationDiagnostics{}).get();
    if (!approved) {
      state.SkipWithError(("authorization failed: " + approved.error()).c_str());
      return;
    }
  }
}

void authorize_all_channels(benchmark::State& state) {
  const authorization::AuthorizationDiagnostics bundle = all_channels();
  for (auto _ : state) {
    Result<nlohmann::json> approved = start_authorization(bundle).get();
    if (!approved) {
      state.SkipWithError(("authorization failed: " + approved.error()).c_str());
      return;
    }
  }
}

void plain_curl_round_trip(benchmark::State& state) {
  for (auto _ : state) {
    if (!bench::plain_curl_post(world->endpoint, world->body)) {
      state.SkipWithError("the plain POST was not answered 200");
      return;
    }
  }
}

// Fails the iteration unless every request of the batch came on a
// connection of its own. The server counts a request before answering it, so
// once every call of the batch has completed the counts hold all of them.
bool one_connection_each(benchmark::State& state, ServerCounts before) {
  const ServerCounts after = server_counts();
  if (after.connections - before.connections == kAtOnce &&
      after.requests - before.requests == kAtOnce) {
    return true;
  }
  state.SkipWithError("a batch's requests did not each have a connection of their own");
  return false;
}

void authorize_at_once(benchmark::State& state) {
  for (auto _ : state) {
    const ServerCounts before = server_counts();
    std::vector<std::future<Result<nlohmann::json>>> calls;
    for (int i = 0; i < kAtOnce; ++i)
      calls.push_back(start_authorization());
    int approved = 0;
    for (auto& call : calls)
      approved += call.get() ? 1 : 0;
    if (approved != kAtOnce) {
      state.SkipWithError("not every authorization of the batch was approved");
      return;
    }
    if (!one_connection_each(state, before))
      return;
  }
  state.SetItemsProcessed(state.iterations() * kAtOnce);
}

void plain_curl_at_once(benchmark::State& state) {
  for (auto _ : state) {
    const ServerCounts before = server_counts();
    if (bench::plain_curl_posts_at_once(world->endpoint, world->body, kAtOnce) != kAtOnce) {
      state.SkipWithError("not every plain POST of the batch was answered 200");
      return;
    }
    if (!one_connection_each(state, before))
      return;
  }
  state.SetItemsProcessed(state.iterations() * kAtOnce);
}

// Fixed iteration counts keep the number of connections, each of which
// leaves a socket in TIME_WAIT, well below the ephemeral port range.
BENCHMARK(authorize_round_trip)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(300)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(authorize_diagnostics_off)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(300)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(authorize_all_channels)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(300)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(plain_curl_round_trip)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(300)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(authorize_at_once)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(plain_curl_at_once)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void print_ratio(const char* what, const char* unit, double figure, double baseline) {
  if (figure <= 0 || baseline <= 0)
    return;
  std::printf("%-34s %10.1f %10.1f %8.2f\n", (std::string(what) + " (" + unit + ")").c_str(),
              figure, baseline, figure / baseline);
}

}  // namespace

int main(int argc, char** argv) {
  // The page's origin must be allowed by the default list (localhost).
  ::unsetenv(authorization::kAllowedHostsVariable);
  bench::initialize_interleaved(argc, argv);
  BenchWorld bench_world;
  if (!bench_world.server.running()) {
    std::fprintf(stderr, "FAILED: the loopback server could not start\n");
    return 1;
  }
  world = &bench_world;
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Rows whose benchmarks were filtered out of this run are left out.
  std::printf("\nmedians; ratio = authorization time / plain POST time\n");
  std::printf("%-34s %10s %10s %8s\n", "", "authorize", "plain", "ratio");
  print_ratio("one round trip", "us", reporter.median("authorize_round_trip"),
              reporter.median("plain_curl_round_trip"));
  print_ratio("100 at once, whole batch", "ms", reporter.median("authorize_at_once"),
              reporter.median("plain_curl_at_once"));
  print_ratio("diagnostics off, one round trip", "us", reporter.median("authorize_diagnostics_off"),
              reporter.median("plain_curl_round_trip"));
  print_ratio("all channels, one round trip", "us", reporter.median("authorize_all_channels"),
              reporter.median("plain_curl_round_trip"));
  std::printf("\nratio = streamed command's path / file and terminal path\n");
  print_ratio("diagnostics off vs none", "us", reporter.median("authorize_diagnostics_off"),
              reporter.median("authorize_round_trip"));
  print_ratio("all channels vs off", "us", reporter.median("authorize_all_channels"),
              reporter.median("authorize_diagnostics_off"));

  const std::uint64_t connections = bench_world.server.connections();
  const std::uint64_t requests = bench_world.server.requests();
  const std::uint64_t most = bench_world.server.most_requests_on_one_connection();
  const std::uint64_t refused = bench_world.server.refused();
  std::printf(
      "\nserver: %llu connections accepted, %llu requests answered, at most %llu request(s) on "
      "one connection, %llu refused\n",
      static_cast<unsigned long long>(connections), static_cast<unsigned long long>(requests),
      static_cast<unsigned long long>(most), static_cast<unsigned long long>(refused));
  world = nullptr;
  if (connections != requests || most > 1 || refused != 0 || reporter.failed()) {
    std::fprintf(stderr,
                 "FAILED: a request reused a connection, was refused, or a benchmark failed\n");
    return 1;
  }
  std::printf("every request had a connection of its own\n");
  benchmark::Shutdown();
  return 0;
}
