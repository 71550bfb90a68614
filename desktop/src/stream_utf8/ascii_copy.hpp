#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon::stream_utf8 {

// The bytes copy_ascii_prefix checks at a time; a range shorter than this is
// left to the caller.
inline constexpr std::size_t kAsciiBlock = 64;

// Copies a prefix of `source` to `destination` for as long as it is ASCII, a
// block at a time, and returns the length of the prefix it copied: every
// byte before it is ASCII and copied, and the first non-ASCII byte (if any)
// is at or shortly after it. The ranges must not overlap.
//
// Checking and copying in one pass is what lets the common case, a chunk of
// plain ASCII output, cost about as much as the copy into the result text
// that any decoder must make. Where the CPU has AVX-512 or AVX2 the loop uses
// it (chosen once at run time); otherwise SSE2 on x86-64, or 8-byte words
// elsewhere.
std::size_t copy_ascii_prefix(char* destination, const std::uint8_t* source,
                              std::size_t size) noexcept;

// The implementations of copy_ascii_prefix, so tests can run each one this
// CPU supports; copy_ascii_prefix uses the widest.
enum class AsciiCopyKind { kWords, kSse2, kAvx2, kAvx512 };
bool ascii_copy_supported(AsciiCopyKind kind) noexcept;
std::size_t copy_ascii_prefix_using(AsciiCopyKind kind, char* destination,
                                    const std::uint8_t* source, std::size_t size) noexcept;

}  // namespace quillon::stream_utf8
