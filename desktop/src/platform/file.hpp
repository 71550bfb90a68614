#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/os_error.hpp"

// Files as the application keeps them: small files read whole with a bound,
// and files written so that a reader never sees half of one.
namespace quillon::platform {

enum class FollowLinks : bool { no, yes };

// Reads a whole file of at most `limit` bytes. Fails with
// std::errc::file_too_large when it holds more (without reading past the
// limit), no_such_file_or_directory when it is absent, too_many_symbolic_link_levels
// when it is a symbolic link and links are not followed, is_a_directory for a
// folder, and invalid_argument for anything else that is not a plain file (a
// pipe or a device, which could block the read). Files that report no size,
// such as those of /proc, are read to their end.
OsResult<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit,
                                      FollowLinks follow = FollowLinks::yes);

// Creates `path` exclusively (nothing may exist there, not even a dangling
// link), writes every byte, flushes the data to disk and closes the file.
OsStatus write_new_file_durably(const std::filesystem::path& path,
                                std::span<const std::uint8_t> data);

// Renames `from` over `to` atomically, replacing what is there, then flushes
// the folder so that the new name survives a crash.
OsStatus rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Gives the file at `from` the second name `to`, never replacing an existing
// entry at `to` (which fails with std::errc::file_exists).
OsStatus hard_link_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file, ignoring every failure (used for clean-up only).
void remove_file_quietly(const std::filesystem::path& path) noexcept;

// How the temporary file next to the target is named: prefix, a fresh
// version-4 UUID in its hyphenated form, then suffix. The name lives in the
// target's folder so that the final rename or link never crosses file systems.
struct TemporaryName {
  std::string_view prefix;  // e.g. ".keep-awake-"
  std::string_view suffix;  // e.g. ".tmp", or empty
};

// Writes `data` so that a reader sees either the old file or the whole new
// one, never a part: exclusive create of the temporary file, write all, flush
// to disk, then rename over the target. The temporary file is removed on any
// failure.
OsStatus write_file_atomically(const std::filesystem::path& target,
                               std::span<const std::uint8_t> data, TemporaryName name);

enum class CreateOnceOutcome : std::uint8_t { created, already_exists };

// Creates the target with `data` only if nothing exists there yet, with the
// same never-half-written guarantee: the temporary file is hard-linked to the
// target, which never replaces an existing entry. Of several processes racing
// on the same target exactly one creates it; the others learn that it exists.
// The temporary file is removed in every case.
OsResult<CreateOnceOutcome> create_file_once(const std::filesystem::path& target,
                                             std::span<const std::uint8_t> data,
                                             TemporaryName name);

// Files the user owns and names (picked files, generated attachments), read
// and written whole but without holding more of them than needed.

// Reads the file from start to end in pieces of exactly `chunk` bytes (the
// last one shorter; an empty piece is never passed), handing each to
// `consume` before reading the next, so a caller that transforms the bytes
// never holds the whole file. Interrupted reads are retried. Fails with
// is_a_directory for a folder and invalid_argument for anything else that is
// not a plain file (a pipe or device, which could block the read).
OsStatus read_file_in_chunks(const std::filesystem::path& path, std::size_t chunk,
                             const std::function<void(std::span<const std::uint8_t>)>& consume);

// Creates the file or truncates it, then writes every byte. Not atomic: a
// reader may see a part of the new content.
OsStatus replace_file_contents(const std::filesystem::path& path,
                               std::span<const std::uint8_t> data);

// Deletes the file (never a folder, which fails with is_a_directory). A file
// that does not exist counts as deleted.
OsStatus remove_file_if_present(const std::filesystem::path& path);

}  // namespace quillon::platform
