// write_stdin over a real pipe to a real child process: every byte
// arrives and the child sees end of input; empty input closes at once; a
// child that stops reading makes the write fail with a description instead of
// hanging or killing the test with SIGPIPE.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "command_stdin/write_stdin.hpp"
#include "platform/stdin_pipe.hpp"

namespace quillon::command_stdin {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::ChildProcess;
using testing::read_to_end;
using testing::spawn_shell;
using testing::wait_for_exit;

Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 24);  // includes NUL and non-UTF-8 bytes
  }
  return bytes;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  const auto first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// What the writing thread saw, beside the result.
struct WriteReport {
  Status status;
  bool sigpipe_pending_after = false;
  bool sigpipe_blocked_after = false;
};

// Runs write_stdin on its own thread, as the blocking pool would, and kills
// the child if the write has not finished in `limit` (a hang is a failure,
// not a stuck test run).
WriteReport write_to_child(ChildProcess& child, const Bytes& bytes, bool& hung,
                           std::chrono::seconds limit = 60s) {
  auto pipe = std::make_unique<platform::OsStdinPipe>(platform::OwnedFd(child.stdin_write));
  child.stdin_write = -1;  // owned by the pipe now
  std::future<WriteReport> done =
      std::async(std::launch::async, [pipe = std::move(pipe), &bytes]() mutable {
        WriteReport report{write_stdin(std::move(pipe), bytes)};
        sigset_t set;
        sigemptyset(&set);
        sigpending(&set);
        report.sigpipe_pending_after = sigismember(&set, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, nullptr, &set);
        report.sigpipe_blocked_after = sigismember(&set, SIGPIPE) == 1;
        return report;
      });
  hung = done.wait_for(limit) == std::future_status::timeout;
  if (hung) {
    ::kill(child.pid, SIGKILL);
  }
  return done.get();
}

TEST(WriteStdinToChild, CatReceivesEveryByteAndSeesEndOfInput) {
  ChildProcess child = spawn_shell("exec cat");
  auto output = std::async(std::launch::async, [&] { return read_to_end(child.stdout_read, 60s); });
  const Bytes bytes = pattern(1048576);
  bool hung = false;
  const WriteReport report = write_to_child(child, bytes, hung);
  EXPECT_FALSE(hung);
  EXPECT_TRUE(report.status.has_value()) << report.status.error();
  const std::string received = output.get();
  // cat exits only after end of input, so its exit shows the pipe was closed.
  EXPECT_EQ(wait_for_exit(child.pid), 0);
  ASSERT_EQ(received.size(), bytes.size());
  EXPECT_EQ(std::memcmp(received.data(), bytes.data(), bytes.size()), 0);
}

TEST(WriteStdinToChild, MoreThanOneWriteChunkArrivesWhole) {
  ChildProcess child = spawn_shell("wc -c");
  auto output = std::async(std::launch::async, [&] { return read_to_end(child.stdout_read, 60s); });
  const Bytes bytes = pattern(2 * kWriteChunk + 1048576 + 7);
  bool hung = false;
  const WriteReport report = write_to_child(child, bytes, hung);
  EXPECT_FALSE(hung);
  EXPECT_TRUE(report.status.has_value()) << report.status.error();
  EXPECT_EQ(trimmed(output.get()), std::to_string(bytes.size()));
  EXPECT_EQ(wait_for_exit(child.pid), 0);
}

TEST(WriteStdinToChild, EmptyInputClosesThePipeAtOnce) {
  ChildProcess child = spawn_shell("wc -c");
  bool hung = false;
  const WriteReport report = write_to_child(child, {}, hung, 10s);
  EXPECT_FALSE(hung);
  EXPECT_TRUE(report.status.has_value()) << report.status.error();
  // wc prints its count only at end of input.
  EXPECT_EQ(trimmed(read_to_end(child.stdout_read, 10s)), "0");
  EXPECT_EQ(wait_for_exit(child.pid), 0);
}

TEST(WriteStdinToChild, AReaderThatExitsEarlyFailsTheWrite) {
  ChildProcess child = spawn_shell("head -c 1 >/dev/null");
  auto output = std::async(std::launch::async, [&] { return read_to_end(child.stdout_read, 60s); });
  bool hung = false;
  const WriteReport report = write_to_child(child, pattern(8 * 1048576), hung);
  EXPECT_FALSE(hung);
  ASSERT_FALSE(report.status.has_value());
  EXPECT_EQ(report.status.error(), std::strerror(EPIPE));
  // The SIGPIPE the write raised was taken back, and the thread's signal mask
  // is as it was.
  EXPECT_FALSE(report.sigpipe_pending_after);
  EXPECT_FALSE(report.sigpipe_blocked_after);
  output.get();
  EXPECT_EQ(wait_for_exit(child.pid), 0);
}

TEST(WriteStdinToChild, AChildThatNeverReadsFailsTheWrite) {
  ChildProcess child = spawn_shell("exit 3");
  bool hung = false;
  // More than a pipe holds, so the write cannot finish before the child exits.
  const WriteReport report = write_to_child(child, pattern(1048576), hung);
  EXPECT_FALSE(hung);
  ASSERT_FALSE(report.status.has_value());
  EXPECT_EQ(report.status.error(), "Broken pipe");
  EXPECT_EQ(wait_for_exit(child.pid), 3);
  read_to_end(child.stdout_read, 1s);
}

