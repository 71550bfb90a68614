#include "stream_utf8/ascii_copy.hpp"

#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#define QUILLON_ASCII_COPY_X86 1
#include <immintrin.h>
#endif

namespace quillon::stream_utf8 {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Portable: eight words per block, their high bits tested together.
[[maybe_unused]] std::size_t copy_words(char* destination, const std::uint8_t* source,
                                        std::size_t size) noexcept {
  std::size_t at = 0;
  for (; at + kAsciiBlock <= size; at += kAsciiBlock) {
    std::uint64_t words[kAsciiBlock / 8];
    std::memcpy(words, source + at, kAsciiBlock);
    std::uint64_t any = 0;
    for (std::uint64_t word : words) {
      any |= word;
    }
    if ((any & kHighBits) != 0) {
      break;
    }
    std::memcpy(destination + at, words, kAsciiBlock);
  }
  return at;
}

#if QUILLON_ASCII_COPY_X86

// The wide loops store to 64-byte-aligned addresses: a store that straddles
// two cache lines costs about twice as much, and malloc only aligns to 16.
// The first block is copied unaligned, then the position moves on to where
// the destination is aligned (the bytes in between are simply stored twice).
inline std::size_t first_aligned_position(const char* destination) noexcept {
  return kAsciiBlock - (reinterpret_cast<std::uintptr_t>(destination) & (kAsciiBlock - 1));
}

// After the aligned blocks, less than a block may be left. A last block that
// ends exactly at the end (overlapping bytes already copied) finishes the
// range without a scalar tail.
template <typename CopyBlock>
inline std::size_t finish_with_last_block(char* destination, const std::uint8_t* source,
                                          std::size_t size, std::size_t at,
                                          CopyBlock copy_block) noexcept {
  if (at < size && at + kAsciiBlock > size &&
      copy_block(destination + size - kAsciiBlock, source + size - kAsciiBlock)) {
    return size;
  }
  return at;
}

// SSE2 is part of x86-64, so this needs no check. Its 16-byte stores are
// aligned by malloc already.
std::size_t copy_sse2(char* destination, const std::uint8_t* source, std::size_t size) noexcept {
  std::size_t at = 0;
  for (; at + kAsciiBlock <= size; at += kAsciiBlock) {
    const auto* in = reinterpret_cast<const __m128i*>(source + at);
    const __m128i a = _mm_loadu_si128(in);
    const __m128i b = _mm_loadu_si128(in + 1);
    const __m128i c = _mm_loadu_si128(in + 2);
    const __m128i d = _mm_loadu_si128(in + 3);
    // The sign bit of each byte is its high bit.
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) {
      break;
    }
    auto* out = reinterpret_cast<__m128i*>(destination + at);
    _mm_storeu_si128(out, a);
    _mm_storeu_si128(out + 1, b);
    _mm_storeu_si128(out + 2, c);
    _mm_storeu_si128(out + 3, d);
  }
  return at;
}

__attribute__((target("avx2"))) inline bool copy_block_avx2(char* destination,
                                                            const std::uint8_t* source) noexcept {
  const auto* in = reinterpret_cast<const __m256i*>(source);
  const __m256i a = _mm256_loadu_si256(in);
  const __m256i b = _mm256_loadu_si256(in + 1);
  if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0) {
    return false;
  }
  auto* out = reinterpret_cast<__m256i*>(destination);
  _mm256_storeu_si256(out, a);
  _mm256_storeu_si256(out + 1, b);
  return true;
}

__attribute__((target("avx2"))) std::size_t copy_avx2(char* destination, const std::uint8_t* source,
                                                      std::size_t size) noexcept {
  if (size < kAsciiBlock || !copy_block_avx2(destination, source)) {
    return 0;
  }
  std::size_t at = first_aligned_position(destination);
  // Two blocks per step, so the loop's own work is spread over more bytes.
  for (; at + 2 * kAsciiBlock <= size; at += 2 * kAsciiBlock) {
    const auto* in = reinterpret_cast<const __m256i*>(source + at);
    const __m256i a = _mm256_loadu_si256(in);
    const __m256i b = _mm256_loadu_si256(in + 1);
    const __m256i c = _mm256_loadu_si256(in + 2);
    const __m256i d = _mm256_loadu_si256(in + 3);
    if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d))) != 0) {
      break;
    }
    auto* out = reinterpret_cast<__m256i*>(destination + at);
    _mm256_store_si256(out, a);
    _mm256_store_si256(out + 1, b);
    _mm256_store_si256(out + 2, c);
    _mm256_store_si256(out + 3, d);
  }
  if (at + kAsciiBlock <= size && copy_block_avx2(destination + at, source + at)) {
    at += kAsciiBlock;
  }
  return finish_with_last_block(destination, source, size, at, copy_block_avx2);
}

