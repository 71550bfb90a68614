/*
 * Answers two separate questions about a call from a page: whether the command's name is admitted,
 * and whether the page's origin may call at all. The names sit in constant arrays that the
 * permission sets view through spans, and a name passes when the shell facilities or one of the
 * sets hold it. The origin test sees only the parsed scheme, host and port and knows nothing of
 * the command, so neither answer stands in for the other.
 */
#include <algorithm>
#include <string>

#include "app/permissions.hpp"
#include "config/deployment.hpp"
#include "core/url_authority.hpp"
#include "shell_facilities/shell_facilities.hpp"

namespace quillon {
namespace {

constexpr std::string_view kAgentInputNotifications[] = {
    "agent_notification_permission",
    "show_agent_input_notification",
};

constexpr std::string_view kDesktopCommandBridge[] = {
    "get_environment_id",
    "get_dev_auth_port",
    "prepare_desktop_auth_state",
    "pick_local_files",
    "save_file_with_dialog",
    "save_binary_file_with_dialog",
    "open_downloads_folder",
    "get_local_file_metadata",
    "write_generated_text_attachment",
    "read_generated_text_attachment",
    "remove_generated_text_attachment",
    "read_local_file",
    "read_local_preview_file",
    "authorized_desktop_file_request",
    "probe_desktop_file_bridge",
    "get_desktop_os_info",
    "get_command_stdin_support",
    "execute_authorized_stream_command",
    "cancel_stream_command",
    "execute_authorized_pty_create",
    "execute_authorized_pty_input",
    "execute_authorized_pty_resize",
    "execute_authorized_pty_kill",
    "execute_pty_kill",
};

constexpr std::string_view kKeepAwakeSetting[] = {
    "get_keep_awake_enabled",
    "set_keep_awake_enabled",
};

// The spans point into the arrays above, which have static storage, so the view that
// permission_sets() hands out stays valid for the whole run.
constexpr PermissionSet kSets[] = {
    {"allow-agent-input-notifications", kAgentInputNotifications},
    {"allow-desktop-command-bridge", kDesktopCommandBridge},
    {"allow-keep-awake-setting", kKeepAwakeSetting},
};

}  // namespace

std::span<const PermissionSet> permission_sets() {
  return kSets;
}

bool is_command_permitted(std::string_view command) {
  // The shell's facilities are granted by the same capability as the
  // permission sets.
  return is_shell_facility(command) ||
         std::ranges::any_of(kSets, [command](const PermissionSet& set) {
           return std::ranges::find(set.commands, command) != set.commands.end();
         });
}

bool is_in_call_scope(std::string_view url) {
  const auto parsed = parse_url_authority(url);
  if (!parsed || parsed->host.empty())
    return false;
  // The port is not looked at here: with http, localhost passes on port 3000 as it does on port
  // 80.
  if (parsed->scheme == "app" || parsed->scheme == "http")
    return parsed->host == "localhost";
  if (parsed->scheme != "https")
    return false;
  // The default port may be written out; any other port is another origin.
  std::string authority = parsed->host;
  // For a host h, no port or port 443 leaves "h", while port 8443 gives "h:8443", which fails
  // unless the configured host is written that way.
  if (parsed->port && *parsed->port != 443) {
    authority += ':';
    authority += std::to_string(*parsed->port);
  }
  return authority == config::kProductionHost;
}

}  // namespace quillon
