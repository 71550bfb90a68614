/*
 * Tracks the processes a test starts by a unique marker text, and reads their output under a time
 * limit. Children inherit the marker with their environment, so a search of /proc still finds them
 * after they leave their parent or session. Killing repeats that search until it comes back empty.
 */
#include "test_processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/uuid.hpp"
#include "platform/linux/process_job/process_table.hpp"

namespace quillon::testing {
namespace {

// A process may end before its file is read; the text is then empty and no marker is found.
std::string read_proc_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool carries_marker(int pid, const std::string& marker) {
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string environment = read_proc_file(base + "/environ");
  if (environment.find(std::string(kMarkerVariable) + "=" + marker) != std::string::npos) {
    return true;
  }
  return read_proc_file(base + "/cmdline").find(marker) != std::string::npos;
}

}  // namespace

std::string new_marker() {
  return "quillon-test-" + Uuid::new_v4().simple();
}

std::vector<int> marked_processes(const std::string& marker) {
  std::vector<int> pids;
  const std::vector<platform::fallback::ProcessRecord> processes =
      platform::fallback::list_processes().value();
  for (const auto& process : processes) {
    // Leaving out the test program itself keeps kill_marked_processes from killing its caller.
    if (process.live && process.pid != ::getpid() && carries_marker(process.pid, marker)) {
      pids.push_back(process.pid);
    }
  }
  return pids;
}

void kill_marked_processes(const std::string& marker) {
  eventually(
      [&] {
        // A process can fork between the listing and its kill, so a round that found something is
        // followed by another look, for up to ten seconds.
        const std::vector<int> pids = marked_processes(marker);
        for (int pid : pids) {
          ::kill(pid, SIGKILL);
        }
        return pids.empty();
      },
      std::chrono::seconds(10));
}

std::string read_until(const process_job::OwnedFd& fd, const std::string& expected,
                       std::chrono::milliseconds limit) {
  std::string text;
  const auto give_up = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  // An empty expected text would be found at position 0 at once, so it is tested first and means
  // "read to the end".
  while (expected.empty() || text.find(expected) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    pollfd wait{fd.get(), POLLIN, 0};
    // A timeout or an interrupted poll goes back to the loop's clock check, which decides whether
    // to give up.
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // May be incomplete after the limit, or run past the expected text, since reads take whole
  // chunks.
  return text;
}

std::string read_until_end(const process_job::OwnedFd& fd, std::chrono::milliseconds limit) {
  return read_until(fd, "", limit);
}

}  // namespace quillon::testing
