/*
 * Writes a URL's origin as text, falling back to "null" for unparsable text, an empty host or a
 * scheme without a default port.
 */
#include "authorization/url_origin.hpp"

namespace quillon::authorization {

std::string serialize_origin(const AbsoluteUrl& url) {
  const auto tuple_port = default_port(url.scheme);
  if (!tuple_port || url.host.empty()) {
    return "null";
  }
  std::string origin = url.scheme + "://" + url.host;
  // For https, port 443 adds nothing and 8443 adds ":8443".
  if (url.port && *url.port != *tuple_port) {
    origin += ':';
    origin += std::to_string(*url.port);
  }
  return origin;
}

std::string serialize_origin(std::string_view url_text) {
  const auto url = parse_absolute_url(url_text);
  return url ? serialize_origin(*url) : std::string("null");
}

}  // namespace quillon::authorization
