#include "authorization/url_origin.hpp"

#include <cstdint>
#include <optional>

namespace quillon::authorization {
namespace {

// Default ports of the schemes whose origin is a tuple; no entry means the
// scheme's origin is opaque.
std::optional<std::uint16_t> tuple_origin_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  if (scheme == "ftp") {
    return 21;
  }
  return std::nullopt;
}

}  // namespace

std::string serialize_origin(const AbsoluteUrl& url) {
  const auto default_port = tuple_origin_default_port(url.scheme);
  if (!default_port || url.host.empty()) {
    return "null";
  }
  std::string origin = url.scheme + "://" + url.host;
  if (url.port && *url.port != *default_port) {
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
