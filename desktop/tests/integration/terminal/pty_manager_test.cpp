/*
 * Runs real programs on pseudo-terminals and checks what their sessions deliver, how they end and
 * what they leave behind. A typical test creates a session under an id and a channel number,
 * writes, resizes or kills it by that id, and then reads the channel until the exit message comes.
 * The harness keeps every delivery it has taken, so reading a channel again gives its whole output
 * from the start, and sessions in one harness need different channel numbers to be told apart. The
 * harness's update state is shared too: a live session counts there as an active operation.
 */
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "pty_harness.hpp"
#include "temporary_folder.hpp"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;

// The tests also use this pid as a process group id, for wait_until_group_gone and for kill with a
// negative pid. A result without a "pid" key makes at() throw, which fails the test.
std::uint32_t pid_of(const nlohmann::ordered_json& created) {
  return created.at("pid").get<std::uint32_t>();
}

// ordered_json keeps insertion order, so comparing the dumped text also fixes pid before
// session_id. The key order of the exit message matters to the harness as well, which recognises
// that message by its first and last keys.
TEST(PtyManager, CreateResultNamesProcessAndSession) {
  PtyHarness harness;
  auto created = harness.create("s1", "exit 0", 1);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->dump(),
            R"({"pid":)" + std::to_string(pid_of(*created)) + R"(,"session_id":"s1"})");
  auto messages = harness.read_until_exit(1);
  ASSERT_TRUE(messages.exit);
  // The exit message is the JSON text of the object, as a string.
  EXPECT_EQ(*messages.exit, R"({"exitCode":0,"sessionId":"s1","type":"exit"})");
}

// The shell gets no arguments for an empty command, else the flag and the
// command; the flag is "/C" for any program whose path contains "cmd".
TEST(PtyManager, ShellArgumentsFollowTheCommandAndTheProgramPath) {
  // The whole path is searched for "cmd", so this folder's prefix must not contain it. Both
  // scripts have the same name, which leaves the parent folder as the difference between them.
  TemporaryFolder folder("pty-shell");
  std::filesystem::create_directories(folder.path() / "cmdtools");
  for (const auto& script : {folder.path() / "args", folder.path() / "cmdtools" / "args"}) {
    // The script prints its argument count and then each argument in brackets. The temporary
    // stream closes at the end of the statement; Linux refuses to execute a file that is still
    // open for writing.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s:' $#; for a; do printf '[%s]' \"$a\"; done\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  struct Case {
    std::string program;
    std::string command;
    std::string arguments;
    bool is_cmd = false;  // not consulted: the path decides
  };
  // The two spaces in "echo a  b" show that the command travels as one argument, not split into
  // words: a split would give a count of 4 instead of 2. The last case asks for "/C" through both
  // the flag and is_cmd and still gets "-c", because its path has no "cmd".
  const Case cases[] = {
      {(folder.path() / "args").string(), "", "0:"},
      {(folder.path() / "args").string(), "echo a  b", "2:[-c][echo a  b]"},
      {(folder.path() / "cmdtools" / "args").string(), "echo a", "2:[/C][echo a]"},
      {(folder.path() / "cmdtools" / "args").string(), "", "0:"},
      {(folder.path() / "args").string(), "x", "2:[-c][x]", true},
  };
  std::uint32_t channel = 0;
  for (const Case& c : cases) {
    PtyHarness harness;
    // The harness's own manager is fixed to /bin/bash, so each case builds another one. Declared
    // after the harness, it is destroyed before the update state it was given.
    PtyManager manager(harness.update_state, [&] {
      return ShellProgram{c.program, c.is_cmd ? "/C" : "-c", c.is_cmd};
    });
    ++channel;
    ASSERT_TRUE(manager.create_session("args", c.command, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, harness.open_channel(channel)));
    EXPECT_EQ(harness.read_until_exit(channel).output, c.arguments)
        << c.program << " " << c.command;
  }
}

