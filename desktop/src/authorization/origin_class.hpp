#pragma once

#include <cstdint>
#include <string_view>

namespace quillon::authorization {

// Where an authorization request went, as reported in diagnostics.
enum class OriginClass : std::uint8_t {
  // https on the product's own web host without an explicit port.
  kCanonicalProduction,
  // The host "localhost", whatever the scheme and port.
  kLocalhost,
  // Any other host (a host named in VERDANE_ALLOWED_HOSTS).
  kOtherAllowed,
  // The URL has no host, or is no URL at all.
  kUnknown,
};

// The fixed name written in diagnostics ("canonical_production", "localhost",
// "other_allowed", "unknown").
std::string_view origin_class_name(OriginClass origin_class);

// Classifies the authorization endpoint URL, the first matching class in the
// order of the enumeration winning.
OriginClass classify_origin(std::string_view endpoint_url);

}  // namespace quillon::authorization
