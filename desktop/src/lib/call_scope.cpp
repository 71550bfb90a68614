/*
 * Decides from a URL's scheme, host and port whether its page may call commands; text that does
 * not parse or has no authority is refused.
 */
#include "lib/call_scope.hpp"

#include <string>

#include <boost/url/parse.hpp>

#include "config/deployment.hpp"
#include "core/ascii.hpp"

namespace quillon {

bool is_in_call_scope(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority())
    return false;
  const std::string scheme = ascii_lower(parsed->scheme());
  const std::string host = ascii_lower(parsed->encoded_host());
  if (scheme == "app")
    return host == "localhost";
  if (scheme == "http")
    return host == "localhost";
  if (scheme != "https")
    return false;
  // The default port may be written out; any other port is another origin.
  std::string authority = host;
  // Port 8443 stays in the authority and so fails the comparison, as does a colon with no port
  // after it.
  if (parsed->has_port() && parsed->port() != "443") {
    authority += ':';
    authority += parsed->port();
  }
  return authority == config::kProductionHost;
}

}  // namespace quillon
