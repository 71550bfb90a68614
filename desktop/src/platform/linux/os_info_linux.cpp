#include <sys/utsname.h>
#include <unistd.h>
#include <climits>
#include <cstddef>

#include "platform/os_info.hpp"

namespace quillon::platform {
namespace {

constexpr std::string_view kUnknownRelease = "Unknown";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Takes the decimal number at the start of `text`, removing it; nothing when
// `text` does not start with a digit.
std::optional<std::string_view> take_number(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && is_digit(text[length]))
    ++length;
  if (length == 0)
    return std::nullopt;
  std::string_view number = text.substr(0, length);
  text.remove_prefix(length);
  return number;
}

bool take_dot(std::string_view& text) {
  if (text.empty() || text.front() != '.')
    return false;
  text.remove_prefix(1);
  return true;
}

// The architecture this program was built for, used only if uname fails.
constexpr std::string_view build_arch() {
#if defined(__x86_64__)
  return "x64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

std::optional<std::string> read_hostname() {
  // POSIX allows a truncated name without a terminator, so the buffer keeps
  // one byte that gethostname never writes.
  char buffer[HOST_NAME_MAX + 2] = {};
  if (::gethostname(buffer, HOST_NAME_MAX + 1) != 0)
    return std::nullopt;
  return std::string(buffer);
}

}  // namespace

std::string_view os_family() {
  return "unix";
}

std::string_view executable_extension() {
  return "";
}

std::string release_from_kernel_text(std::string_view kernel_release) {
  std::string_view rest = kernel_release;
  auto major = take_number(rest);
  if (!major || !take_dot(rest))
    return std::string(kUnknownRelease);
  auto minor = take_number(rest);
  if (!minor)
    return std::string(kUnknownRelease);
  std::string_view patch = "0";
  if (std::string_view after_minor = rest; take_dot(after_minor)) {
    if (auto number = take_number(after_minor))
      patch = *number;
  }
  std::string release(*major);
  release += '.';
  release += *minor;
  release += '.';
  release += patch;
  return release;
}

std::string arch_from_machine(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64")
    return "x64";
  if (machine == "aarch64" || machine == "arm64")
    return "arm64";
  return std::string(machine);
}

OsFacts operating_system_facts() {
  OsFacts facts{.platform = "linux",
                .arch = std::string(build_arch()),
                .release = std::string(kUnknownRelease),
                .hostname = read_hostname()};
  struct utsname names {};
  if (::uname(&names) == 0) {
    facts.arch = arch_from_machine(names.machine);
    facts.release = release_from_kernel_text(names.release);
  }
  return facts;
}

}  // namespace quillon::platform
