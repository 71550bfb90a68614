#include "app/call_scope.hpp"

#include <string>

#include "config/deployment.hpp"
#include "core/url_authority.hpp"

namespace quillon {

bool is_in_call_scope(std::string_view url) {
  const auto parsed = parse_url_authority(url);
  if (!parsed || parsed->host.empty())
    return false;
  if (parsed->scheme == "app" || parsed->scheme == "http")
    return parsed->host == "localhost";
  if (parsed->scheme != "https")
    return false;
  // The default port may be written out; any other port is another origin.
  std::string authority = parsed->host;
  if (parsed->port && *parsed->port != 443) {
    authority += ':';
    authority += std::to_string(*parsed->port);
  }
  return authority == config::kProductionHost;
}

}  // namespace quillon