__attribute__((target("avx512f,avx512bw"))) inline bool copy_block_avx512(
    char* destination, const std::uint8_t* source) noexcept {
  const __m512i a = _mm512_loadu_si512(source);
  if (_mm512_movepi8_mask(a) != 0) {
    return false;
  }
  _mm512_storeu_si512(destination, a);
  return true;
}

__attribute__((target("avx512f,avx512bw"))) std::size_t copy_avx512(char* destination,
                                                                    const std::uint8_t* source,
                                                                    std::size_t size) noexcept {
  if (size < kAsciiBlock || !copy_block_avx512(destination, source)) {
    return 0;
  }
  std::size_t at = first_aligned_position(destination);
  // Four blocks per step: with one 64-byte store per cycle, the loop's own
  // instructions would otherwise be what limits it.
  for (; at + 4 * kAsciiBlock <= size; at += 4 * kAsciiBlock) {
    const std::uint8_t* in = source + at;
    const __m512i a = _mm512_loadu_si512(in);
    const __m512i b = _mm512_loadu_si512(in + kAsciiBlock);
    const __m512i c = _mm512_loadu_si512(in + 2 * kAsciiBlock);
    const __m512i d = _mm512_loadu_si512(in + 3 * kAsciiBlock);
    // 0xFE: the OR of three operands.
    const __m512i any = _mm512_ternarylogic_epi64(a, b, _mm512_or_si512(c, d), 0xFE);
    if (_mm512_movepi8_mask(any) != 0) {
      break;
    }
    char* out = destination + at;
    _mm512_store_si512(out, a);
    _mm512_store_si512(out + kAsciiBlock, b);
    _mm512_store_si512(out + 2 * kAsciiBlock, c);
    _mm512_store_si512(out + 3 * kAsciiBlock, d);
  }
  while (at + kAsciiBlock <= size && copy_block_avx512(destination + at, source + at)) {
    at += kAsciiBlock;
  }
  return finish_with_last_block(destination, source, size, at, copy_block_avx512);
}

using CopyFunction = std::size_t (*)(char*, const std::uint8_t*, std::size_t) noexcept;

CopyFunction pick_copy() noexcept {
  // libgcc's check includes whether the operating system saves the wide
  // registers (XGETBV), not only what the CPU reports.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw")) {
    return copy_avx512;
  }
  if (__builtin_cpu_supports("avx2")) {
    return copy_avx2;
  }
  return copy_sse2;
}

#endif

}  // namespace

bool ascii_copy_supported(AsciiCopyKind kind) noexcept {
  switch (kind) {
    case AsciiCopyKind::kWords:
      return true;
#if QUILLON_ASCII_COPY_X86
    case AsciiCopyKind::kSse2:
      return true;
    case AsciiCopyKind::kAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
    case AsciiCopyKind::kAvx512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512bw");
#endif
    default:
      return false;
  }
}

std::size_t copy_ascii_prefix_using(AsciiCopyKind kind, char* destination,
                                    const std::uint8_t* source, std::size_t size) noexcept {
  switch (kind) {
#if QUILLON_ASCII_COPY_X86
    case AsciiCopyKind::kSse2:
      return copy_sse2(destination, source, size);
    case AsciiCopyKind::kAvx2:
      return copy_avx2(destination, source, size);
    case AsciiCopyKind::kAvx512:
      return copy_avx512(destination, source, size);
#endif
    default:
      return copy_words(destination, source, size);
  }
}

std::size_t copy_ascii_prefix(char* destination, const std::uint8_t* source,
                              std::size_t size) noexcept {
#if QUILLON_ASCII_COPY_X86
  // Chosen once; a function-local static is initialised thread-safely.
  static const CopyFunction copy = pick_copy();
  return copy(destination, source, size);
#else
  return copy_words(destination, source, size);
#endif
}

}  // namespace quillon::stream_utf8
