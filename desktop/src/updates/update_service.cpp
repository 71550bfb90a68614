/*
 * Wires the updater and the background task to the shell, the data folder and one common stop
 * signal.
 */
#include "updates/update_service.hpp"

#include "platform/app_data_dir.hpp"
#include "platform/url_scheme.hpp"
#include "updates/release_manifest.hpp"
#include "updates/shell_dialogs.hpp"

namespace quillon {

// `shell` and `state` are kept by reference and must outlive the service.
UpdateService::UpdateService(Shell& shell, DesktopUpdateState& state, UpdateSettings settings) {
  updater_ = std::make_unique<ReleaseUpdater>(ReleaseUpdaterConfig{
      .endpoint = settings.endpoint,
      .public_key = settings.public_key,
      .current_version = settings.current_version,
      .platform = current_platform_key(),
      .data_dir = [] { return platform::application_data_dir(); },
      .running_program = [] { return platform::running_program_path(); },
      .restart = [&shell] { shell.request_restart(); },
      .stop = stop_.get_token(),
  });
  // The task refers to the updater, so the updater is created first and, being declared earlier,
  // destroyed last. Copies of a stop source share one state, so the task's stop also reaches the
  // updater and the dialogs.
  task_ = std::make_unique<UpdateTask>(
      UpdateFlowEnvironment{.updater = *updater_,
                            .state = state,
                            .data_dir = [] { return platform::application_data_dir(); },
                            .current_version = settings.current_version,
                            .ask = ask_through_shell(shell, stop_.get_token())},
      stop_);
}

}  // namespace quillon
