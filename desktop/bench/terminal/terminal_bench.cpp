// Terminal sessions against a bare pseudo-terminal, on the same machine in
// the same run:
//
//   echo round trip: one byte typed into `cat` on a raw terminal until the
//   page has its echo, through the manager (input on the blocking pool,
//   output through the reader thread and the delivery queue) against a bare
//   master descriptor written and polled by one thread;
//
//   throughput: 64 MiB of text written by the program, until the page has
//   the exit message, against a bare read loop of 4096-byte reads until the
//   terminal reports its end.
//
// Prints each figure and its ratio to the baseline. Not a test: figures
// depend on the machine and its load.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "bridge/runtime.hpp"
#include "shell/delivery_queue.hpp"
#include "shell/output_channel.hpp"
#include "terminal/pty_manager.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using quillon::Delivery;
using quillon::DeliveryQueue;

constexpr int kRoundTrips = 2000;
constexpr std::size_t kThroughputBytes = std::size_t{64} << 20;
const std::string kEchoCommand = "stty raw -echo; printf R; exec cat";
const std::string kFloodCommand =
    "head -c " + std::to_string(kThroughputBytes) + " /dev/zero | tr '\\0' x";

// The page: takes every batch on its own thread, as a web view's thread
// does, and keeps what arrived.
class Page {
 public:
  Page()
      : work_(boost::asio::make_work_guard(io_)),
        queue_(std::make_shared<DeliveryQueue>(
            [this] { boost::asio::post(io_, [this] { deliver(); }); })),
        thread_([this] { io_.run(); }) {}
  ~Page() {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  quillon::OutputChannel open_channel() {
    const std::uint32_t id = next_++;
    std::lock_guard lock(mutex_);
    bytes_ = 0;
    exited_ = false;
    queue_->open_channel(queue_->document(), id);
    return quillon::OutputChannel(queue_, queue_->document(), id);
  }

  // Waits until the page has at least `bytes` bytes of output.
  void wait_for_bytes(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return bytes_ >= bytes; });
  }
  void wait_for_exit() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return exited_; });
  }
  std::size_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  void deliver() {
    for (;;) {
      const std::vector<Delivery> batch = queue_->take_batch();
      {
        std::lock_guard lock(mutex_);
        for (const Delivery& item : batch) {
          if (item.kind != Delivery::Kind::channel_message)
            continue;
          // Output is ASCII here: its JSON string is the text in quotes.
          if (item.json.starts_with("\"{\\\"exitCode\\\"")) {
            exited_ = true;
          } else {
            bytes_ += item.json.size() - 2;
          }
        }
      }
      changed_.notify_all();
      if (batch.empty() || !queue_->finish_batch())
        return;
    }
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::shared_ptr<DeliveryQueue> queue_;
  std::uint32_t next_ = 1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t bytes_ = 0;
  bool exited_ = false;
  std::thread thread_;
};

// A bare terminal with `sh -c command` on it.
struct BareTerminal {
  int master = -1;
  pid_t pid = -1;

  explicit BareTerminal(const std::string& command) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    const std::string slave_name = ::ptsname(master);
    pid = ::fork();
    if (pid == 0) {
      ::setsid();
      const int slave = ::open(slave_name.c_str(), O_RDWR);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~BareTerminal() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
  }
  // Reads until `want` bytes arrived (or the end); returns how many did.
  std::size_t read_bytes(std::size_t want) {
    char buffer[4096];
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }
};

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

}  // namespace

int main() {
  quillon::DesktopUpdateState update_state;
  quillon::Runtime runtime(2, 2);
  quillon::PtyManager manager(update_state);
  Page page;

  // Echo round trip through the manager.
  std::vector<double> session_trips;
  {
    auto created = manager.create_session("echo", kEchoCommand, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, page.open_channel());
    if (!created) {
      std::fprintf(stderr, "create failed: %s\n", created.error().c_str());
      return 1;
    }
    page.wait_for_bytes(1);  // "R": the terminal is raw and cat runs
    for (int i = 0; i < kRoundTrips; ++i) {
      const std::size_t before = page.bytes();
      const auto start = Clock::now();
      auto written =
          boost::asio::co_spawn(runtime.command_executor(),
                                manager.write_input("echo", "x", runtime.blocking_pool()),
                                boost::asio::use_future)
              .get();
      if (!written) {
        std::fprintf(stderr, "write failed: %s\n", written.error().c_str());
        return 1;
      }
      page.wait_for_bytes(before + 1);
      session_trips.push_back(micros(Clock::now() - start));
    }
    (void)manager.kill("echo");
    page.wait_for_exit();
  }

  // The same on a bare terminal.
  std::vector<double> bare_trips;
  {
    BareTerminal bare(kEchoCommand);
    bare.read_bytes(1);
    for (int i = 0; i < kRoundTrips; ++i) {
      const auto start = Clock::now();
      if (::write(bare.master, "x", 1) != 1)
        return 1;
      bare.read_bytes(1);
      bare_trips.push_back(micros(Clock::now() - start));
    }
  }

  // Throughput through the manager, create to exit message.
  double session_seconds = 0;
  std::size_t session_bytes = 0;
  {
    const auto start = Clock::now();
    auto created = manager.create_session("flood", kFloodCommand, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, page.open_channel());
    if (!created)
      return 1;
    page.wait_for_exit();
    session_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    session_bytes = page.bytes();
  }

  // A bare read loop of the same program.
  double bare_seconds = 0;
  std::size_t bare_bytes = 0;
  {
    const auto start = Clock::now();
    BareTerminal bare(kFloodCommand);
    bare_bytes = bare.read_bytes(kThroughputBytes);
    bare_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }

  const double p50 = percentile(session_trips, 0.5);
  const double p99 = percentile(session_trips, 0.99);
  const double bare_p50 = percentile(bare_trips, 0.5);
  const double bare_p99 = percentile(bare_trips, 0.99);
  std::printf("echo round trip, session: p50 %.1f us, p99 %.1f us (%d trips)\n", p50, p99,
              kRoundTrips);
  std::printf("echo round trip, bare terminal: p50 %.1f us, p99 %.1f us\n", bare_p50, bare_p99);
  std::printf("echo round trip ratio (session / bare): p50 %.2f, p99 %.2f\n", p50 / bare_p50,
              p99 / bare_p99);
  const double session_rate = static_cast<double>(session_bytes) / session_seconds / 1e6;
  const double bare_rate = static_cast<double>(bare_bytes) / bare_seconds / 1e6;
  std::printf("throughput, session: %zu bytes in %.3f s, %.1f MB/s\n", session_bytes,
              session_seconds, session_rate);
  std::printf("throughput, bare read loop: %zu bytes in %.3f s, %.1f MB/s\n", bare_bytes,
              bare_seconds, bare_rate);
  std::printf("throughput ratio (session / bare): %.2f\n", session_rate / bare_rate);
  return 0;
}
