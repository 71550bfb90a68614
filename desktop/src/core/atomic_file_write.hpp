#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace quillon {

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
// failure. The error is the operating system's description.
Status write_file_atomically(const std::filesystem::path& target,
                             std::span<const std::uint8_t> data, TemporaryName name);

enum class CreateOnceOutcome : std::uint8_t { created, already_exists };

// Creates the target with `data` only if nothing exists there yet, with the
// same never-half-written guarantee: the temporary file is hard-linked to the
// target, which never replaces an existing entry. Of several processes racing
// on the same target exactly one creates it; the others learn that it exists.
// The temporary file is removed in every case.
Result<CreateOnceOutcome> create_file_once(const std::filesystem::path& target,
                                           std::span<const std::uint8_t> data, TemporaryName name);

}  // namespace quillon
