#pragma once

#include <string_view>
#include <vector>

#include "bridge/command.hpp"

namespace quillon {

// Whether the page may have the desktop open this URL: an http or https URL
// with a host, or a mailto URL, at most 8 KiB, without spaces or control
// characters. Nothing the page passes is ever run: the desktop's handler for
// the scheme opens it.
bool is_openable_url(std::string_view url);

// The shell's facilities as calls of the page: the opener's "open URL".
std::vector<CommandEntry> shell_facility_calls();

}  // namespace quillon
