#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The serialisation of a URL's origin as the URL standard defines it: for the
// schemes http, https, ws, wss and ftp, the scheme, "://", the host and, only
// when the port is not the scheme's default, ":" and the port. Every other
// scheme (file, app, data, about, blob, ...) and a special URL without a host
// have an opaque origin, written as "null". The application's packaged start
// page (app://localhost) therefore has the origin "null", which no allowed
// origin matches; that page never asks for machine operations.
std::string serialize_origin(const AbsoluteUrl& url);

// The same for URL text; text that is not an absolute URL gives "null".
std::string serialize_origin(std::string_view url_text);

// The product's web host as configured for this build, split into the host
// name and the port that test builds may append ("localhost:8443"); release
// builds name a bare host and the origin uses https's default port.
struct ProductionHost {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

ProductionHost production_host();

// Name of the environment variable that replaces the allowed host list.
inline constexpr const char* kAllowedHostsVariable = "VERDANE_ALLOWED_HOSTS";

// The allowed host list for a value of VERDANE_ALLOWED_HOSTS. A value that is
// present and valid UTF-8 is split at every comma and each piece trimmed of
// Unicode white space; empty pieces stay in the list (they never match a
// host). Without a usable value (null, or not valid UTF-8) the list is the
// production host name and "localhost". The variable replaces the defaults,
// it never adds to them.
std::vector<std::string> allowed_host_list(const char* variable_value);

// The allowed host list from the environment, read anew at every call so a
// changed variable takes effect at the next check.
std::vector<std::string> allowed_host_list();

// The text without leading and trailing characters of the Unicode White_Space
// property (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000). The text must be valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

// True when a page of this origin may have its machine operations authorized:
// the text parses as an absolute URL whose host is exactly one entry of the
// allowed host list, and whose scheme is https, or http with the host
// "localhost". Ports are not examined. The allowed host list is read from the
// environment at every call.
bool is_allowed_desktop_origin(std::string_view origin_text);

// Whether a caller is the main web view showing a page on an allowed desktop
// origin: its label is "main" and the calling document's origin (or URL)
// passes is_allowed_desktop_origin. Page-scoped requests (the keep-awake
// setting, notifications) are refused otherwise.
bool is_trusted_main_page(std::string_view label, std::string_view origin);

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
