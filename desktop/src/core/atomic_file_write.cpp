/*
 * Both writers first put the whole content into a uniquely named file beside the target, and only
 * then give it the target's name. One does so by rename, which replaces an existing target, the
 * other by hard link, which leaves it alone. Error texts from the platform calls are passed on
 * unchanged.
 */
#include "core/atomic_file_write.hpp"

#include <string>

#include "core/uuid.hpp"
#include "platform/file_ops.hpp"

namespace quillon {
namespace {

std::filesystem::path temporary_path(const std::filesystem::path& target, TemporaryName name) {
  std::string file_name(name.prefix);
  file_name += Uuid::new_v4().hyphenated();
  file_name += name.suffix;
  return target.parent_path() / file_name;
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target,
                             std::span<const std::uint8_t> data, TemporaryName name) {
  const std::filesystem::path temporary = temporary_path(target, name);
  Status written = platform::write_new_file_durably(temporary, data);
  if (written)
    written = platform::rename_replacing(temporary, target);
  // Covers a failed write and a failed rename alike; after a successful rename the temporary name
  // is already gone.
  if (!written)
    platform::remove_file_quietly(temporary);
  return written;
}

Result<CreateOnceOutcome> create_file_once(const std::filesystem::path& target,
                                           std::span<const std::uint8_t> data, TemporaryName name) {
  const std::filesystem::path temporary = temporary_path(target, name);
  if (Status written = platform::write_new_file_durably(temporary, data); !written) {
    platform::remove_file_quietly(temporary);
    return fail(written.error());
  }
  auto linked = platform::hard_link_no_replace(temporary, target);
  // Once linked, the data stays reachable through the target, so the temporary name can go
  // whatever the outcome.
  platform::remove_file_quietly(temporary);
  if (!linked)
    return fail(linked.error());
  return *linked == platform::HardLinkOutcome::linked ? CreateOnceOutcome::created
                                                      : CreateOnceOutcome::already_exists;
}

}  // namespace quillon
