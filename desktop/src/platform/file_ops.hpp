#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.hpp"

// File primitives that the portable file code builds on. Error texts are the
// operating system's description of the failure ("Permission denied").
namespace quillon::platform {

// Creates `path` exclusively (nothing may exist there, not even a dangling
// link), writes every byte, flushes the data to disk and closes the file.
Status write_new_file_durably(const std::filesystem::path& path,
                              std::span<const std::uint8_t> data);

// Renames `from` over `to` atomically, replacing what is there, then flushes
// the folder so that the new name survives a crash.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

enum class HardLinkOutcome : std::uint8_t { linked, target_exists };

// Gives the file at `from` the second name `to` without ever replacing an
// existing entry at `to`.
Result<HardLinkOutcome> hard_link_no_replace(const std::filesystem::path& from,
                                             const std::filesystem::path& to);

// Removes a file, ignoring every failure (used for clean-up only).
void remove_file_quietly(const std::filesystem::path& path) noexcept;

}  // namespace quillon::platform
