/*
 * Turns URL text into origins, decides which origins may have operations authorized, and
 * classifies endpoints. is_trusted_main_page serializes its origin text first and hands the result
 * to is_allowed_desktop_origin, which looks the host up in allowed_host_list. That list comes from
 * the environment or, failing that, from the configured production host, which classify_origin
 * also compares against. The list is rebuilt at each check, so nothing is shared between calls.
 */
#include "authorization/origins.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "config/deployment.hpp"
#include "core/utf8.hpp"

namespace quillon::authorization {
namespace {

// Decodes the character that starts at `position` and moves past it, or
// returns nothing (leaving `position` unchanged) when the bytes there are not
// a well-formed UTF-8 sequence.
std::optional<char32_t> decode_next(std::string_view text, std::size_t& position) {
  const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  // The lead byte is read without a bounds check, so the caller must keep `position` below
  // text.size().
  const unsigned char lead = byte_at(position);
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t smallest = 0;
  // 0xc0 and 0xc1 could only begin overlong forms and bytes above 0xf4 only values past U+10FFFF,
  // so neither is taken as a lead.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code_point = lead & 0x1fu;
    smallest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code_point = lead & 0x0fu;
    smallest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code_point = lead & 0x07u;
    smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - position < length) {
    return std::nullopt;
  }
  for (std::size_t offset = 1; offset < length; ++offset) {
    const unsigned char next = byte_at(position + offset);
    if ((next & 0xc0) != 0x80) {
      return std::nullopt;
    }
    // Each continuation byte adds six bits: e2 80 83 starts as 0x2, becomes 0x80 and ends as
    // 0x2003, an em space.
    code_point = (code_point << 6) | (next & 0x3fu);
  }
  const bool surrogate = code_point >= 0xd800 && code_point <= 0xdfff;
  // Overlong three- and four-byte forms pass the bit tests above; e0 80 80 decodes to 0 and is
  // refused here because it is below 0x800.
  if (code_point < smallest || surrogate || code_point > 0x10ffff) {
    return std::nullopt;
  }
  position += length;
  return code_point;
}

// Zero-width characters such as U+200B and U+FEFF are not in this set, so trimming keeps them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

}  // namespace

std::string serialize_origin(const AbsoluteUrl& url) {
  // A scheme without a default port has no host-based origin and gives "null", as an empty host
  // does.
  const auto tuple_port = default_port(url.scheme);
  if (!tuple_port || url.host.empty()) {
    return "null";
  }
  std::string origin = url.scheme + "://" + url.host;
  // A port equal to the scheme's default is left out, so URLs with and without it give the same
  // origin.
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

ProductionHost production_host() {
  const std::string_view configured = config::kProductionHost;
  // A colon after the closing bracket of an IPv6 literal, or any colon in a
  // name, starts the port.
  const std::size_t bracket = configured.rfind(']');
  // Starting at the bracket skips the colons inside an IPv6 literal. Without a bracket the search
  // starts at 0: "localhost:8080" has its colon at 9, giving the name "localhost" and port 8080.
  const std::size_t colon = configured.find(':', bracket == std::string_view::npos ? 0 : bracket);
  if (colon == std::string_view::npos) {
    return {.name = configured, .port = std::nullopt};
  }
  const std::string_view digits = configured.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // No digits, trailing characters or a number above 65535 drop the port but keep the name.
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    return {.name = configured.substr(0, colon), .port = std::nullopt};
  }
  return {.name = configured.substr(0, colon), .port = port};
}

std::vector<std::string> allowed_host_list(const char* variable_value) {
  // Null stands for an unset variable. One malformed byte discards the whole value, not just the
  // entry that holds it.
  if (variable_value == nullptr || !is_valid_utf8(variable_value)) {
    return {std::string(production_host().name), "localhost"};
  }
  std::vector<std::string> hosts;
  std::string_view rest(variable_value);
  while (true) {
    const std::size_t comma = rest.find(',');
    // When no comma is left, substr takes the whole rest. A variable that is set but empty
    // therefore gives one empty entry, not the defaults.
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

std::string_view trim_unicode_white_space(std::string_view text) {
  // One forward pass: the kept part runs from the first character that is not
  // white space to the end of the last such character.
  std::size_t keep_begin = text.size();
  // For " a b " the kept part grows from [1, 2) to [1, 4), so the inner space survives. With
  // nothing but white space the end stays 0 and the result is empty.
  std::size_t keep_end = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    const auto code_point = decode_next(text, position);
    if (!code_point) {
      // Not valid UTF-8 after all: step over the byte and keep it.
      position = start + 1;
    } else if (is_white_space(*code_point)) {
      continue;
    }
    if (keep_begin == text.size()) {
      keep_begin = start;
    }
    keep_end = position;
  }
  if (keep_begin >= keep_end) {
    return {};
  }
  return text.substr(keep_begin, keep_end - keep_begin);
}

bool is_allowed_desktop_origin(std::string_view origin_text) {
  const auto url = parse_absolute_url(origin_text);
  // Hosts are refused when empty before the lookup, so an empty list entry can never match.
  if (!url || url->host.empty()) {
    return false;
  }
  const auto hosts = allowed_host_list();
  if (std::find(hosts.begin(), hosts.end(), url->host) == hosts.end()) {
    return false;
  }
  return url->scheme == "https" || (url->scheme == "http" && url->host == "localhost");
}

bool is_trusted_main_page(std::string_view label, std::string_view origin) {
  if (label != "main")
    return false;
  // Serializing reduces a full page URL to its origin, so either form may be passed.
  return is_allowed_desktop_origin(serialize_origin(origin));
}

std::string_view origin_class_name(OriginClass origin_class) {
  switch (origin_class) {
    case OriginClass::kCanonicalProduction:
      return "canonical_production";
    case OriginClass::kLocalhost:
      return "localhost";
    case OriginClass::kOtherAllowed:
      return "other_allowed";
    case OriginClass::kUnknown:
      break;
  }
  return "unknown";
}

OriginClass classify_origin(std::string_view endpoint_url) {
  const auto url = parse_absolute_url(endpoint_url);
  if (!url || url->host.empty()) {
    return OriginClass::kUnknown;
  }
  // A test build may configure the production host with a port; its endpoint
  // then carries that port, and only that port.
  const ProductionHost production = production_host();
  // The ports are equal when both are absent or both hold the same number; any other pairing falls
  // through to the tests below.
  if (url->scheme == "https" && url->host == production.name && url->port == production.port) {
    return OriginClass::kCanonicalProduction;
  }
  if (url->host == "localhost") {
    return OriginClass::kLocalhost;
  }
  return OriginClass::kOtherAllowed;
}

}  // namespace quillon::authorization
