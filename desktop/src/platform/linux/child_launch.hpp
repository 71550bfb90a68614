#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <signal.h>

// Starting a program in a new process, shared by streamed commands and
// terminal sessions: what the parent prepares before the copy, the steps the
// copy takes before execve, and how the parent learns whether execve ran.
//
// The copy is a copy of a process with many threads, so everything it runs
// uses raw system calls only: no allocation, no locks, no library function a
// sanitizer might intercept. It reports its first failure as an errno value
// on an error pipe whose write end closes by itself when execve succeeds.
namespace quillon::platform::child_launch {

// The program, its arguments, its environment and its folder reach the
// kernel as C strings, which end at the first NUL: a text holding one would
// silently run something other than what was asked.
bool holds_nul(std::string_view text);

// The paths the copy tries to execute, in order: the program itself when it
// names a path, otherwise the program in each folder of the environment's
// PATH (an empty entry is the working folder; "/bin:/usr/bin" without a
// PATH), as a shell would look it up. Nothing for an empty program.
std::vector<std::string> program_candidates(const std::string& program,
                                            const std::vector<std::string>& environment);

// The texts as a null-terminated array of C strings; they must outlive it.
std::vector<char*> pointer_array(const std::vector<std::string>& texts);

// Blocks every signal in the calling thread while it exists. A signal that
// arrived in the copy before it reset its actions would run one of the
// application's handlers there.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked();
  ~AllSignalsBlocked();
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// clone3 without CLONE_VM: the copy gets its own address space, like fork,
// and returns 0 on its own copy of this stack. With a cgroup descriptor
// (not -1) the copy starts inside that group. The parent gets the copy's
// pid, and its pidfd in `pidfd`; -1 with errno on failure.
long clone_child(int cgroup_fd, int* pidfd);

// Steps of the copy, raw system calls only.
//
// Every signal back at its default action: handlers do not survive execve,
// but ignored signals would.
void reset_signal_actions();
// Sends `error` on the error pipe and ends the copy.
[[noreturn]] void fail(int error_write, int error);
// The last steps, once 0-2 are in place: no descriptor of the application
// beyond 0-2 survives execve, even one a library opened without
// close-on-exec (kernels without close_range leave that to the descriptors'
// own flags); the working folder (when not null); an empty signal mask; then
// the first candidate that runs. A candidate that does not exist is skipped,
// one that exists but may not be executed is remembered (EACCES), any other
// failure ends the search. Reports the failure when none ran.
[[noreturn]] void enter_program(const char* working_directory, char* const* candidates,
                                char* const* argv, char* const* envp, int error_write);

// Parent side: waits for the copy's report on the error pipe's read end
// (after closing its own write end). 0 when execve succeeded; otherwise the
// copy's errno, or EIO when the report could not be read whole.
int read_start_report(int error_read);

}  // namespace quillon::platform::child_launch
