#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bare_view.hpp"
#include "shell/shell.hpp"

namespace quillon::bench {

struct RoundSettings {
  std::uint64_t messages = 20000;             // per stream
  std::uint64_t calls = 2000;                 // invoke round trips per round
  int rounds = 11;                            // timed rounds of each side
  std::uint64_t command_bytes = 64ull << 20;  // output of the shell's streamed command
};

// What one round measured. The page times the stream and the whole series
// of calls; the page's clock ticks in whole milliseconds, so each round trip
// is timed here instead, as the interval between the arrivals of successive
// calls: the reply's way to the page plus the next request's way back.
struct RoundReport {
  double stream_ms = 0;
  std::uint64_t received = 0;
  std::uint64_t misordered = 0;
  std::uint64_t bytes = 0;  // message text received
  double calls_ms = 0;      // the page's time for all calls
  double p50_ms = 0;        // round trips, from the arrivals
  double p99_ms = 0;
  // The shell page's streamed command: from the call to its exit event.
  double command_ms = 0;
  std::uint64_t command_bytes = 0;  // stdout text received
};

// Alternates rounds between the shell's page and the bare view's page, so
// that both see the same load of the machine; one untimed round of each
// warms them up first. UI thread only.
class TransportRounds {
 public:
  TransportRounds(RoundSettings settings, Shell& shell,
                  std::function<void(std::string_view script)> evaluate_bare);

  // A page posted to the bench's server.
  void on_post(std::string_view path, std::string_view body);
  // A call of the trivial command arrived from either page.
  void note_call() { call_arrivals_.push_back(std::chrono::steady_clock::now()); }

  bool failed() const { return failed_; }
  // When a page last posted (or the rounds were set up), and where the run
  // stands, for giving up on a page that stopped answering.
  std::chrono::steady_clock::time_point last_post() const { return last_post_; }
  std::string progress() const;
  // Prints the medians and their ratios.
  void print_summary() const;

 private:
  void start_next();
  void fail(const std::string& why);

  RoundSettings settings_;
  Shell& shell_;
  std::function<void(std::string_view)> evaluate_bare_;
  std::chrono::steady_clock::time_point last_post_ = std::chrono::steady_clock::now();
  bool shell_ready_ = false;
  bool bare_ready_ = false;
  int done_ = 0;  // rounds finished, both sides counted
  bool failed_ = false;
  bool finished_ = false;
  std::vector<std::chrono::steady_clock::time_point> call_arrivals_;  // this round's
  std::vector<RoundReport> shell_reports_;
  std::vector<RoundReport> bare_reports_;
};

}  // namespace quillon::bench
