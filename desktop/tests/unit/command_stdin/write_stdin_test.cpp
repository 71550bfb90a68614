// write_stdin(pipe, bytes), over a scripted pipe: the branches a
// real pipe produces rarely or never on demand (interruption, a write that
// accepts nothing, short writes) and the 2 MiB write size.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "command_stdin/write_stdin.hpp"

namespace quillon::command_stdin {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::WriteAccepted;
using platform::WriteFailed;
using platform::WriteInterrupted;
using platform::WriteOutcome;

// What the scripted pipe does with one write.
struct Step {
  enum Kind { kAcceptAll, kAcceptAtMost, kInterrupt, kFail } kind;
  std::size_t at_most = 0;  // for kAcceptAtMost (0 = a write that accepts nothing)
  std::string description;  // for kFail
};

Step accept_all() {
  return {Step::kAcceptAll, 0, ""};
}
Step accept_at_most(std::size_t n) {
  return {Step::kAcceptAtMost, n, ""};
}
Step interrupt() {
  return {Step::kInterrupt, 0, ""};
}
Step fail_with(std::string description) {
  return {Step::kFail, 0, std::move(description)};
}

// What a test can look at after the pipe is gone (write_stdin owns it).
struct PipeRecord {
  std::vector<std::size_t> requested;  // the length offered to each write
  Bytes received;                      // every byte accepted, in order
  int closes = 0;
  bool written_after_close = false;
};

// Holds the PipeRecord by reference, so the test's record must outlive the pipe.
class ScriptedPipe final : public platform::StdinPipe {
 public:
  ScriptedPipe(std::deque<Step> script, PipeRecord& record)
      : script_(std::move(script)), record_(record) {}

  WriteOutcome write_some(std::span<const std::uint8_t> bytes) override {
    // A late write is only noted here and then handled as usual, which leaves the verdict to the
    // test's own check of written_after_close.
    if (record_.closes > 0) {
      record_.written_after_close = true;
    }
    // The length is noted before the step is chosen, so interrupted and failed attempts are in the
    // list as well.
    record_.requested.push_back(bytes.size());
    // Once the script is used up, each further write accepts all it is offered. Tests therefore
    // list just the leading steps that matter, and an empty script is a pipe that takes
    // everything.
    Step step = accept_all();
    if (!script_.empty()) {
      step = script_.front();
      script_.pop_front();
    }
    switch (step.kind) {
      case Step::kInterrupt:
        return WriteInterrupted{};
      case Step::kFail:
        return WriteFailed{step.description};
      case Step::kAcceptAtMost:
        // The minimum is needed because first() has undefined behaviour for a count above the
        // span's size. With at_most 0 the span becomes empty and the answer is WriteAccepted{0}.
        bytes = bytes.first(std::min(bytes.size(), step.at_most));
        break;
      case Step::kAcceptAll:
        break;
    }
    record_.received.insert(record_.received.end(), bytes.begin(), bytes.end());
    return WriteAccepted{bytes.size()};
  }

  void close() override { ++record_.closes; }

 private:
  std::deque<Step> script_;
  PipeRecord& record_;
};

// Neighbouring bytes differ (the sequence starts 0, 221, 187), so sending again or skipping a byte
// or two shows up when the received bytes are compared.
Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  }
  return bytes;
}

// The pipe is moved into write_stdin, so afterwards the record is the test's sole view of what
// happened.
Status run(std::deque<Step> script, const Bytes& bytes, PipeRecord& record) {
  return write_stdin(std::make_unique<ScriptedPipe>(std::move(script), record), bytes);
}

TEST(WriteStdin, MissingPipeIsUnavailable) {
  const Status status = write_stdin(nullptr, pattern(10));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "Command stdin unavailable");
}

// An empty input must not lead to a zero-length write: this pipe would answer it with zero bytes
// accepted, the same answer that counts as a failure while bytes remain.
TEST(WriteStdin, EmptyBytesCloseAtOnceWithoutWriting) {
  PipeRecord record;
  EXPECT_TRUE(run({}, {}, record).has_value());
  EXPECT_TRUE(record.requested.empty());
  EXPECT_EQ(record.closes, 1);
}

TEST(WriteStdin, WritesEverythingThenClosesOnce) {
  PipeRecord record;
  const Bytes bytes = pattern(1000);
  EXPECT_TRUE(run({}, bytes, record).has_value());
  EXPECT_EQ(record.requested, std::vector<std::size_t>{1000});
  EXPECT_EQ(record.received, bytes);
  EXPECT_EQ(record.closes, 1);
  EXPECT_FALSE(record.written_after_close);
}

