#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillon::authorization {

// Name of the environment variable that replaces the allowed host list.
inline constexpr const char* kAllowedHostsVariable = "VERDANE_ALLOWED_HOSTS";

// The allowed host list for a value of VERDANE_ALLOWED_HOSTS. A value that is
// present and valid UTF-8 is split at every comma and each piece trimmed of
// Unicode white space; empty pieces stay in the list (they never match a
// host). Without a usable value (null, or not valid UTF-8) the list is the
// production host name and "localhost". The variable replaces the defaults,
// it never adds to them.
std::vector<std::string> allowed_host_list(const char* variable_value);

// The allowed host list from the environment, read anew at every call so a
// changed variable takes effect at the next check.
std::vector<std::string> allowed_host_list();

}  // namespace quillon::authorization
