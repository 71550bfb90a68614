#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.hpp"
#include "platform/linux/system_call.hpp"
#include "platform/owned_fd.hpp"
#include "platform/url_scheme.hpp"

extern char** environ;

namespace quillon::platform {
namespace {

// The per-user data folder, $XDG_DATA_HOME or ~/.local/share.
Result<std::filesystem::path> data_home() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
    return std::filesystem::path(data);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    return std::filesystem::path(home) / ".local" / "share";
  return fail("no home folder");
}

// One argument of an Exec line. A path without reserved characters is
// written as it is (simple openers split the line on spaces and know no
// quotes); any other is quoted, with the characters that are special inside
// quotes escaped, then escaped again as a desktop-entry string value (where
// a backslash is itself written twice). "%" is written "%%" either way, so
// that it is not a field code.
Result<std::string> exec_argument(std::string_view text) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  if (text.find_first_of(kReserved) == std::string_view::npos) {
    std::string plain;
    for (const char c : text) {
      if (c == '\0')
        return fail("the program path cannot be written in a desktop entry");
      if (c == '%')
        plain += '%';
      plain += c;
    }
    return plain;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == '\0')
      return fail("the program path cannot be written in a desktop entry");
    // A backslash is escaped for the quotes and then both are doubled for
    // the string value: four in all; the other specials get one escaping
    // backslash, doubled.
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$')
      quoted += "\\\\";
    if (c == '%')
      quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// A text value of a desktop entry: no line breaks, backslashes doubled.
std::string entry_value(std::string_view text) {
  std::string value;
  for (const char c : text) {
    if (c == '\n' || c == '\r')
      value += ' ';
    else if (c == '\\')
      value += "\\\\";
    else
      value += c;
  }
  return value;
}

// Runs a helper program with its output discarded, waiting at most `limit`
// for it to end; one that overruns is killed. The error names the helper.
Status run_helper(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
  const std::string& name = arguments.front();
  std::vector<char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    return fail(name + ": " + os_error_text(spawned));

  // The pidfd turns "wait at most" into one poll; without it (very old
  // kernels) the wait is for the exit alone.
  OwnedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U)));
  if (pidfd) {
    pollfd wait{.fd = pidfd.get(), .events = POLLIN, .revents = 0};
    const int ready =
        retry_on_interrupt([&] { return ::poll(&wait, 1, static_cast<int>(limit.count())); });
    if (ready == 0) {
      ::kill(pid, SIGKILL);
      retry_on_interrupt([&] { return ::waitpid(pid, nullptr, 0); });
      return fail(name + ": did not finish in time");
    }
  }
  int status = 0;
  if (retry_on_interrupt([&] { return ::waitpid(pid, &status, 0); }) < 0)
    return fail(name + ": " + os_error_text(errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail(name + ": failed");
  return {};
}

}  // namespace

Result<std::filesystem::path> running_program_path() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return fail(error.message());
  return program;
}

Status register_url_scheme(const UrlSchemeHandler& handler) {
  auto data = data_home();
  if (!data)
    return fail(data.error());
  const std::filesystem::path folder = *data / "applications";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return fail(folder.string() + ": " + error.message());

  auto exec = exec_argument(handler.program.string());
  if (!exec)
    return fail(exec.error());
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=" +
      entry_value(handler.application_name) +
      "\n"
      "Exec=" +
      *exec +
      " %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType=x-scheme-handler/" +
      handler.scheme + ";\n";
  const std::string file_name = handler.handler_id + ".desktop";
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size());
  // Written under a temporary name and renamed into place: after a crash
  // the entry is the old one or the new one, never a part.
  if (auto written = write_file_atomically(folder / file_name, bytes,
                                           {.prefix = ".url-handler-", .suffix = ".tmp"});
      !written)
    return fail((folder / file_name).string() + ": " + written.error().message());

  if (auto indexed = run_helper({"update-desktop-database", folder.string()}, handler.helper_limit);
      !indexed)
    return indexed;
  return run_helper({"xdg-mime", "default", file_name, "x-scheme-handler/" + handler.scheme},
                    handler.helper_limit);
}

}  // namespace quillon::platform
