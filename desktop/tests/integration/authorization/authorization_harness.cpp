#include "authorization_harness.hpp"

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace quillon::testing {

Result<nlohmann::json> AuthorizationHarness::authorize(
    std::string id, nlohmann::json message,
    std::optional<authorization::AuthorizationDiagnostics> diagnostics,
    std::optional<authorization::AuthorizationProfile> profile) {
  authorization::AuthorizationServices services{&http, [this] { ++approvals; }};
  // The calling document's origin: the page the test shows.
  const std::string origin = shell.web_view_url("main").value_or("");
  std::future<Result<nlohmann::json>> result;
  if (profile) {
    result = boost::asio::co_spawn(
        runtime.io(),
        authorization::authorize_desktop_operation_with(
            services, origin, std::move(id), std::move(message), std::move(diagnostics), *profile),
        boost::asio::use_future);
  } else {
    result = boost::asio::co_spawn(
        runtime.io(),
        authorization::authorize_desktop_operation(services, origin, std::move(id),
                                                   std::move(message), std::move(diagnostics)),
        boost::asio::use_future);
  }
  while (result.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    shell.run_pending();
  }
  return result.get();
}

}  // namespace quillon::testing
