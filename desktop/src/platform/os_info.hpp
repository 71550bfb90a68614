#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon::platform {

// What the page is told about the machine, in the words it expects.
struct OsFacts {
  std::string platform;  // "linux" here, "windows" there
  std::string arch;      // "x64", "arm64", or the kernel's own machine name
  std::string release;   // major.minor.patch of the kernel, or "Unknown"
  // The host name's bytes as the system reports them, which need not be
  // UTF-8; nothing when the name cannot be read.
  std::optional<std::string> hostname;
};

// The family of the operating system: "unix" here, "windows" there.
std::string_view os_family();

// What the names of programs end in: "" here, "exe" there (without a dot).
std::string_view executable_extension();

// The operating-system facts of this machine. Never fails: a fact that cannot
// be determined gets its stated fallback.
OsFacts operating_system_facts();

// The kernel release as major.minor.patch from the text uname reports
// ("6.1.0-18-amd64" gives "6.1.0"; a missing patch level counts as 0), or
// "Unknown" when the text does not start with a version.
std::string release_from_kernel_text(std::string_view kernel_release);

// The architecture name for the machine text uname reports ("x86_64" gives
// "x64", "aarch64" gives "arm64"); any other machine keeps its own name.
std::string arch_from_machine(std::string_view machine);

}  // namespace quillon::platform