TEST(WriteStdin, ShortWritesContinueFromTheCurrentPosition) {
  PipeRecord record;
  const Bytes bytes = pattern(100);
  const Status status =
      run({accept_at_most(1), accept_at_most(30), accept_at_most(2), accept_all()}, bytes, record);
  EXPECT_TRUE(status.has_value());
  // Each request is what is left after the one before: 100 - 1 = 99, 99 - 30 = 69, 69 - 2 = 67,
  // and the last write takes the rest.
  EXPECT_EQ(record.requested, (std::vector<std::size_t>{100, 99, 69, 67}));
  EXPECT_EQ(record.received, bytes);
  EXPECT_EQ(record.closes, 1);
}

TEST(WriteStdin, InterruptedWritesAreRetriedWithTheSameBytes) {
  PipeRecord record;
  const Bytes bytes = pattern(50);
  const Status status =
      run({interrupt(), accept_at_most(20), interrupt(), interrupt(), accept_all()}, bytes, record);
  EXPECT_TRUE(status.has_value());
  // An interruption accepts nothing, so the next request has the same length: 50 is offered twice,
  // 20 bytes go through, then 30 is offered three times.
  EXPECT_EQ(record.requested, (std::vector<std::size_t>{50, 50, 30, 30, 30}));
  EXPECT_EQ(record.received, bytes);
  EXPECT_EQ(record.closes, 1);
}

TEST(WriteStdin, AWriteThatAcceptsNothingFails) {
  PipeRecord record;
  const Status status = run({accept_at_most(10), accept_at_most(0)}, pattern(40), record);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), kWriteZero);
  // The comparison with kWriteZero alone would also pass if that constant were empty, which would
  // leave the caller with no message.
  EXPECT_FALSE(status.error().empty());
  EXPECT_EQ(record.requested.size(), 2u) << "no retry after a write of zero bytes";
  EXPECT_EQ(record.received.size(), 10u);
  // Failure closes the pipe too, and the 10 bytes accepted earlier stay delivered.
  EXPECT_EQ(record.closes, 1);
}

TEST(WriteStdin, AFailedWriteFailsWithItsDescription) {
  PipeRecord record;
  const Status status = run({accept_at_most(5), fail_with("Broken pipe")}, pattern(40), record);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "Broken pipe");
  EXPECT_EQ(record.requested.size(), 2u) << "no retry after a failure";
  EXPECT_EQ(record.closes, 1);
}

TEST(WriteStdin, WritesAtMostTwoMebibytesAtATime) {
  PipeRecord record;
  const Bytes bytes = pattern(2 * kWriteChunk + 12345);
  EXPECT_TRUE(run({}, bytes, record).has_value());
  EXPECT_EQ(record.requested, (std::vector<std::size_t>{kWriteChunk, kWriteChunk, 12345}));
  EXPECT_TRUE(record.received == bytes);
  EXPECT_EQ(record.closes, 1);
}

TEST(WriteStdin, ExactlyTwoMebibytesIsOneWrite) {
  PipeRecord record;
  EXPECT_TRUE(run({}, pattern(kWriteChunk), record).has_value());
  // The input ends exactly on a chunk boundary, and no empty write may follow the full one.
  EXPECT_EQ(record.requested, std::vector<std::size_t>{kWriteChunk});
}

TEST(WriteStdin, TheChunkIsMeasuredFromTheCurrentPosition) {
  PipeRecord record;
  const Bytes bytes = pattern(kWriteChunk + 10);
  EXPECT_TRUE(run({accept_at_most(1000)}, bytes, record).has_value());
  // After 1000 accepted bytes, kWriteChunk + 10 - 1000 = kWriteChunk - 990 remain, which fits one
  // write. Chunks laid out at fixed offsets would instead give kWriteChunk - 1000 and then 10.
  EXPECT_EQ(record.requested, (std::vector<std::size_t>{kWriteChunk, kWriteChunk - 990}));
  EXPECT_TRUE(record.received == bytes);
}

TEST(WriteStdin, TheChunkSizeIsTheFixedOne) {
  // The other tests use the constant by name and would follow a changed value, so the number is
  // pinned here.
  EXPECT_EQ(kWriteChunk, 2097152u);
}

}  // namespace
}  // namespace quillon::command_stdin
