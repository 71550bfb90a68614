/*
 * Runs real shell commands through the harness and checks what the page sees (output, exit code,
 * errors, refusals) and which processes remain afterwards. Tests that may leave processes behind
 * put a unique marker in the command's environment, which descendants inherit, and then search
 * /proc for it. The usual course is to start a command, wait until its marked processes appear,
 * stop it by cancel, reload, time limit or closed channel, finish the call and then look for
 * survivors. The wait matters: a stop sent too early would test a command that had not started
 * yet.
 */
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "stream_command_harness.hpp"

namespace quillon::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Live (non-zombie) processes whose environment carries the marker.
std::set<int> processes_marked(const std::string& marker) {
  std::set<int> found;
  const std::string needle = "QUILLON_TEST_MARKER=" + marker;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names in /proc are processes; entries such as "meminfo" or "self" are
    // skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // The entries are separated by null bytes, hence the binary read into a string that can hold
    // them. A process that has just ended or may not be read gives empty content and is passed
    // over.
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(environ)), {});
    if (content.find(needle) == std::string::npos)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string stat_line;
    std::getline(stat, stat_line);
    // The line reads "pid (name) state ...", and the name may itself hold spaces and parentheses,
    // so the last ')' is the one to trust. In "42 (a) b) Z" it is at index 8, and the state is two
    // further on, at index 10.
    const auto close = stat_line.rfind(')');
    // A zombie has already ended and only awaits its parent, so it is no survivor. A line that
    // cannot be parsed counts as alive.
    if (close != std::string::npos && close + 2 < stat_line.size() && stat_line[close + 2] == 'Z') {
      continue;
    }
    found.insert(std::stoi(name));
  }
  return found;
}

