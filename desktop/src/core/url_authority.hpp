#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// The parts of an absolute URL that origins are made of, as a browser's URL
// parser leaves them: the scheme and the host in ASCII lower case (IPv6
// literals with their brackets), and the port as a number.
struct UrlAuthority {
  std::string scheme;                 // without the colon ("https")
  std::string host;                   // empty when the URL has no authority
  std::optional<std::uint16_t> port;  // as written, even the scheme's default
};

// Reads the scheme and the authority of an absolute URL. Only those are
// looked at: the path, query and fragment may hold anything a browser
// reports as it is (a second "#", "|", "^", "{}", "[]", spaces), since none
// of it changes the origin. Credentials are skipped; an empty port counts as
// none. Nothing for text without a valid scheme or with a port that is not
// a 16-bit number.
std::optional<UrlAuthority> parse_url_authority(std::string_view text);

// The default port of a scheme whose origin is a scheme, host and port
// tuple (http, ws, https, wss, ftp); nothing for any other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace quillon
