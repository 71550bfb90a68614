#include "platform/linux/process_job/process_table.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <system_error>

#include "platform/file.hpp"
#include "platform/linux/system_call.hpp"
#include "platform/owned_fd.hpp"

namespace quillon::platform::fallback {
namespace {

template <typename Number>
bool parse_number(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// A stat line is a few hundred bytes; the command name in it is short.
constexpr std::size_t kLongestStatLine = 4096;

// The file's text; nothing when the file is gone (its process ended), an
// error when it could not be read for another reason (no descriptor free).
OsResult<std::optional<std::string>> read_proc_file(const std::string& path) {
  auto text = read_small_file(path, kLongestStatLine);
  if (text)
    return std::optional<std::string>(std::move(*text));
  if (text.error() == std::errc::no_such_file_or_directory ||
      text.error() == std::errc::no_such_process)
    return std::optional<std::string>();
  return std::unexpected(text.error());
}

// One process: nothing when it has gone, an error when it could not be read.
OsResult<std::optional<ProcessRecord>> read_process_checked(int pid) {
  auto stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) {
    return std::unexpected(stat.error());
  }
  if (!*stat) {
    return std::optional<ProcessRecord>();
  }
  return parse_process_stat(**stat);
}

}  // namespace

std::optional<ProcessRecord> parse_process_stat(std::string_view stat) {
  // "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt
  // cmajflt utime stime cutime cstime priority nice threads itrealvalue
  // starttime ...": the fields after the last ')' are plain numbers.
  const std::size_t open = stat.find(" (");
  const std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  ProcessRecord record;
  if (!parse_number(stat.substr(0, open), record.pid)) {
    return std::nullopt;
  }
  std::vector<std::string_view> fields;  // fields[0] is the state (field 3)
  std::size_t start = close + 1;
  while (start < stat.size() && fields.size() < 20) {
    while (start < stat.size() && (stat[start] == ' ' || stat[start] == '\n')) {
      ++start;
    }
    std::size_t end = start;
    while (end < stat.size() && stat[end] != ' ' && stat[end] != '\n') {
      ++end;
    }
    if (end > start) {
      fields.push_back(stat.substr(start, end - start));
    }
    start = end;
  }
  if (fields.size() < 20 || fields[0].size() != 1) {
    return std::nullopt;
  }
  const char state = fields[0][0];
  record.live = state != 'Z' && state != 'X' && state != 'x';
  if (!parse_number(fields[1], record.parent_pid) ||
      !parse_number(fields[2], record.process_group) ||
      !parse_number(fields[19], record.start_time)) {
    return std::nullopt;
  }
  return record;
}

std::optional<ProcessRecord> read_process(int pid) {
  auto record = read_process_checked(pid);
  return record ? *record : std::nullopt;
}

OsResult<std::vector<ProcessRecord>> list_processes() {
  std::vector<ProcessRecord> processes;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return last_os_error();
  }
  // readdir reports an error only through errno, with a null entry.
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(proc);
    if (entry == nullptr) {
      const int error = errno;
      ::closedir(proc);
      if (error != 0) {
        return std::unexpected(os_error(error));
      }
      return processes;
    }
    int pid = 0;
    if (!parse_number(std::string_view(entry->d_name), pid)) {
      continue;
    }
    auto record = read_process_checked(pid);
    if (!record) {
      ::closedir(proc);
      return std::unexpected(record.error());
    }
    if (*record) {
      processes.push_back(**record);
    }
  }
}

OsStatus kill_process(const ProcessRecord& process) {
  // The handle pins the process that has the pid now. If that process still
  // started when the record says, it is the recorded one: a pid is only
  // reused after its process is gone, and a gone process does not return.
  const long handle = ::syscall(SYS_pidfd_open, process.pid, 0U);
  if (handle < 0) {
    return errno == ESRCH ? OsStatus{} : last_os_error();
  }
  OwnedFd pidfd(static_cast<int>(handle));
  const auto now = read_process(process.pid);
  if (!now || now->start_time != process.start_time) {
    return {};
  }
  if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0U) != 0 && errno != ESRCH) {
    return last_os_error();
  }
  return {};
}

OsStatus halt_process_group(int process_group) {
  if (process_group <= 1) {
    return std::unexpected(os_error(EINVAL));
  }
  if (::kill(-process_group, SIGSTOP) != 0 && errno != ESRCH) {
    return last_os_error();
  }
  return {};
}

}  // namespace quillon::platform::fallback