// Kills whatever carries the marker, so that no test leaves processes behind.
struct MarkedProcesses {
  std::string marker = Uuid::new_v4().simple();
  json env() const { return {{"QUILLON_TEST_MARKER", marker}}; }
  std::set<int> alive() const { return processes_marked(marker); }
  // Looks up to 500 times with 10 ms between, so it gives up after about five seconds plus the
  // time the scans take.
  bool wait_for_at_least(std::size_t count) const {
    for (int i = 0; i < 500; ++i) {
      if (alive().size() >= count)
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Runs also when a failed ASSERT leaves the test early. The tests declare it after the harness,
  // so it is destroyed first and the processes are gone before the harness is taken down.
  ~MarkedProcesses() {
    for (int pid : alive())
      ::kill(pid, SIGKILL);
  }
};

// Gives JSON null when nothing arrived, so the caller's comparison fails with a readable message
// where `back()` on an empty vector would be undefined.
json last(const std::vector<json>& events) {
  return events.empty() ? json() : events.back();
}

// A non-zero exit is no failure of the call: it resolves with null, and the code 3 arrives as the
// final event.
TEST(StreamCommand, OutputThenExitCode) {
  StreamHarness harness;
  EXPECT_EQ(harness.run(command("printf a; printf b >&2; exit 3")), json(nullptr));
  auto events = harness.events();
  EXPECT_EQ(harness.output(events, "stdout"), "a");
  EXPECT_EQ(harness.output(events, "stderr"), "b");
  EXPECT_EQ(last(events), json::parse(R"({"type":"exit","exitCode":3})"));
  // Member order on the wire.
  EXPECT_EQ(harness.delivered.back().json, R"({"type":"exit","exitCode":3})");
  EXPECT_EQ(harness.lifecycle->running(), 0u);
  EXPECT_FALSE(harness.lifecycle->fence());
}

TEST(StreamCommand, EnvironmentAndWorkingFolder) {
  StreamHarness harness;
  harness.run(command("printf '%s:%s' \"$GREETING\" \"$(pwd)\"",
                      {{"env", {{"GREETING", "hello"}}}, {"cwd", "/tmp"}}));
  EXPECT_EQ(harness.output(harness.events(), "stdout"), "hello:/tmp");
}

// Each refusal comes back as the call's error and must leave no trace: no event, no running
// command and no fence, even where the spawn itself failed.
TEST(StreamCommand, RefusalsBeforeAnythingRuns) {
  StreamHarness harness;
  // A time limit has to be a non-negative JSON integer: a negative number, a fraction and a
  // numeric string are refused alike.
  for (const json& timeout : {json(-1), json(1.5), json("10")}) {
    EXPECT_EQ(harness.run(command("true", {{"timeout", timeout}})).error(),
              "Invalid authorized command");
  }
  // Built by hand because `command` would supply the "commandId" that is left out here.
  EXPECT_EQ(harness.run(json{{"type", "command"}, {"command", "true"}}).error(),
            "Invalid authorized command");
  EXPECT_EQ(harness.run(command("true", {{"type", "pty_create"}})).error(),
            "Desktop operation type is not allowed here");
  EXPECT_EQ(harness.run(command("true", {{"stdin", "x"}, {"stdinEncoding", "UTF8"}})).error(),
            "Invalid command stdin encoding");
  EXPECT_TRUE(harness.run(command("true", {{"cwd", "/nonexistent-folder"}}))
                  .error()
                  .get<std::string>()
                  .starts_with("Failed to spawn: "));
  EXPECT_TRUE(harness.events().empty());
  EXPECT_EQ(harness.lifecycle->running(), 0u);
  EXPECT_FALSE(harness.lifecycle->fence());
}

// Each command gets its own channel, since `events` returns the whole history of a channel and
// earlier output would mix in. "aGk=" is base64 for "hi".
TEST(StreamCommand, StandardInputInBothEncodings) {
  StreamHarness harness;
  harness.run(command("cat", {{"stdin", "h\u00e9llo"}}), 1);
  EXPECT_EQ(harness.output(harness.events(1), "stdout"), "h\u00e9llo");
  harness.run(command("cat", {{"stdin", "aGk="}, {"stdinEncoding", "base64"}}), 2);
  EXPECT_EQ(harness.output(harness.events(2), "stdout"), "hi");
  // An empty input is a pipe closed at once.
  harness.run(command("cat; echo done", {{"stdin", ""}}), 3);
  EXPECT_EQ(harness.output(harness.events(3), "stdout"), "done\n");
}

TEST(StreamCommand, ProcessThatExitsBeforeReadingItsInput) {
  StreamHarness harness;
  // One MiB is far more than a Linux pipe holds by default (64 KiB), so the write cannot finish
  // unless somebody reads.
  const std::string big(1 << 20, 'x');
  // The shell closes its input and stays alive briefly, so the pending write breaks while the
  // process still runs. The page then gets a process error as the last event, not an exit.
  harness.run(command("exec 0<&-; sleep 0.2", {{"stdin", big}}));
  auto ended = last(harness.events());
  EXPECT_EQ(ended["type"], "error");
  EXPECT_TRUE(ended["message"].get<std::string>().starts_with("Process error: ")) << ended.dump();
  EXPECT_FALSE(harness.lifecycle->fence());
}

// Input is written without holding a thread: two commands that sleep before
// reading a large input must not keep a third command's input waiting (a
// pool of two writer threads used to be taken by the first two).
TEST(StreamCommand, InputOfOneCommandNeverWaitsForAnother) {
  StreamHarness harness;
  MarkedProcesses marked;
  // Each slow reader leaves a file behind the moment it starts reading.
  const std::string started = ::testing::TempDir() + "/quillon-reading-" + marked.marker;
  const std::string big(1 << 20, 'x');
  auto slow_reader = [&](const std::string& id) {
    json message = command("sleep 3; touch '" + started + "'; cat >/dev/null",
                           {{"stdin", big}, {"env", marked.env()}});
    // Fixed ids replace the generated ones, so each of the three commands keeps a recognisable id.
    message["commandId"] = id;
    return message;
  };
  auto first = harness.start(slow_reader("slow-1"), 1);
  auto second = harness.start(slow_reader("slow-2"), 2);
  ASSERT_TRUE(marked.wait_for_at_least(2));
  json echo = command("cat", {{"stdin", "hello"}});
  echo["commandId"] = "echo";
  auto third = harness.start(echo, 3);
  EXPECT_EQ(harness.finish(third), CommandResult(json(nullptr)));
  EXPECT_EQ(harness.output(harness.events(3), "stdout"), "hello");
  // The file appears when a slow reader's three seconds are over. Its absence once the third
  // command has finished shows that command got its input while both others were still not
  // reading.
  EXPECT_FALSE(std::filesystem::exists(started))
      << "the third command's input waited until a slow reader began to read";
  EXPECT_EQ(harness.finish(first), CommandResult(json(nullptr)));
  EXPECT_EQ(harness.finish(second), CommandResult(json(nullptr)));
  EXPECT_EQ(last(harness.events(1)), json::parse(R"({"type":"exit","exitCode":0})"));
  std::filesystem::remove(started);
}

// The three bytes E2 82 AC (octal 342 202 254) make one euro sign. The pause puts the first byte
// in a read of its own, and it must be held back until the rest arrives: one stdout event and the
// exit make two.
TEST(StreamCommand, CharactersSplitAcrossReadsStayWhole) {
  StreamHarness harness;
  harness.run(command("printf '\\342'; sleep 0.3; printf '\\202\\254'"));
  auto events = harness.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json::parse(R"({"type":"stdout","data":"\u20ac"})"));
}

// The complete "a" is sent on its own. The bytes E2 82 wait for a third that never comes, and at
// end of output they become one replacement character, not one for each byte, ahead of the exit
// event.
TEST(StreamCommand, TrailingIncompleteSequenceBecomesOneReplacement) {
  StreamHarness harness;
  harness.run(command("printf 'a\\342\\202'"));
  auto events = harness.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["data"], "a");
  EXPECT_EQ(events[1]["data"], "\ufffd");
  EXPECT_EQ(events[2]["type"], "exit");
}

