/*
 * Builds the list of allowed host names, from the environment variable if it is usable and from
 * two defaults otherwise.
 */
#include "authorization/allowed_hosts.hpp"

#include <cstdlib>

#include "authorization/production_host.hpp"
#include "authorization/unicode_text.hpp"

namespace quillon::authorization {

std::vector<std::string> allowed_host_list(const char* variable_value) {
  if (variable_value == nullptr || !is_valid_utf8(variable_value)) {
    return {std::string(production_host().name), "localhost"};
  }
  std::vector<std::string> hosts;
  std::string_view rest(variable_value);
  // Runs once more than there are commas: "a, b," gives "a", "b" and "". An empty value gives one
  // empty entry, not the defaults.
  while (true) {
    const std::size_t comma = rest.find(',');
    hosts.emplace_back(trim_unicode_white_space(rest.substr(0, comma)));
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  return hosts;
}

std::vector<std::string> allowed_host_list() {
  return allowed_host_list(std::getenv(kAllowedHostsVariable));
}

}  // namespace quillon::authorization
