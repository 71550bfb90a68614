#pragma once

#include <string_view>
#include <vector>

#include "bridge/command.hpp"

namespace quillon {

// The shell's facilities that the page may use, each granted operation a
// call of its own named "plugin:<facility>|<operation>". They are checked like
// every command: window `main`, an allowed origin, the top frame only.
std::vector<CommandEntry> shell_facility_calls();

// Whether `name` is one of the shell's facility calls granted to the page.
bool is_shell_facility(std::string_view name);

// Whether the page may have the desktop open this URL: an http or https URL
// with a host, or a mailto URL, at most 8 KiB, without spaces or control
// characters. Nothing the page passes is ever run: the desktop's handler for
// the scheme opens it.
bool is_openable_url(std::string_view url);

}  // namespace quillon
