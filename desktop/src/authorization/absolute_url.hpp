#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::authorization {

// The parts of an absolute URL that origins are made of, normalised the way
// the URL standard's parser leaves them: the scheme and the host in ASCII
// lower case, and the port as a number.
struct AbsoluteUrl {
  // Lower-case scheme without the colon ("https").
  std::string scheme;
  // Lower-case host as written, IPv6 literals with their brackets; empty when
  // the URL has no authority or an empty host.
  std::string host;
  // The port written in the URL, even when it is the scheme's default.
  std::optional<std::uint16_t> port;
};

// Parses an absolute URL (a scheme is required). Returns nothing for text that
// is not a URL or whose port does not fit in 16 bits.
std::optional<AbsoluteUrl> parse_absolute_url(std::string_view text);

}  // namespace quillon::authorization
