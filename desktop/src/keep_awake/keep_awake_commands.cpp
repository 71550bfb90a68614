#include "keep_awake/keep_awake_commands.hpp"

#include <memory>
#include <string>

#include <fmt/format.h>

#include "authorization/origins.hpp"
#include "bridge/arguments.hpp"
#include "core/logging.hpp"
#include "keep_awake/keep_awake_controller.hpp"
#include "keep_awake/keep_awake_setting.hpp"

namespace quillon {
namespace {

CommandResult refuse(std::string_view text) {
  return std::unexpected(nlohmann::json(std::string(text)));
}

// The controller registered at start-up. Before that (never in a running
// application) the call fails with a text naming the missing state.
std::expected<std::shared_ptr<KeepAwakeController>, nlohmann::json> controller_for(
    const CommandInvocation& call) {
  std::shared_ptr<KeepAwakeController> controller =
      call.app != nullptr ? call.app->state.get<KeepAwakeController>() : nullptr;
  if (!controller) {
    return std::unexpected(nlohmann::json(
        fmt::format("Managed state `keepAwake` is not registered for command `{}`", call.name)));
  }
  return controller;
}

bool is_allowed_page(const CommandInvocation& call) {
  return authorization::is_trusted_main_page(call.label, call.origin);
}

}  // namespace

CommandResult get_keep_awake_enabled(CommandInvocation& call) {
  auto controller = controller_for(call);
  if (!controller)
    return std::unexpected(controller.error());
  if (!is_allowed_page(call))
    return refuse(kKeepAwakeUnavailableForPage);
  return (*controller)->enabled();
}

CommandResult set_keep_awake_enabled(CommandInvocation& call) {
  auto enabled = ArgumentReader(call).boolean("enabled");
  if (!enabled)
    return std::unexpected(enabled.error());
  auto controller = controller_for(call);
  if (!controller)
    return std::unexpected(controller.error());
  if (!is_allowed_page(call))
    return refuse(kKeepAwakeUnavailableForPage);

  // Saved first: a setting that would not survive a restart is not applied.
  // An unchanged value is saved and applied again, which repairs a file that
  // was removed or damaged behind our back.
  if (Status saved = save_keep_awake_setting((*controller)->data_dir(), *enabled); !saved) {
    return refuse(saved.error());
  }
  (*controller)->set_enabled(*enabled);
  log::logger(log::kKeepAwake).info("Desktop keep-awake turned {}", *enabled ? "on" : "off");
  return *enabled;
}

std::vector<CommandEntry> keep_awake_commands() {
  return {
      {"get_keep_awake_enabled", SyncCommand(get_keep_awake_enabled)},
      {"set_keep_awake_enabled", SyncCommand(set_keep_awake_enabled)},
  };
}

}  // namespace quillon
