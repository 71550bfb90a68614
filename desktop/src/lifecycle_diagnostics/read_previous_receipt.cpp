#include "lifecycle_diagnostics/read_previous_receipt.hpp"

#include <string>
#include <system_error>

#include "lifecycle_diagnostics/lifecycle_receipt.hpp"
#include "platform/file.hpp"

namespace quillon {
namespace {

constexpr PreviousRun kUnknown{.exit = PreviousExit::unknown,
                               .web_process_termination = WebProcessTermination::unknown};
constexpr PreviousRun kNone{.exit = PreviousExit::none,
                            .web_process_termination = WebProcessTermination::none};

// Removes an unusable receipt. Only a file or a link is removed: a directory
// in the receipt's place stays, and this run's receipt then cannot be written.
PreviousRun discard(const std::filesystem::path& path) {
  platform::remove_file_quietly(path);
  return kUnknown;
}

}  // namespace

PreviousRun read_previous_receipt(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir)
    return kUnknown;
  const std::filesystem::path path = *data_dir / kReceiptFileName;

  // Only a plain file of this program's size is read: a link, a folder, a
  // pipe or a device (which could block the read) is not a receipt.
  const auto text = platform::read_small_file(path, kMaxReceiptBytes, platform::FollowLinks::no);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory)
      return kNone;
    return discard(path);
  }
  const std::optional<LifecycleReceipt> receipt = parse_receipt(*text);
  if (!receipt)
    return discard(path);

  std::error_code error;
  if (!std::filesystem::remove(path, error) || error)
    return kUnknown;
  return PreviousRun{.exit = receipt->clean_exit ? PreviousExit::clean : PreviousExit::unclean,
                     .web_process_termination = receipt->web_process_termination};
}

}  // namespace quillon