// Sizes are passed as columns, then rows, but stty prints rows first: 100 and 30 come back as "30
// 100".
TEST(PtyManager, TerminalHasTheCreatedThenTheResizedSize) {
  PtyHarness harness;
  // Given size.
  ASSERT_TRUE(harness.create("sized", "stty size", 1, 100, 30));
  auto sized = harness.read_until_exit(1);
  EXPECT_NE(sized.output.find("30 100"), std::string::npos) << sized.output;

  // Default size, then a resize seen by an interactive shell.
  ASSERT_TRUE(harness.create("shell", "", 2));
  ASSERT_TRUE(harness.write("shell", "stty size\n"));
  // The first answer must arrive before the resize, or the first stty could already see the new
  // size. The wait also returns when the session exits or time runs out, so the text is checked
  // again afterwards.
  auto before = harness.read_until_output(2, "24 80");
  EXPECT_NE(before.output.find("24 80"), std::string::npos) << before.output;
  ASSERT_TRUE(harness.manager->resize("shell", 132, 50));
  // The exit ends the interactive shell and so the wait below, and its code 4 shows that the shell
  // itself carried out this line.
  ASSERT_TRUE(harness.write("shell", "stty size; exit 4\n"));
  auto after = harness.read_until_exit(2);
  EXPECT_NE(after.output.find("50 132"), std::string::npos) << after.output;
  ASSERT_TRUE(after.exit);
  EXPECT_EQ(after.exit_code(), 4);
}

TEST(PtyManager, InteractiveShellEchoesInput) {
  PtyHarness harness;
  ASSERT_TRUE(harness.create("echo", "", 1));
  // The typed text holds the unevaluated sum, so "marker-42" cannot come from the echo: it appears
  // only once the shell has computed 6*7.
  ASSERT_TRUE(harness.write("echo", "echo marker-$((6*7))\n"));
  auto messages = harness.read_until_output(1, "marker-42");
  // The terminal echoes what was typed, and the shell runs it.
  EXPECT_NE(messages.output.find("echo marker-$((6*7))"), std::string::npos) << messages.output;
  EXPECT_NE(messages.output.find("marker-42"), std::string::npos) << messages.output;
  // An interactive shell waits for more input and would not end by itself.
  ASSERT_TRUE(harness.manager->kill("echo"));
  EXPECT_TRUE(harness.read_until_exit(1).exit);
}

// A program in raw mode that never reads fills the terminal's input; the
// write waiting for room ends with the session instead of holding a thread
// of the blocking pool for ever.
TEST(PtyManager, InputWaitingForAProgramThatDoesNotReadEndsWithTheSession) {
  PtyHarness harness;
  ASSERT_TRUE(harness.create("raw", "stty raw -echo; printf ready; sleep 60", 1));
  // "ready" is printed after stty has switched to raw mode. Input sent earlier would meet a
  // terminal still in line mode, which does not treat a full buffer the same way.
  ASSERT_NE(harness.read_until_output(1, "ready").output.find("ready"), std::string::npos);
  // The harness's write blocks its caller until the input is taken, so it needs its own thread
  // while this one kills the session. The 1 << 20 bytes (1,048,576) are far more than a terminal's
  // input buffer holds.
  auto pending = std::async(std::launch::async,
                            [&] { return harness.write("raw", std::string(1 << 20, 'x')); });
  // Still unfinished after 300 ms, the write is waiting for room, so the kill below meets a
  // blocked write and not one that has already completed.
  EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
  ASSERT_TRUE(harness.manager->kill("raw"));
  const Status written = pending.get();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to write to PTY: the terminal session has ended");
  EXPECT_TRUE(harness.read_until_exit(1).exit);
}

