/*
 * Assembles the Content-Security-Policy text from the deployment's hosts. The sources are first
 * formatted into named strings, then joined into one directive after another. A directive for a
 * resource type replaces default-src for that type instead of adding to it, so shared sources are
 * repeated in each.
 */
#include "lib/content_policy.hpp"

#include <fmt/format.h>

#include "config/deployment.hpp"

namespace quillon {

std::string content_policy() {
  using namespace config;
  const std::string product = std::string(kProductionOrigin);
  // A "*." pattern matches subdomains but not the bare domain, which needs a source of its own.
  const std::string product_subdomains = fmt::format("https://*.{}", kProductionHost);
  const std::string product_ws_subdomains = fmt::format("wss://*.{}", kProductionHost);
  const std::string backend_primary = fmt::format("https://*.{}", kBackendDomainPrimary);
  const std::string backend_secondary = fmt::format("https://*.{}", kBackendDomainSecondary);
  const std::string backend_primary_ws = fmt::format("wss://*.{}", kBackendDomainPrimary);
  const std::string signin = std::string(kSigninApiOrigin);
  const std::string analytics = fmt::format("https://*.{}", kAnalyticsDomain);
  const std::string payments = fmt::format("https://*.{}", kPaymentsDomain);
  const std::string jobs_api = std::string(kJobsApiOrigin);
  const std::string jobs = fmt::format("https://*.{}", kJobsDomain);
  const std::string jobs_ws = fmt::format("wss://*.{}", kJobsDomain);

  // Each piece must end with a semicolon, or the next directive's name would be read as one more
  // source.
  std::string policy;
  policy += fmt::format("default-src 'self' http://localhost:* {} {} {} {} {}; ", product,
                        product_subdomains, backend_primary, backend_secondary, signin);
  policy += fmt::format("script-src 'self' 'unsafe-inline' http://localhost:* {} {} {}; ", product,
                        product_subdomains, backend_primary);
  policy += fmt::format("style-src 'self' 'unsafe-inline' http://localhost:* {} {}; ", product,
                        product_subdomains);
  policy += "img-src 'self' data: https: blob:; ";
  policy += "font-src 'self' data: https:; ";
  policy += fmt::format(
      "connect-src 'self' http://localhost:* ws://localhost:* {} {} {} https://{} {} {} {} {} {} "
      "{} {} {}; ",
      product, product_subdomains, product_ws_subdomains, kBackendDomainPrimary, backend_primary,
      backend_primary_ws, signin, analytics, payments, jobs_api, jobs, jobs_ws);
  policy += fmt::format("frame-src 'self' blob: {}; ", payments);
  policy += "media-src 'self' blob:;";
  return policy;
}

}  // namespace quillon
