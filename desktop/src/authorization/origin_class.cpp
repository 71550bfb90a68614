#include "authorization/origin_class.hpp"

#include "authorization/absolute_url.hpp"
#include "authorization/production_host.hpp"

namespace quillon::authorization {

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
  if (url->scheme == "https" && url->host == production.name && url->port == production.port) {
    return OriginClass::kCanonicalProduction;
  }
  if (url->host == "localhost") {
    return OriginClass::kLocalhost;
  }
  return OriginClass::kOtherAllowed;
}

}  // namespace quillon::authorization