TEST(PtyManager, OutputWrittenJustBeforeExitArrivesBeforeTheExitMessage) {
  PtyHarness harness;
  // 200,000 bytes written in the program's last moment, then a marker.
  ASSERT_TRUE(
      harness.create("last", "head -c 200000 /dev/zero | tr '\\0' x; printf END; exit 7", 1));
  auto messages = harness.read_until_exit(1);
  ASSERT_TRUE(messages.exit);
  EXPECT_EQ(messages.exit_code(), 7);
  // Comparing all 200,003 characters catches lost, repeated and reordered output alike. The
  // program prints no newline, which the terminal could turn into a carriage return and a newline.
  EXPECT_EQ(messages.output, std::string(200000, 'x') + "END");
  // The first read stops as soon as it sees the exit message. The pause gives late output time to
  // arrive, so that the second read can count it.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(harness.messages(1).messages_after_exit, 0u);
}

TEST(PtyManager, KilledSessionSendsItsExitMessageAndItsGroupEnds) {
  PtyHarness harness;
  // One sleep runs in the background and one in the foreground, so the check on the group covers
  // more than the shell's own process.
  auto created = harness.create("k", "sleep 60 & sleep 60", 1);
  ASSERT_TRUE(created);
  // Gives the shell time to start its children before the kill.
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(harness.manager->kill("k"));
  auto messages = harness.read_until_exit(1);
  ASSERT_TRUE(messages.exit);
  // Follows the shell convention for death by signal: 128 + 9 = 137.
  EXPECT_EQ(messages.exit_code(), 128 + SIGKILL);
  EXPECT_TRUE(wait_until_group_gone(pid_of(*created)));
  EXPECT_EQ(harness.manager->live_sessions(), 0u);
}

TEST(PtyManager, ClosingThePageChannelEndsTheSession) {
  PtyHarness harness;
  // yes never stops by itself, so the end of its group must come from closing the channel.
  auto created = harness.create("closed", "yes", 1);
  ASSERT_TRUE(created);
  harness.read_until(1, [](const SessionMessages& m) { return m.output.size() > 1000; });
  harness.queue->close_channel(harness.queue->document(), 1);
  EXPECT_TRUE(wait_until_group_gone(pid_of(*created)));
  // The manager's count is polled separately, for up to 500 × 10 ms = 5 s, because it need not
  // drop at the moment the processes disappear.
  for (int i = 0; i < 500 && harness.manager->live_sessions() > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(harness.manager->live_sessions(), 0u);
}

TEST(PtyManager, SessionIdsAreUniqueWhileAliveAndUnknownIdsAreReported) {
  PtyHarness harness;
  ASSERT_TRUE(harness.create("same", "sleep 60", 1));
  auto twice = harness.create("same", "true", 2);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "Session 'same' already exists");

  ASSERT_TRUE(harness.manager->kill("same"));
  ASSERT_TRUE(harness.read_until_exit(1).exit);
  // The id can be used again once its exit message has arrived. The channel has to be a new one:
  // channel 1 already holds an exit message, and read_until_exit would return that at once.
  auto again = harness.create("same", "exit 2", 3);
  ASSERT_TRUE(again) << again.error();
  auto messages = harness.read_until_exit(3);
  ASSERT_TRUE(messages.exit);
  EXPECT_EQ(messages.exit_code(), 2);

  // Killing an unknown id succeeds, unlike resizing it or writing to it, so a caller may kill a
  // session that has already ended.
  EXPECT_TRUE(harness.manager->kill("nobody"));
  auto resized = harness.manager->resize("nobody", 80, 24);
  ASSERT_FALSE(resized);
  EXPECT_EQ(resized.error(), "Session 'nobody' not found");
  auto written = harness.write("nobody", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Session 'nobody' not found");
}

TEST(PtyManager, FailuresToStartAreReportedAndLeaveNothingBehind) {
  PtyHarness harness;
  auto missing_folder =
      harness.manager->create_session("cwd", "true", std::nullopt, std::nullopt, "/no/such/folder",
                                      std::nullopt, harness.open_channel(1));
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), "Failed to spawn command: No such file or directory");

  // This manager shares the harness's update state, so the check for active operations at the end
  // covers its failed start too.
  PtyManager no_shell(harness.update_state, [] { return ShellProgram{"/no/such/shell", "-c"}; });
  auto missing_shell = no_shell.create_session("sh", "", std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, harness.open_channel(2));
  ASSERT_FALSE(missing_shell);
  EXPECT_EQ(missing_shell.error(), "Failed to spawn command: No such file or directory");
  // A name the environment cannot hold is refused rather than changed.
  for (const char* name : {"A=B", ""}) {
    // Environment entries have the form NAME=value, so the name "A=B" with the value "x" would be
    // read back as A holding "B=x".
    auto bad_env = harness.manager->create_session(
        "env", "true", std::nullopt, std::nullopt, std::nullopt,
        std::map<std::string, std::string>{{name, "x"}}, harness.open_channel(3));
    ASSERT_FALSE(bad_env);
    EXPECT_TRUE(bad_env.error().starts_with("Failed to spawn command: Invalid argument"))
        << bad_env.error();
  }
  // An operation still counted after a failed start would block update installation with no
  // session to end.
  EXPECT_EQ(harness.update_state.active_operations(), 0u);
  EXPECT_EQ(harness.manager->live_sessions(), 0u);
}

