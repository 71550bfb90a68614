/*
 * Accepts a page's origin by matching its parsed host against the configured list and then
 * checking its scheme.
 */
#include "authorization/desktop_origin.hpp"

#include <algorithm>

#include "authorization/absolute_url.hpp"
#include "authorization/allowed_hosts.hpp"

namespace quillon::authorization {

bool is_allowed_desktop_origin(std::string_view origin_text) {
  const auto url = parse_absolute_url(origin_text);
  if (!url || url->host.empty()) {
    return false;
  }
  const auto hosts = allowed_host_list();
  if (std::find(hosts.begin(), hosts.end(), url->host) == hosts.end()) {
    return false;
  }
  // Even localhost gets here only if the list names it.
  return url->scheme == "https" || (url->scheme == "http" && url->host == "localhost");
}

}  // namespace quillon::authorization
