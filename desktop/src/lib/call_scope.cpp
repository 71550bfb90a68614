#include "lib/call_scope.hpp"

#include <string>

#include <boost/url/parse.hpp>

#include "config/deployment.hpp"

namespace quillon {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

bool is_in_call_scope(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority())
    return false;
  const std::string scheme = lower_ascii(parsed->scheme());
  const std::string host = lower_ascii(parsed->encoded_host());
  if (scheme == "app")
    return host == "localhost";
  if (scheme == "http")
    return host == "localhost";
  if (scheme != "https")
    return false;
  // The default port may be written out; any other port is another origin.
  std::string authority = host;
  if (parsed->has_port() && parsed->port() != "443") {
    authority += ':';
    authority += parsed->port();
  }
  return authority == config::kProductionHost;
}

}  // namespace quillon
