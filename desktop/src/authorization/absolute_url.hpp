#pragma once

#include <optional>
#include <string_view>

#include "core/url_authority.hpp"

namespace quillon::authorization {

// The parts of an absolute URL that origins are made of (scheme and host in
// lower case, the port as written).
using AbsoluteUrl = UrlAuthority;

// Parses an absolute URL the way a browser reads its origin: only the scheme
// and the authority matter. Nothing for text that has no scheme or whose
// port does not fit in 16 bits.
inline std::optional<AbsoluteUrl> parse_absolute_url(std::string_view text) {
  return parse_url_authority(text);
}

}  // namespace quillon::authorization
