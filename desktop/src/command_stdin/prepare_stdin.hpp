#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace quillon::command_stdin {

// The most UTF-8 bytes a `stdin` text may have, before decoding (inclusive).
inline constexpr std::size_t kTextLimit = 2097152;
// The most bytes that will be written to the process, after decoding
// (inclusive).
inline constexpr std::size_t kDataLimit = 1048576;

inline constexpr std::string_view kExceedsLimit = "Command stdin exceeds limit";
inline constexpr std::string_view kInvalidEncoding = "Invalid command stdin encoding";

// The bytes for a process's standard input: nothing when the command has no
// `stdin` (the process inherits the application's input), otherwise the bytes
// to write through a new pipe, possibly none.
using PreparedStdin = std::optional<std::vector<std::uint8_t>>;

// Validates and decodes the `stdin` and `stdinEncoding` of an
// AuthorizedCommandMessage before anything is spawned. An absent
// and a null value are both std::nullopt. `stdinEncoding` is "utf8" (the
// default) or "base64" (strict RFC 4648 with canonical padding), compared
// case-sensitively; it is not examined at all when there is no `stdin`.
// Errors: "Command stdin exceeds limit", "Invalid command stdin encoding".
Result<PreparedStdin> prepare(std::optional<std::string_view> stdin_text,
                              std::optional<std::string_view> stdin_encoding);

}  // namespace quillon::command_stdin
