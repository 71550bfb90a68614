#include "keep_awake/keep_awake_startup.hpp"

#include "keep_awake/keep_awake_setting_file.hpp"
#include "platform/app_data_dir.hpp"

namespace quillon {

std::shared_ptr<KeepAwakeController> start_keep_awake(ManagedState& state,
                                                      KeepAwakeOptions options) {
  // Without a folder the setting cannot have been saved, so it starts on.
  // Why the folder is missing has already been logged by the start-up hook.
  auto data_dir = platform::application_data_dir();
  options.data_dir = data_dir ? std::optional(*data_dir) : std::nullopt;
  options.enabled = data_dir ? read_keep_awake_setting(*data_dir) : true;
  auto controller = std::make_shared<KeepAwakeController>(std::move(options));
  state.manage(controller);
  return controller;
}

void shut_down_keep_awake(ManagedState& state) {
  if (auto controller = state.get<KeepAwakeController>())
    controller->shutdown();
}

}  // namespace quillon
