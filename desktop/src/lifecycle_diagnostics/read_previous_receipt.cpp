#include "lifecycle_diagnostics/read_previous_receipt.hpp"

#include <fstream>
#include <string>
#include <system_error>

#include "lifecycle_diagnostics/lifecycle_receipt.hpp"
#include "platform/file_ops.hpp"

namespace quillon {
namespace {

constexpr PreviousRun kUnknown{.exit = PreviousExit::unknown,
                               .web_process_termination = WebProcessTermination::unknown};
constexpr PreviousRun kNone{.exit = PreviousExit::none,
                            .web_process_termination = WebProcessTermination::none};

// Reads at most one byte more than a receipt may hold, so that an oversized
// file is recognised without reading all of it.
std::optional<std::string> read_bounded(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::string content(kMaxReceiptBytes + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (in.bad())
    return std::nullopt;
  content.resize(static_cast<std::size_t>(in.gcount()));
  return content;
}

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

  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found)
    return kNone;
  if (error)
    return kUnknown;
  // Anything but a plain file (a directory, a link, and also a pipe or a
  // device, which could block the read) is not a receipt of this program.
  if (status.type() != std::filesystem::file_type::regular)
    return discard(path);
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxReceiptBytes)
    return discard(path);

  const std::optional<std::string> text = read_bounded(path);
  if (!text || text->size() > kMaxReceiptBytes)
    return discard(path);
  const std::optional<LifecycleReceipt> receipt = parse_receipt(*text);
  if (!receipt)
    return discard(path);

  if (!std::filesystem::remove(path, error) || error)
    return kUnknown;
  return PreviousRun{.exit = receipt->clean_exit ? PreviousExit::clean : PreviousExit::unclean,
                     .web_process_termination = receipt->web_process_termination};
}

}  // namespace quillon
