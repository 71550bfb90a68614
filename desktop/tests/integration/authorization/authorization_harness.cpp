/*
 * Runs one authorization on the runtime's I/O context while the test's thread works off the
 * shell's pending tasks, and returns its result as if the call were a plain function. Diagnostics
 * travel through the queue of the window "main": diagnostics() opens the channels there, the
 * authorization sends to them, and records() turns the deliveries back into named records. Both
 * ends share one numbering, a key's position in kChannelKeys plus one.
 */
#include "authorization_harness.hpp"

#include <algorithm>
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
  // A given profile brings its own limits, which lets a test time out quickly; without one the
  // ordinary entry point is used.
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
  // Waiting must not simply block: tasks queued for the shell run on this thread, and an
  // authorization that depends on one would never finish.
  while (result.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    shell.run_pending();
  }
  return result.get();
}

authorization::AuthorizationDiagnostics AuthorizationHarness::diagnostics(
    std::vector<std::string_view> keys, bool include_timing_connector, bool include_tcp_progress) {
  const auto& all = authorization::AuthorizationDiagnostics::kChannelKeys;
  // No keys means all channels.
  if (keys.empty())
    keys.assign(all.begin(), all.end());
  auto queue = shell.queue("main");
  authorization::AuthorizationDiagnostics bundle;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (std::find(keys.begin(), keys.end(), all[i]) == keys.end())
      continue;
    // The id follows the key's place in kChannelKeys, not in `keys`: the third key gets id 3 even
    // when it is the only one chosen. Id 0 is never given out.
    const auto id = static_cast<std::uint32_t>(i + 1);
    queue->open_channel(queue->document(), id);
    bundle.channels[i].emplace(queue, queue->document(), id);
  }
  bundle.include_response_read_timing_connector = include_timing_connector;
  bundle.include_connector_tcp_progress = include_tcp_progress;
  return bundle;
}

std::vector<std::pair<std::string, nlohmann::ordered_json>> AuthorizationHarness::records() {
  const auto& all = authorization::AuthorizationDiagnostics::kChannelKeys;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> found;
  for (const Delivery& item : shell.drain("main")) {
    // Skips other kinds of delivery, and checks the range before `target - 1` is used as an index.
    if (item.kind != Delivery::Kind::channel_message || item.target == 0 ||
        item.target > all.size()) {
      continue;
    }
    found.emplace_back(std::string(all[item.target - 1]), nlohmann::ordered_json::parse(item.json));
  }
  return found;
}

}  // namespace quillon::testing
