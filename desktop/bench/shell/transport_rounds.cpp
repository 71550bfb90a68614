/*
 * Runs a turn-based benchmark that the pages drive through their posts. Once both have posted
 * "/ready" the first round starts, and each accepted "/report" ends a round and starts the next,
 * until 2 * (rounds + 1) are done or a check fails; both ways of ending request the shell's exit.
 * The counter done_ decides whose turn it is: even for the shell page, odd for the bare one. Call
 * arrivals collected during a round become its percentiles, and the summary takes medians over the
 * stored reports.
 */
#include "transport_rounds.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_commands.hpp"
#include "bench_message.hpp"

namespace quillon::bench {
namespace {

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

template <typename Figure>
double median_of(const std::vector<RoundReport>& reports, Figure figure) {
  std::vector<double> values;
  for (const RoundReport& report : reports)
    values.push_back(figure(report));
  return median(values);
}

// The p-th fraction of the intervals between successive arrivals, in ms.
double interval_percentile(const std::vector<std::chrono::steady_clock::time_point>& arrivals,
                           double fraction) {
  std::vector<double> intervals;
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    intervals.push_back(
        std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  // Fewer than two arrivals make no interval; returning here also keeps size() - 1 below from
  // wrapping around.
  if (intervals.empty())
    return 0;
  std::sort(intervals.begin(), intervals.end());
  // The index is rounded down, without interpolation: 2000 calls give 1999 intervals, so 0.99
  // picks index 1978 (from 1978.02) and 0.5 picks 999.
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(intervals.size() - 1));
  return intervals[at];
}

double messages_per_second(const RoundReport& report) {
  return static_cast<double>(report.received) / (report.stream_ms / 1000);
}

// Decimal megabytes (1e6 bytes), not MiB; dividing the milliseconds by 1000 makes it a rate per
// second.
double megabytes_per_second(const RoundReport& report) {
  return static_cast<double>(report.bytes) / 1e6 / (report.stream_ms / 1000);
}

double command_megabytes_per_second(const RoundReport& report) {
  return static_cast<double>(report.command_bytes) / 1e6 / (report.command_ms / 1000);
}

}  // namespace

// The shell is held by reference, so it must outlive this object.
TransportRounds::TransportRounds(RoundSettings settings, Shell& shell,
                                 std::function<void(std::string_view)> evaluate_bare)
    : settings_(settings), shell_(shell), evaluate_bare_(std::move(evaluate_bare)) {}

void TransportRounds::on_post(std::string_view path, std::string_view body) {
  // After the end or a failure, late posts change nothing, and last_post_ keeps its value.
  if (finished_)
    return;
  last_post_ = std::chrono::steady_clock::now();
  // Parsing without exceptions turns malformed text into a non-object, which leaves mode empty and
  // fails the check below.
  const nlohmann::json post = nlohmann::json::parse(body, nullptr, false);
  const std::string mode = post.is_object() ? post.value("mode", "") : "";
  if (mode != "shell" && mode != "bare")
    return fail(fmt::format("unexpected post to {}", path));
  if (post.contains("error")) {
    return fail(fmt::format("{} page: {}", mode, post["error"].dump()));
  }
  if (path == "/ready") {
    (mode == "shell" ? shell_ready_ : bare_ready_) = true;
    // A page loads once; a second "ready" would be a reload mid-run.
    if (shell_ready_ && bare_ready_ && done_ == 0)
      start_next();
    return;
  }
  if (path != "/report")
    return fail(fmt::format("unexpected post to {}", path));
  // With done_ at 0 a shell report is due, at 1 a bare one; any other order would file figures
  // under the wrong side.
  if (mode != (done_ % 2 == 0 ? "shell" : "bare"))
    return fail(fmt::format("{} page reported out of turn", mode));

  // The percentiles must be taken here, before start_next() clears the arrivals. Keys absent from
  // the post read as 0.
  RoundReport report{
      .stream_ms = post.value("streamMs", 0.0),
      .received = post.value("received", std::uint64_t{0}),
      .misordered = post.value("misordered", std::uint64_t{0}),
      .bytes = post.value("bytes", std::uint64_t{0}),
      .calls_ms = post.value("callsMs", 0.0),
      .p50_ms = interval_percentile(call_arrivals_, 0.5),
      .p99_ms = interval_percentile(call_arrivals_, 0.99),
      .command_ms = post.value("commandMs", 0.0),
      .command_bytes = post.value("commandBytes", std::uint64_t{0}),
  };
  // The percentiles come from arrivals seen on this side, so a lost or surplus call would distort
  // them without showing in the page's own figures.
  if (call_arrivals_.size() != settings_.calls) {
    return fail(
        fmt::format("{} page made {} calls, not {}", mode, call_arrivals_.size(), settings_.calls));
  }
  if (report.received != settings_.messages || report.misordered != 0) {
    return fail(fmt::format("{} page received {} of {} messages, {} out of order", mode,
                            report.received, settings_.messages, report.misordered));
  }
  if (post.value("answer", false) != true)
    return fail(mode + " page got a wrong answer");
  // Only the shell page's command figures are checked. An absent exit code reads as -1 and so
  // counts as a failure.
  if (mode == "shell" &&
      (report.command_bytes != settings_.command_bytes || post.value("commandExit", -1) != 0)) {
    return fail(fmt::format("streamed command delivered {} of {} bytes, ended with {}",
                            report.command_bytes, settings_.command_bytes,
                            post.contains("commandEnd") ? post["commandEnd"].dump() : "nothing"));
  }
  // Rounds 0 and 1 are one per side; they pass the same checks but are not stored.
  const bool warm_up = done_ < 2;
  if (!warm_up)
    (mode == "shell" ? shell_reports_ : bare_reports_).push_back(report);
  // Must come before start_next(), which picks the side from the parity of done_. With 11 timed
  // rounds the run ends at 24: two warm-ups and 11 for each side.
  ++done_;
  if (done_ == 2 * (settings_.rounds + 1)) {
    finished_ = true;
    shell_.request_exit();
    return;
  }
  start_next();
}

void TransportRounds::start_next() {
  // Cleared before the page is told to begin, so that this round's first call is not measured
  // against the previous round's last.
  call_arrivals_.clear();
  // Both sides get the same description. The command text turns command_bytes zero bytes into as
  // many letters 'a'; the doubled backslash leaves \0 for tr to interpret.
  const nlohmann::json round = {
      {"streamCommand", kStreamCommand},
      {"callCommand", kTrivialCommand},
      {"messages", settings_.messages},
      {"calls", settings_.calls},
      {"commandText", fmt::format("head -c {} /dev/zero | tr '\\0' a", settings_.command_bytes)},
  };
  if (done_ % 2 == 0) {
    shell_.emit_event(kMainLabel, "bench-round", round);
  } else {
    // The dumped JSON is also a valid script expression, so it can stand directly as the argument.
    evaluate_bare_(fmt::format("window.__BENCH_ROUND__({});", round.dump()));
  }
}

std::string TransportRounds::progress() const {
  return fmt::format("shell page {}, bare page {}, {} of {} rounds done",
                     shell_ready_ ? "ready" : "not ready", bare_ready_ ? "ready" : "not ready",
                     done_, 2 * (settings_.rounds + 1));
}

void TransportRounds::fail(const std::string& why) {
  std::fprintf(stderr, "shell_transport_bench: %s\n", why.c_str());
  failed_ = true;
  finished_ = true;
  shell_.request_exit();
}

void TransportRounds::print_summary() const {
  // A run that ended before each side had a timed round has no medians to compare.
  if (shell_reports_.empty() || bare_reports_.empty())
    return;
  const auto& shell = shell_reports_;
  const auto& bare = bare_reports_;
  const double shell_rate = median_of(shell, messages_per_second);
  const double bare_rate = median_of(bare, messages_per_second);
  const double shell_mb = median_of(shell, megabytes_per_second);
  const double bare_mb = median_of(bare, megabytes_per_second);
  const auto p50 = [](const RoundReport& report) { return report.p50_ms; };
  const auto p99 = [](const RoundReport& report) { return report.p99_ms; };
  // The mean uses the page's total for the series, unlike p50 and p99, which come from the
  // arrivals noted here.
  const auto mean = [this](const RoundReport& report) {
    return report.calls_ms / static_cast<double>(settings_.calls);
  };

  fmt::print("Channel transport: {} messages of {} bytes per round, medians of {} rounds\n",
             settings_.messages, kMessageBytes, shell.size());
  fmt::print("  shell (OutputChannel -> DeliveryQueue -> page API)  {:9.0f} msg/s {:8.1f} MB/s\n",
             shell_rate, shell_mb);
  fmt::print("  bare view (batches of {}, one in flight)            {:9.0f} msg/s {:8.1f} MB/s\n",
             BareView::kBatch, bare_rate, bare_mb);
  fmt::print("  ratio shell / bare                                  {:9.2f} (target >= 0.80)\n",
             shell_rate / bare_rate);
  // Pairs round i of each side, which ran one after the other, so drift of the machine shows up
  // here. The shell goes first and may have one report more, hence the double bound.
  std::string per_round;
  for (std::size_t i = 0; i < shell.size() && i < bare.size(); ++i) {
    per_round +=
        fmt::format(" {:.2f}", messages_per_second(shell[i]) / messages_per_second(bare[i]));
  }
  fmt::print("  ratio by round                                     {}\n", per_round);
  const double command_mb = median_of(shell, command_megabytes_per_second);
  fmt::print(
      "Streamed command into page script: {} bytes of stdout per round, medians of {} "
      "rounds\n",
      settings_.command_bytes, shell.size());
  fmt::print("  process -> pipe -> decoder -> events -> page API  {:8.1f} MB/s\n", command_mb);
  fmt::print("  channel transport of this run                     {:8.1f} MB/s\n", shell_mb);
  fmt::print("  ratio command / channel transport                 {:9.2f}\n",
             command_mb / shell_mb);
  fmt::print("Invoke round trip: {} calls of {} per round, medians of {} rounds\n", settings_.calls,
             kTrivialCommand, shell.size());
  fmt::print("  shell invoke        p50 {:6.3f} ms  p99 {:6.3f} ms  mean {:6.3f} ms\n",
             median_of(shell, p50), median_of(shell, p99), median_of(shell, mean));
  fmt::print("  bare message reply  p50 {:6.3f} ms  p99 {:6.3f} ms  mean {:6.3f} ms\n",
             median_of(bare, p50), median_of(bare, p99), median_of(bare, mean));
  // These are times, so a ratio above 1 means the shell is slower, the reverse of the throughput
  // ratio.
  fmt::print("  ratio shell / bare  p50 {:6.2f}     p99 {:6.2f}     mean {:6.2f}\n",
             median_of(shell, p50) / median_of(bare, p50),
             median_of(shell, p99) / median_of(bare, p99),
             median_of(shell, mean) / median_of(bare, mean));
}

}  // namespace quillon::bench