// One sleep runs in the background and one in the foreground, so killing only the shell would
// leave marked processes. As the whole tree is confirmed gone, no fence is set.
TEST(StreamCommand, TimeLimitStopsTheTree) {
  StreamHarness harness;
  MarkedProcesses marked;
  harness.run(command("sleep 100 & sleep 100", {{"timeout", 300}, {"env", marked.env()}}));
  EXPECT_EQ(last(harness.events()),
            json::parse(R"({"type":"error","message":"Command timed out after 300ms"})"));
  EXPECT_TRUE(marked.alive().empty());
  EXPECT_FALSE(harness.lifecycle->fence());
}

// No "timeout" is given, so the default applies and the test really takes 30 seconds.
TEST(StreamCommand, DefaultTimeLimitIsThirtySeconds) {
  StreamHarness harness;
  harness.run(command("sleep 100"));
  EXPECT_EQ(last(harness.events()),
            json::parse(R"({"type":"error","message":"Command timed out after 30000ms"})"));
}

TEST(StreamCommand, CancelStopsEveryKindOfDescendant) {
  StreamHarness harness;
  MarkedProcesses marked;
  // Four ways to slip away from a simple kill: a plain background child, one in a session of its
  // own, one that ignores hangup, and a loop that keeps making orphans while the stop is under
  // way.
  const json message = command(
      "sleep 1000 & setsid sleep 1000 & nohup sleep 1000 >/dev/null 2>&1 & "
      "(while true; do (sleep 1000 &); sleep 0.05; done) & "
      "echo ready; wait",
      {{"env", marked.env()}});
  auto call = harness.start(message);
  // The shell, its three sleeps and the looping subshell make five, so a sixth process shows that
  // the loop has begun to spawn.
  ASSERT_TRUE(marked.wait_for_at_least(6));
  EXPECT_TRUE(harness.cancel(message["commandId"]));
  EXPECT_EQ(harness.finish(call), json(nullptr));
  auto ended = last(harness.events());
  EXPECT_EQ(ended["type"], "exit");
  // Checked without any waiting: the call may resolve only after the whole tree is gone.
  EXPECT_TRUE(marked.alive().empty());
  EXPECT_FALSE(harness.lifecycle->fence());
  EXPECT_TRUE(harness.update_state.try_begin_install());
}

TEST(StreamCommand, NormalExitLeavesBackgroundChildrenRunning) {
  StreamHarness harness;
  MarkedProcesses marked;
  // The redirections keep the child off the command's own pipes, so the output can end while the
  // child lives on. The marker's destructor kills it after the test.
  harness.run(command("setsid sleep 1000 </dev/null >/dev/null 2>&1 & echo started",
                      {{"env", marked.env()}}));
  EXPECT_EQ(last(harness.events()), json::parse(R"({"type":"exit","exitCode":0})"));
  EXPECT_EQ(marked.alive().size(), 1u);
}

TEST(StreamCommand, PageReloadStopsTheCommand) {
  StreamHarness harness;
  MarkedProcesses marked;
  auto call = harness.start(command("sleep 1000", {{"env", marked.env()}}));
  ASSERT_TRUE(marked.wait_for_at_least(1));
  harness.lifecycle->advance_page_generation(StopRequestSource::document_invalidation);
  harness.finish(call);
  EXPECT_EQ(last(harness.events())["type"], "exit");
  EXPECT_TRUE(marked.alive().empty());
}

TEST(StreamCommand, ClosedChannelStopsTheTreeWithoutATerminalMessage) {
  StreamHarness harness;
  MarkedProcesses marked;
  auto call = harness.start(command("yes", {{"env", marked.env()}}));
  // Waits for output, so that the channel is closed on a command that is busy writing.
  while (harness.events().empty())
    std::this_thread::sleep_for(1ms);
  harness.queue->close_channel(harness.queue->document(), 1);
  EXPECT_EQ(harness.finish(call), json(nullptr));
  // The count must stand still for 50 ms after the call has ended, which rules out both late
  // output and a closing exit or error message.
  const auto count = harness.events().size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(harness.events().size(), count);
  EXPECT_TRUE(marked.alive().empty());
  EXPECT_FALSE(harness.lifecycle->fence());
}

// The cancel comes first and is remembered under the command's id, so the same message must be
// reused for the run. With "echo never" not executed, the single event is the exit.
TEST(StreamCommand, CancelledBeforeStartOnlySendsExit130) {
  StreamHarness harness;
  const json message = command("echo never");
  EXPECT_TRUE(harness.cancel(message["commandId"]));
  EXPECT_EQ(harness.run(message), json(nullptr));
  auto events = harness.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], json::parse(R"({"type":"exit","exitCode":130})"));
}

TEST(StreamCommand, SameCommandIdWhileRunningIsRefused) {
  StreamHarness harness;
  MarkedProcesses marked;
  const json message = command("sleep 1000", {{"env", marked.env()}});
  auto first = harness.start(message, 1);
  ASSERT_TRUE(marked.wait_for_at_least(1));
  // The second call uses channel 2 to keep its messages apart. Its refusal must not disturb the
  // first command, which the cancel below still finds under the shared id.
  EXPECT_EQ(harness.run(message, 2).error(), "Command is already running");
  EXPECT_TRUE(harness.cancel(message["commandId"]));
  harness.finish(first);
}

}  // namespace
}  // namespace quillon::testing
