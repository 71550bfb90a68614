#include "updates/post_update_verification.hpp"

#include <system_error>

#include "core/logging.hpp"
#include "platform/file.hpp"
#include "updates/pending_update_receipt.hpp"

namespace quillon {
namespace {

UpdateVerification unavailable() {
  log::app().warn("Desktop update verification unavailable; continuing startup");
  return UpdateVerification::unavailable;
}

}  // namespace

UpdateVerification verify_pending_update(const Result<std::filesystem::path>& data_dir,
                                         const std::string& current_version, const AskUser& ask) {
  if (!data_dir)
    return UpdateVerification::no_receipt;
  const std::filesystem::path path = *data_dir / kPendingUpdateFileName;
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found)
    return UpdateVerification::no_receipt;
  if (error)
    return unavailable();

  // Only a plain file of a receipt's size is read; a link, a folder or
  // anything larger stays undecoded.
  std::optional<PendingUpdateReceipt> receipt;
  if (status.type() == std::filesystem::file_type::regular) {
    if (auto text =
            platform::read_small_file(path, kMaxPendingUpdateBytes, platform::FollowLinks::no)) {
      receipt = parse_pending_update(*text);
    }
  }
  // Removed in every case, as a file: a folder of that name cannot be, and
  // ends in the warning.
  if (status.type() == std::filesystem::file_type::directory ||
      !std::filesystem::remove(path, error) || error) {
    return unavailable();
  }
  if (!receipt)
    return unavailable();

  if (current_version == receipt->target) {
    log::app().info("Desktop update verified after restart: {}", receipt->target);
    return UpdateVerification::verified;
  }
  if (current_version == receipt->from) {
    ask({.title = "Update needs another attempt",
         .text = "The update to " + receipt->target +
                 " did not finish. This app is still version " + receipt->from +
                 ". You can try the update again.",
         .buttons = {"OK"},
         .kind = MessageDialog::Kind::warning});
    return UpdateVerification::needs_attempt;
  }
  return UpdateVerification::unrelated;
}

}  // namespace quillon
