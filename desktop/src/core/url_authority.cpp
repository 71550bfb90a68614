/*
 * Splits URL text into a lowercased scheme, a lowercased host and an explicit port, leaving the
 * path unexamined. Parsing narrows one view from left to right: the scheme up to the first colon,
 * the authority up to its delimiter, user information dropped, then host and port. A failed check
 * ends the parse with nullopt. When the text gives no port none is filled in; default_port is a
 * separate lookup that the parser does not call.
 */
#include "core/url_authority.hpp"

#include "core/ascii.hpp"

namespace quillon {
namespace {

bool is_scheme_character(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Characters no host of a URL a browser accepts can hold (the URL
// standard's forbidden domain code points); brackets only around an IPv6
// literal, which is checked apart.
bool is_host_character(char c) {
  // Where char is signed, bytes from 0x80 up would compare as negative and fall into the control
  // range; cast, they pass.
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte == 0x7f)
    return false;
  for (char forbidden : std::string_view("#%/:<>?@[\\]^|"))
    if (c == forbidden)
      return false;
  return true;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

std::optional<UrlAuthority> parse_url_authority(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0]))
    return std::nullopt;
  for (char c : text.substr(0, colon)) {
    if (!is_scheme_character(c))
      return std::nullopt;
  }
  UrlAuthority url{.scheme = ascii_lower(text.substr(0, colon)), .host = {}, .port = {}};
  std::string_view rest = text.substr(colon + 1);
  // Text such as "mailto:x" succeeds, with an empty host and no port.
  if (!rest.starts_with("//"))
    return url;
  std::string_view authority = rest.substr(2);
  // Browsers end the authority at a backslash too, for http(s) and the other
  // special schemes.
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  // The last @ counts, so "a@b@host" yields "host".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    host = authority.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2)) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
            c == ':' || c == '.'))
        return std::nullopt;
    }
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':')
        return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t port_colon = authority.rfind(':');
             port_colon != std::string_view::npos) {
    // For "a:b:80" the host becomes "a:b", whose remaining colon is refused below.
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (!host.starts_with('[')) {
    for (char c : host) {
      if (!is_host_character(c))
        return std::nullopt;
    }
  }
  // An empty port, as in "host:", is treated like no port.
  if (!port.empty()) {
    unsigned long value = 0;
    for (char c : port) {
      if (c < '0' || c > '9')
        return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // Checked after each digit, so a long number cannot overflow: 65535 passes, 65536 is
      // refused.
      if (value > 0xffff)
        return std::nullopt;
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  url.host = ascii_lower(host);
  return url;
}

}  // namespace quillon
