#include "authorization/production_host.hpp"

#include <charconv>

#include "config/deployment.hpp"

namespace quillon::authorization {

ProductionHost production_host() {
  const std::string_view configured = config::kProductionHost;
  // A colon after the closing bracket of an IPv6 literal, or any colon in a
  // name, starts the port.
  const std::size_t bracket = configured.rfind(']');
  const std::size_t colon = configured.find(':', bracket == std::string_view::npos ? 0 : bracket);
  if (colon == std::string_view::npos) {
    return {.name = configured, .port = std::nullopt};
  }
  const std::string_view digits = configured.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc{} || end != digits.data() + digits.size()) {
    return {.name = configured.substr(0, colon), .port = std::nullopt};
  }
  return {.name = configured.substr(0, colon), .port = port};
}

}  // namespace quillon::authorization
