#include "authorization/origin_class.hpp"

#include <string>

#include <gtest/gtest.h>

#include "authorization/production_host.hpp"
#include "config/deployment.hpp"

namespace quillon::authorization {
namespace {

TEST(OriginClass, ClassifiesEndpointsInOrderOfPrecedence) {
  const std::string production(config::kProductionHost);
  const std::string name(production_host().name);
  const std::string path = "/api/desktop/authorized-operation";
  const struct {
    std::string endpoint;
    OriginClass expected;
  } cases[] = {
      {"https://" + production + path, OriginClass::kCanonicalProduction},
      {"http://" + name + path, OriginClass::kOtherAllowed},
      {"https://" + name + ":444" + path, OriginClass::kOtherAllowed},
      {"https://localhost" + path, OriginClass::kLocalhost},
      {"http://localhost:3000" + path, OriginClass::kLocalhost},
      {"ws://localhost:1" + path, OriginClass::kLocalhost},
      {"https://test.example" + path, OriginClass::kOtherAllowed},
      {"http://127.0.0.1:8080" + path, OriginClass::kOtherAllowed},
      {"https://localhost.example" + path, OriginClass::kOtherAllowed},
      {"null" + path, OriginClass::kUnknown},
      {"app:index.html", OriginClass::kUnknown},
      {"file:///api/desktop/authorized-operation", OriginClass::kUnknown},
      {"", OriginClass::kUnknown},
      {"not a url", OriginClass::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_origin(c.endpoint), c.expected) << c.endpoint;
  }
}

TEST(OriginClass, HasFixedNamesAndFitsInOneByte) {
  static_assert(sizeof(OriginClass) == 1);
  EXPECT_EQ(origin_class_name(OriginClass::kCanonicalProduction), "canonical_production");
  EXPECT_EQ(origin_class_name(OriginClass::kLocalhost), "localhost");
  EXPECT_EQ(origin_class_name(OriginClass::kOtherAllowed), "other_allowed");
  EXPECT_EQ(origin_class_name(OriginClass::kUnknown), "unknown");
}

}  // namespace
}  // namespace quillon::authorization
