/*
 * Reads the diagnostic channels and flags out of a command's arguments, and later sends records
 * through them. Decoding fills one slot per known key, and sending finds the slot again by the
 * same key, so both rely on channels and kChannelKeys sharing their order. A channel that was not
 * given makes a send do nothing.
 */
#include "authorization/authorization_diagnostics.hpp"

#include <algorithm>

#include "bridge/command.hpp"
#include "shell/output_channel.hpp"

namespace quillon::authorization {

const std::optional<OutputChannel>& AuthorizationDiagnostics::channel(std::string_view key) const {
  // Static, because the function returns a reference that must outlive the call; an unknown key
  // looks like a channel not given.
  static const std::optional<OutputChannel> kNone;
  for (std::size_t i = 0; i < kChannelKeys.size(); ++i) {
    if (kChannelKeys[i] == key)
      return channels[i];
  }
  return kNone;
}

std::uint64_t diagnostic_elapsed_ms(std::chrono::steady_clock::duration elapsed) {
  constexpr std::int64_t kCap = 60000;
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // 1.9 ms gives 1 and 75 s gives 60000. The lower bound matters too: a negative value would turn
  // into a huge number in the unsigned result.
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(ms, 0, kCap));
}

void send_diagnostic_record(const AuthorizationDiagnostics& diagnostics, std::string_view key,
                            const nlohmann::ordered_json& record) {
  if (const auto& channel = diagnostics.channel(key))
    (void)channel->send(record);
}

AuthorizationDiagnostics decode_authorization_diagnostics(CommandInvocation& call) {
  AuthorizationDiagnostics diagnostics;
  for (std::size_t i = 0; i < AuthorizationDiagnostics::kChannelKeys.size(); ++i) {
    auto found = call.args.find(AuthorizationDiagnostics::kChannelKeys[i]);
    if (found == call.args.end() || !found->is_string())
      continue;
    std::optional<std::uint32_t> id = parse_channel_reference(found->get_ref<const std::string&>());
    // A channel the page did not create could carry nothing; it counts as
    // not given.
    if (!id || !call.queue->is_channel_open(call.document, *id))
      continue;
    diagnostics.channels[i].emplace(call.queue, call.document, *id);
  }
  // The type is checked before the value is read, so the string "true" or the number 1 counts as
  // false and raises no error.
  auto flag = [&](std::string_view key) {
    auto found = call.args.find(key);
    return found != call.args.end() && found->is_boolean() && found->get<bool>();
  };
  diagnostics.include_response_read_timing_connector = flag("includeResponseReadTimingConnector");
  diagnostics.include_connector_tcp_progress = flag("includeConnectorTcpProgress");
  return diagnostics;
}

}  // namespace quillon::authorization