TEST(WriteStdinToChild, ANonBlockingDescriptorStillWritesEverything) {
  ChildProcess child = spawn_shell("sleep 0.2; wc -c");
  ASSERT_EQ(::fcntl(child.stdin_write, F_SETFL, ::fcntl(child.stdin_write, F_GETFL) | O_NONBLOCK),
            0);
  auto output = std::async(std::launch::async, [&] { return read_to_end(child.stdout_read, 60s); });
  bool hung = false;
  const WriteReport report = write_to_child(child, pattern(1048576), hung);
  EXPECT_FALSE(hung);
  EXPECT_TRUE(report.status.has_value()) << report.status.error();
  EXPECT_EQ(trimmed(output.get()), "1048576");
  EXPECT_EQ(wait_for_exit(child.pid), 0);
}

// Counts what the real pipe reports, to see interruptions happen.
class CountingPipe final : public platform::StdinPipe {
 public:
  CountingPipe(std::unique_ptr<platform::StdinPipe> inner, std::atomic<int>& interrupted)
      : inner_(std::move(inner)), interrupted_(interrupted) {}
  platform::WriteOutcome write_some(std::span<const std::uint8_t> bytes) override {
    platform::WriteOutcome outcome = inner_->write_some(bytes);
    if (std::holds_alternative<platform::WriteInterrupted>(outcome)) {
      interrupted_.fetch_add(1);
    }
    return outcome;
  }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<platform::StdinPipe> inner_;
  std::atomic<int>& interrupted_;
};

std::atomic<int> signals_handled{0};
void on_usr1(int) {
  signals_handled.fetch_add(1);
}

// Signals aimed at the writing thread, with a handler installed without
// SA_RESTART, make blocked writes return early (EINTR, or a short count):
// the loop retries and every byte still arrives, in order.
TEST(WriteStdinToChild, InterruptedWritesAreRetried) {
  struct sigaction action {};
  action.sa_handler = on_usr1;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked write reports EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  ChildProcess child = spawn_shell("sleep 0.3; exec cat");
  auto output = std::async(std::launch::async, [&] { return read_to_end(child.stdout_read, 60s); });
  const Bytes bytes = pattern(4 * 1048576);
  std::atomic<int> interrupted{0};
  std::atomic<bool> finished{false};
  Status status;
  std::thread writer([&] {
    status = write_stdin(std::make_unique<CountingPipe>(std::make_unique<platform::OsStdinPipe>(
                                                            platform::OwnedFd(child.stdin_write)),
                                                        interrupted),
                         bytes);
    finished = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    pthread_kill(writer.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(1ms);
  }
  if (!finished) {
    ::kill(child.pid, SIGKILL);
  }
  writer.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_TRUE(status.has_value()) << status.error();
  const std::string received = output.get();
  EXPECT_EQ(wait_for_exit(child.pid), 0);
  EXPECT_GT(signals_handled.load(), 0);
  EXPECT_GT(interrupted.load(), 0) << "no write was interrupted; the retry was not exercised";
  ASSERT_EQ(received.size(), bytes.size());
  EXPECT_EQ(std::memcmp(received.data(), bytes.data(), bytes.size()), 0);
}

// The owning descriptor class on its own.

TEST(OsStdinPipe, CloseGivesTheReaderEndOfInputAndHappensOnce) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  platform::OsStdinPipe pipe{platform::OwnedFd(ends[1])};
  EXPECT_TRUE(pipe.is_open());
  pipe.close();
  EXPECT_FALSE(pipe.is_open());
  char byte;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0);
  // The number is free again; whoever gets it next must keep it.
  const int reused = ::dup(ends[0]);
  pipe.close();
  EXPECT_NE(::fcntl(reused, F_GETFD), -1) << "a second close closed someone else's descriptor";
  const platform::WriteOutcome after = pipe.write_some(Bytes{1});
  ASSERT_TRUE(std::holds_alternative<platform::WriteFailed>(after));
  EXPECT_FALSE(std::get<platform::WriteFailed>(after).description.empty());
  ::close(reused);
  ::close(ends[0]);
}

TEST(OsStdinPipe, TheDestructorClosesAnOpenPipe) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  {
    platform::OsStdinPipe pipe{platform::OwnedFd(ends[1])};
    const Bytes hello = {'h', 'i'};
    const platform::WriteOutcome outcome = pipe.write_some(hello);
    ASSERT_TRUE(std::holds_alternative<platform::WriteAccepted>(outcome));
    EXPECT_EQ(std::get<platform::WriteAccepted>(outcome).bytes, 2u);
  }
  char buffer[4];
  EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 2);
  EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 0);
  ::close(ends[0]);
}

TEST(OsStdinPipe, AClosedReaderIsAFailureNotASignal) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  platform::OsStdinPipe pipe{platform::OwnedFd(ends[1])};
  const platform::WriteOutcome outcome = pipe.write_some(Bytes{1, 2, 3});
  ASSERT_TRUE(std::holds_alternative<platform::WriteFailed>(outcome));
  EXPECT_EQ(std::get<platform::WriteFailed>(outcome).description, "Broken pipe");
  sigset_t set;
  sigemptyset(&set);
  sigpending(&set);
  EXPECT_FALSE(sigismember(&set, SIGPIPE));
}

}  // namespace
}  // namespace quillon::command_stdin
