#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon::authorization {

// The product's web host as configured for this build, split into the host
// name and the port that test builds may append ("localhost:8443"); release
// builds name a bare host and the origin uses https's default port.
struct ProductionHost {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

ProductionHost production_host();

}  // namespace quillon::authorization