TEST(PtyManager, EnvironmentStartsFromTheApplicationsWithAColourTerminal) {
  PtyHarness harness;
  ::setenv("QUILLON_PTY_INHERITED", "inherited", 1);
  // The three fields show three sources in one line: the default TERM, a variable inherited from
  // this process and one given to the session.
  ASSERT_TRUE(harness.create(
      "env", "printf '%s|%s|%s' \"$TERM\" \"$QUILLON_PTY_INHERITED\" \"$EXTRA\"", 1, std::nullopt,
      std::nullopt, std::map<std::string, std::string>{{"EXTRA", "given"}}));
  EXPECT_EQ(harness.read_until_exit(1).output, "xterm-256color|inherited|given");
  // A TERM given by the caller wins over the default.
  ASSERT_TRUE(harness.create("term", "printf %s \"$TERM\"", 2, std::nullopt, std::nullopt,
                             std::map<std::string, std::string>{{"TERM", "dumb"}}));
  EXPECT_EQ(harness.read_until_exit(2).output, "dumb");
  ::unsetenv("QUILLON_PTY_INHERITED");
}

TEST(PtyManager, ProgramStartsWithDefaultSignalsAndNoExtraDescriptors) {
  PtyHarness harness;
  // Ignored and blocked signals of the application do not reach the program.
  struct sigaction ignore {};
  // An ignored signal stays ignored across exec, whereas a handler is reset, so the program would
  // inherit this unless the start restores the defaults.
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ::sigaction(SIGUSR1, &ignore, &previous);
  // grep reads its own status, which shows what a child of the shell inherits. The masks are
  // hexadecimal with one bit per signal: an inherited SIGUSR1, number 10 on x86 Linux, would show
  // as 200 at the end.
  ASSERT_TRUE(harness.create(
      "clean", "grep -E '^(SigIgn|SigBlk)' /proc/self/status; ls /proc/self/fd | tr '\\n' ' '", 1));
  auto output = harness.read_until_exit(1).output;
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_NE(output.find("SigIgn:\t0000000000000000"), std::string::npos) << output;
  EXPECT_NE(output.find("SigBlk:\t0000000000000000"), std::string::npos) << output;
  // ls sees 0-2 and the folder it reads (3).
  EXPECT_NE(output.find("0 1 2 3 "), std::string::npos) << output;
  EXPECT_EQ(output.find("0 1 2 3 4"), std::string::npos) << output;
}

