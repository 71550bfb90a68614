/*
 * Drives one update from check to restart, blocking its thread at each dialog. A release is
 * offered, downloaded and confirmed, then checked again right before installation, since the user
 * may have left a dialog open for long. The outer loop repeats the download when that second check
 * finds a different release; the inner loop retries a blocked installation with the archive
 * already on disk. Installation itself runs between taking and rolling back the shared update
 * state's gate, which keeps new work from starting meanwhile.
 */
#include "updates/update_flow.hpp"

#include <algorithm>
#include <string_view>

#include "core/ascii.hpp"
#include "core/logging.hpp"
#include "updates/pending_update_receipt.hpp"

namespace quillon {
namespace {

using Kind = MessageDialog::Kind;

constexpr std::string_view kNothingChanged =
    "Your current app has not been changed. Choose Help > Check for Updates to try again.";

MessageDialog ok_dialog(std::string title, std::string text, Kind kind) {
  return {.title = std::move(title), .text = std::move(text), .buttons = {"OK"}, .kind = kind};
}

// The button that goes on must stay first here and in the two dialogs below, as chose_first looks
// at the index and not at the label.
MessageDialog offer_dialog(const std::string& version) {
  return {.title = "Update Available",
          .text = "Version " + version +
                  " is available. Download the update? You will be asked before anything is "
                  "installed.",
          .buttons = {"Download", "Not now"},
          .kind = Kind::information};
}

MessageDialog confirm_dialog(const std::string& version) {
  return {.title = "Ready to install",
          .text = "Install version " + version +
                  "? Desktop will close. Save your work and close terminal sessions first. It "
                  "will not install while local commands or file operations are active. If "
                  "Desktop does not reopen, open it yourself to confirm the version.",
          .buttons = {"Install now", "Later"},
          .kind = Kind::information};
}

MessageDialog not_started_dialog(const std::string& reason) {
  return {.title = "Update not started",
          .text = reason + "\n\nChoose Install now to try again. Desktop will close.",
          .buttons = {"Install now", "Later"},
          .kind = Kind::information};
}

// Whether the user chose the first button (the one that goes on).
bool chose_first(const std::optional<std::size_t>& answer) {
  // A closed dialog has no index and counts as a refusal, the same as the second button.
  return answer && *answer == 0;
}

}  // namespace

void UpdateFlow::run(bool automatic) {
  bool idle = false;
  // Testing and setting the flag in one atomic step lets just one of two simultaneous callers
  // through; the other leaves without waiting.
  if (!in_progress_.compare_exchange_strong(idle, true))
    return;
  run_claimed(automatic);
  in_progress_.store(false);
}

Result<std::optional<FoundUpdate>> UpdateFlow::check() {
  return env_.updater.check(env_.check_timeout, {{"cache-control", "no-cache"}});
}

void UpdateFlow::run_claimed(bool automatic) {
  auto& log = log::app();
  // A failure here does not end the flow yet: the check and the offer still run, and the result is
  // examined just before the installation gate.
  const Result<std::filesystem::path> data_dir = env_.data_dir();

  auto checked = check();
  if (!checked) {
    // Nobody asked for an automatic check, so its failure, or finding nothing new, goes to the log
    // without a dialog.
    if (automatic) {
      log.warn("Auto-update check failed: {}", checked.error());
    } else {
      log.error("Failed to check for updates: {}", checked.error());
      env_.ask(ok_dialog("Update Error", "Failed to check for updates: " + checked.error(),
                         Kind::error));
    }
    return;
  }
  // The check succeeded but its optional is empty: there is no newer release.
  if (!*checked) {
    if (automatic) {
      log.info("No updates available (auto-check)");
    } else {
      log.info("No updates available");
      env_.ask(ok_dialog("No Updates", "You're running the latest version.", Kind::information));
    }
    return;
  }
  FoundUpdate update = std::move(**checked);
  log.info("Update available: {}", update.version);
  if (!chose_first(env_.ask(offer_dialog(update.version))))
    return;

  // Each turn handles one release. If 1.0.5 was confirmed but the recheck finds 1.0.6, the next
  // turn downloads 1.0.6 and asks for confirmation again.
  for (;;) {
    // Download and verify; the download request carries no cache header.
    update.timeout = env_.download_timeout;
    // The updater may hand back the headers of the check with the release, so they are filtered on
    // each turn, including after a recheck replaced `update`. Names are compared in lower case
    // because HTTP header names ignore case.
    std::erase_if(update.headers,
                  [](const auto& header) { return ascii_lower(header.first) == "cache-control"; });
    auto downloaded = env_.updater.download(update);
    if (!downloaded) {
      log.warn("Desktop update download or signature verification failed: {}", downloaded.error());
      env_.ask(ok_dialog(
          "Update download failed",
          "The update could not be downloaded or verified. " + std::string(kNothingChanged),
          Kind::error));
      return;
    }
    // Leaving here drops `downloaded`, which owns the archive; a later flow downloads it afresh.
    if (!chose_first(env_.ask(confirm_dialog(update.version))))
      return;

    // Re-check, gate, receipt and install; the not-started dialog comes back
    // here with the same downloaded archive.
    bool changed = false;
    while (!changed) {
      auto rechecked = check();
      if (!rechecked) {
        log.warn("Desktop update recheck failed: {}", rechecked.error());
        env_.ask(ok_dialog("Update Error",
                           "Failed to check for updates: " + rechecked.error() + "\n\n" +
                               std::string(kNothingChanged),
                           Kind::error));
        return;
      }
      if (!*rechecked) {
        env_.ask(ok_dialog("No Updates",
                           "The update is no longer available. " + std::string(kNothingChanged),
                           Kind::information));
        return;
      }
      if (!same_update(**rechecked, update)) {
        log.info("Desktop update changed from {} to {} before installation", update.version,
                 (*rechecked)->version);
        // This brings in the check's short timeout and its headers; the top of the outer loop sets
        // both right before the download.
        update = std::move(**rechecked);
        changed = true;
        continue;
      }
      if (!data_dir) {
        env_.ask(ok_dialog("Update not started",
                           "The update could not be prepared. No installation was started.",
                           Kind::error));
        return;
      }
      std::string reason;
      // The order matters: the gate first, so no operation can begin from here on, then the
      // receipt, so the next start can tell what was attempted, and the installation last. A
      // refused gate has set nothing, so there is nothing to roll back.
      if (Status gate = env_.state.try_begin_install(); !gate) {
        reason = gate.error();
      } else if (Status written = write_pending_update(
                     *data_dir, {.from = env_.current_version, .target = update.version});
                 !written) {
        // Without this rollback, choosing Install now again would be refused as already
        // installing.
        env_.state.end_install_attempt();
        reason = written.error();
      } else if (Status installed = env_.updater.install(*downloaded); installed) {
        // The gate stays closed after a success, so no new work starts while the program is on its
        // way out.
        env_.updater.restart();
        return;
      } else {
        // The receipt stays: the next start tells the user the update did
        // not take effect.
        log.error("Desktop update installation failed: {}", installed.error());
        // The program keeps running after the failure, so work must be allowed again.
        env_.state.end_install_attempt();
        env_.ask(ok_dialog(
            "Update did not finish",
            "The installer reported an error, and Desktop cannot confirm what changed. Close and "
            "reopen Quillon Desktop to check its version before trying again.",
            Kind::error));
        return;
      }
      // Install now goes back to the recheck, not straight to the gate, so a release replaced in
      // the meantime is still noticed.
      if (!chose_first(env_.ask(not_started_dialog(reason))))
        return;
    }
  }
}

}  // namespace quillon
