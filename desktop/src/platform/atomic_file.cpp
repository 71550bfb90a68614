// Whole-file replacement and first-writer-wins creation, built on the
// platform's file primitives.

#include <string>

#include "core/uuid.hpp"
#include "platform/file.hpp"

namespace quillon::platform {
namespace {

// With prefix ".a-" and suffix ".tmp", the target /d/state.json gives /d/.a-<uuid>.tmp. The fresh
// UUID keeps concurrent writers of one target from sharing a temporary file.
std::filesystem::path temporary_path(const std::filesystem::path& target, TemporaryName name) {
  std::string file_name(name.prefix);
  file_name += Uuid::new_v4().hyphenated();
  file_name += name.suffix;
  return target.parent_path() / file_name;
}

}  // namespace

OsStatus write_file_atomically(const std::filesystem::path& target,
                               std::span<const std::uint8_t> data, TemporaryName name) {
  const std::filesystem::path temporary = temporary_path(target, name);
  OsStatus written = write_new_file_durably(temporary, data);
  // The rename waits for a successful durable write; otherwise a crash could leave the target's
  // name on incomplete data.
  if (written)
    written = rename_replacing(temporary, target);
  // Covers a failed write and a failed rename alike; after a successful rename the temporary name
  // is already gone.
  if (!written)
    remove_file_quietly(temporary);
  return written;
}

OsResult<CreateOnceOutcome> create_file_once(const std::filesystem::path& target,
                                             std::span<const std::uint8_t> data,
                                             TemporaryName name) {
  const std::filesystem::path temporary = temporary_path(target, name);
  if (OsStatus written = write_new_file_durably(temporary, data); !written) {
    remove_file_quietly(temporary);
    return std::unexpected(written.error());
  }
  OsStatus linked = hard_link_no_replace(temporary, target);
  // Dropping the temporary name is right either way: a linked target keeps the data under its own
  // name, and the link's error is already held in `linked`.
  remove_file_quietly(temporary);
  if (linked)
    return CreateOnceOutcome::created;
  // Losing the race is a normal outcome, not an error; the caller's data is discarded.
  if (linked.error() == std::errc::file_exists)
    return CreateOnceOutcome::already_exists;
  return std::unexpected(linked.error());
}

}  // namespace quillon::platform
