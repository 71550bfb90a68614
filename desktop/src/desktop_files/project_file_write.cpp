/*
 * Carries out one file write as a fixed sequence: decode the content, take the activity guard,
 * open the target, write, close. Each step returns its error at once, so bad base64 is reported
 * before a folder or file is touched. Two helpers open the target, one beneath an open root handle
 * and one by the plain path. Both yield the same kind of owned descriptor, so the writing steps do
 * not depend on which ran.
 */
#include "desktop_files/project_file_write.hpp"

#include <filesystem>
#include <span>
#include <vector>

#include "core/encoding.hpp"
#include "desktop_files/project_confinement.hpp"

namespace quillon {
namespace {

std::unexpected<ErrorText> os_failure(std::string_view prefix, const std::error_code& error) {
  return fail(std::string(prefix) + error.message());
}

// Opens the target beneath the project folder, making its missing folders.
Result<platform::OwnedFd> open_confined(const std::string& path, const std::string& root,
                                        platform::WriteMode mode) {
  auto names = names_below_root(path, root);
  if (!names)
    return std::unexpected(names.error());
  auto folder = platform::open_directory_handle(root);
  if (!folder) {
    return fail("Allowed root error: could not open project folder '" + root +
                "': " + folder.error().message());
  }
  // The path check refuses the root itself, so there is at least one name and the subtraction
  // cannot wrap. For root /p and path /p/a/b.txt the names are a and b.txt: a is made as a folder,
  // b.txt is opened as the file.
  const std::span<const std::string> all(*names);
  if (auto made = platform::create_directories_beneath(*folder, all.first(all.size() - 1)); !made)
    return os_failure("Mkdir error: ", made.error());
  auto file = platform::open_for_writing_beneath(*folder, all, mode);
  if (!file)
    return os_failure("Open error: ", file.error());
  return std::move(*file);
}

Result<platform::OwnedFd> open_unconfined(const std::string& path, platform::WriteMode mode) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare name such as notes.txt has an empty parent, and then there is no folder to make.
  if (!parent.empty()) {
    if (auto made = platform::create_directories(parent); !made)
      return os_failure("Mkdir error: ", made.error());
  }
  auto file = platform::open_for_writing(path, mode);
  if (!file)
    return os_failure("Open error: ", file.error());
  return std::move(*file);
}

}  // namespace

Result<nlohmann::ordered_json> write_project_file(const FileWriteRequest& request,
                                                  platform::WriteMode mode,
                                                  DesktopUpdateState& update_state) {
  // Declared outside the branch because `bytes` may view it until the write ends. Plain text is
  // viewed in place in the request, without a copy.
  std::vector<std::uint8_t> decoded;
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(request.content.data()),
                                      request.content.size());
  if (request.is_base64) {
    auto content = decode_base64_strict(request.content);
    if (!content)
      return fail("Base64 decode error: " + content.error());
    decoded = std::move(*content);
    bytes = decoded;
  }

  auto guard = update_state.take_activity_guard();
  if (!guard)
    return std::unexpected(guard.error());

  // The root text is used as given; only its blankness is judged trimmed.
  auto file = confines(request.allowed_root)
                  ? open_confined(request.path, *request.allowed_root, mode)
                  : open_unconfined(request.path, mode);
  if (!file)
    return std::unexpected(file.error());
  if (auto written = platform::write_all(*file, bytes); !written)
    return os_failure("Write error: ", written.error());
  // A delayed write error (a full network share, a quota) shows only here.
  if (auto closed = file->close(); !closed)
    return os_failure("Write error: ", closed.error());
  nlohmann::ordered_json ok;
  ok["ok"] = true;
  return ok;
}

}  // namespace quillon
