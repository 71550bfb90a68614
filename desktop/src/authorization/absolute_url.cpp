#include "authorization/absolute_url.hpp"

#include <charconv>

#include <boost/url/parse.hpp>

#include "core/ascii.hpp"

namespace quillon::authorization {

std::optional<AbsoluteUrl> parse_absolute_url(std::string_view text) {
  const auto parsed = boost::urls::parse_uri(boost::urls::string_view(text.data(), text.size()));
  if (!parsed) {
    return std::nullopt;
  }
  const boost::urls::url_view& url = *parsed;
  AbsoluteUrl result{.scheme = ascii_lower(url.scheme()), .host = {}, .port = std::nullopt};
  if (url.has_authority()) {
    // Boost.URL keeps the host as written, while the URL standard lower-cases
    // domain names; pages and the allowed host list compare the latter form.
    result.host = ascii_lower(url.encoded_host());
  }
  // An empty port ("https://host:/") counts as no port, as in the URL standard.
  if (url.has_port() && !url.port().empty()) {
    const boost::urls::string_view digits = url.port();
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || value > 0xffff) {
      return std::nullopt;
    }
    result.port = static_cast<std::uint16_t>(value);
  }
  return result;
}

}  // namespace quillon::authorization