TEST(PtyManager, LeftoverBackgroundProcessDoesNotKeepTheSessionOpen) {
  PtyHarness harness;
  // The background process ignores the hangup, and exec keeps that setting, so it goes on holding
  // the terminal after the shell has left. The 0.2 s sleep gives it time to set the trap. It
  // outlives the session, so the test kills the group itself at the end.
  auto created = harness.create(
      "bg", "bash -c 'trap \"\" HUP; exec sleep 60' & sleep 0.2; printf started; exit 0", 1);
  ASSERT_TRUE(created);
  const auto start = std::chrono::steady_clock::now();
  auto messages = harness.read_until_exit(1);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(messages.exit);
  EXPECT_EQ(messages.exit_code(), 0);
  EXPECT_EQ(messages.output, "started");
  // The drain gives up about 2 seconds after the shell ended.
  EXPECT_LT(took, 10s);
  ::kill(-static_cast<pid_t>(pid_of(*created)), SIGKILL);
}

TEST(PtyManager, StopAllEndsLiveSessionsWithinAboutTwoSeconds) {
  PtyHarness harness;
  // Capturing starts before the sessions do, so the final check covers their whole life: an
  // orderly stop logs nothing here.
  LogCapture log(log::kPty);
  std::vector<std::uint32_t> groups;
  for (std::uint32_t i = 1; i <= 3; ++i) {
    auto created = harness.create("stop-" + std::to_string(i), "sleep 60", i);
    ASSERT_TRUE(created);
    groups.push_back(pid_of(*created));
  }
  EXPECT_EQ(harness.update_state.active_operations(), 3u);
  const auto start = std::chrono::steady_clock::now();
  harness.manager->stop_all();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 5s);
  // Both counts must be zero as soon as stop_all returns, so they are read without polling, unlike
  // the process groups below.
  EXPECT_EQ(harness.manager->live_sessions(), 0u);
  EXPECT_EQ(harness.update_state.active_operations(), 0u);
  for (std::uint32_t group : groups)
    EXPECT_TRUE(wait_until_group_gone(group));
  for (std::uint32_t i = 1; i <= 3; ++i)
    EXPECT_TRUE(harness.read_until_exit(i).exit);
  EXPECT_TRUE(log.lines().empty());
}

TEST(PtyManager, StopAllWithoutSessionsReturnsAtOnce) {
  PtyHarness harness;
  const auto start = std::chrono::steady_clock::now();
  harness.manager->stop_all();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(PtyManager, LiveSessionsBlockUpdateInstallation) {
  PtyHarness harness;
  ASSERT_TRUE(harness.create("gate", "sleep 60", 1));
  auto blocked = harness.update_state.try_begin_install();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), kActiveWorkBlocksUpdate);
  ASSERT_TRUE(harness.manager->kill("gate"));
  // Once the exit message is out, the session must no longer count as active work, since the
  // installation is tried straight away.
  ASSERT_TRUE(harness.read_until_exit(1).exit);
  // Success leaves the installation in progress until end_install_attempt, which is why the next
  // session is refused.
  EXPECT_TRUE(harness.update_state.try_begin_install());
  // And an installation in progress refuses new sessions.
  auto refused = harness.create("late", "true", 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kInstallingUpdate);
  harness.update_state.end_install_attempt();
}

// The first two fields of statm are the total and the resident size, both in pages. If the file
// cannot be read, the result is 0.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(PtyManager, PageThatStopsReadingKeepsMemoryFlat) {
  PtyHarness harness;
  auto created = harness.create("flood", "yes", 1);
  ASSERT_TRUE(created);
  // Nothing is taken from the queue: the reader must pause at the window.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(harness.queue->is_over_window(harness.queue->document(), 1));
  // The first second lets the buffers fill, so only growth after that point is measured.
  const std::size_t early = resident_bytes();
  std::this_thread::sleep_for(3s);
  const std::size_t late = resident_bytes();
  // Allows 8 × 1,048,576 bytes of noise. Adding to the early value avoids the unsigned wrap that
  // late - early would give if memory had shrunk.
  EXPECT_LT(late, early + (8u << 20)) << early << " -> " << late;
  ASSERT_TRUE(harness.manager->kill("flood"));
  auto messages = harness.read_until_exit(1);
  ASSERT_TRUE(messages.exit);
  EXPECT_EQ(messages.messages_after_exit, 0u);
}

}  // namespace
}  // namespace quillon::testing
