#include "stream_utf8/utf8_scan.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace quillon::stream_utf8 {
namespace {

// What a lead byte asks of the bytes after it: how many continuation bytes
// follow, and the range the first of them must fall in. The ranges narrower
// than 80..BF are what keep overlong forms (E0 80..9F, F0 80..8F), encoded
// surrogates (ED A0..BF) and code points above U+10FFFF (F4 90..BF) out; a
// byte outside the range ends the ill-formed sequence before it. Bytes that
// can never start a sequence (80..C1, F5..FF) have no continuation bytes and
// an empty range.
struct LeadRule {
  std::uint8_t continuation_bytes;
  std::uint8_t second_min;
  std::uint8_t second_max;
};

constexpr std::array<LeadRule, 256> make_lead_rules() {
  std::array<LeadRule, 256> rules{};
  for (int byte = 0; byte < 256; ++byte) {
    LeadRule rule{0, 1, 0};
    if (byte >= 0xC2 && byte <= 0xDF) {
      rule = {1, 0x80, 0xBF};
    } else if (byte == 0xE0) {
      rule = {2, 0xA0, 0xBF};
    } else if (byte == 0xED) {
      rule = {2, 0x80, 0x9F};
    } else if (byte >= 0xE1 && byte <= 0xEF) {
      rule = {2, 0x80, 0xBF};
    } else if (byte == 0xF0) {
      rule = {3, 0x90, 0xBF};
    } else if (byte == 0xF4) {
      rule = {3, 0x80, 0x8F};
    } else if (byte >= 0xF1 && byte <= 0xF3) {
      rule = {3, 0x80, 0xBF};
    }
    rules[static_cast<std::size_t>(byte)] = rule;
  }
  return rules;
}

constexpr std::array<LeadRule, 256> kLeadRules = make_lead_rules();

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline std::uint64_t load64(const std::uint8_t* bytes) noexcept {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The index of the first byte at or after `i` that is not ASCII, or `size`.
// Reads 32 bytes per step while they are all ASCII (four words ORed together,
// so one test covers them), then 8 bytes per step, then single bytes.
inline std::size_t skip_ascii(const std::uint8_t* bytes, std::size_t i, std::size_t size) noexcept {
  while (i + 32 <= size) {
    const std::uint64_t any =
        load64(bytes + i) | load64(bytes + i + 8) | load64(bytes + i + 16) | load64(bytes + i + 24);
    if ((any & kHighBits) != 0) {
      break;
    }
    i += 32;
  }
  while (i + 8 <= size) {
    const std::uint64_t high = load64(bytes + i) & kHighBits;
    if (high != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(high)) / 8;
      } else {
        return i + static_cast<std::size_t>(std::countl_zero(high)) / 8;
      }
    }
    i += 8;
  }
  while (i < size && bytes[i] < 0x80) {
    ++i;
  }
  return i;
}

// 80..BF: the two high bits are 10.
inline bool is_continuation(std::uint8_t byte) noexcept {
  return (byte & 0xC0) == 0x80;
}

inline Sequence scan_at(const std::uint8_t* bytes, std::size_t available) noexcept {
  const std::uint8_t lead = bytes[0];
  if (lead < 0x80) {
    return {SequenceKind::kWellFormed, 1};
  }
  const LeadRule rule = kLeadRules[lead];
  if (rule.continuation_bytes == 0) {
    return {SequenceKind::kIllFormed, 1};
  }
  if (available < 2) {
    return {SequenceKind::kIncomplete, 1};
  }
  if (bytes[1] < rule.second_min || bytes[1] > rule.second_max) {
    return {SequenceKind::kIllFormed, 1};
  }
  for (std::uint8_t k = 2; k <= rule.continuation_bytes; ++k) {
    if (available <= k) {
      return {SequenceKind::kIncomplete, k};
    }
    if ((bytes[k] & 0xC0) != 0x80) {
      return {SequenceKind::kIllFormed, k};
    }
  }
  return {SequenceKind::kWellFormed, static_cast<std::uint8_t>(rule.continuation_bytes + 1)};
}

}  // namespace

Sequence scan_sequence(const std::uint8_t* bytes, std::size_t available) noexcept {
  return scan_at(bytes, available);
}

std::size_t well_formed_prefix(const std::uint8_t* bytes, std::size_t size) noexcept {
  // Written out per sequence length, the common cases in the order of their
  // frequency, so that text in one script runs through a few well-predicted
  // branches per character. The ranges are those of LeadRule.
  std::size_t i = 0;
  while (i < size) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      i = skip_ascii(bytes, i + 1, size);
      continue;
    }
    if (lead < 0xE0) {
      if (lead < 0xC2 || i + 1 >= size || !is_continuation(bytes[i + 1])) {
        return i;
      }
      i += 2;
      continue;
    }
    if (lead < 0xF0) {
      if (i + 2 >= size) {
        return i;
      }
      const LeadRule rule = kLeadRules[lead];
      const std::uint8_t second = bytes[i + 1];
      if (second < rule.second_min || second > rule.second_max || !is_continuation(bytes[i + 2])) {
        return i;
      }
      i += 3;
      continue;
    }
    if (lead > 0xF4 || i + 3 >= size) {
      return i;
    }
    const LeadRule rule = kLeadRules[lead];
    const std::uint8_t second = bytes[i + 1];
    if (second < rule.second_min || second > rule.second_max || !is_continuation(bytes[i + 2]) ||
        !is_continuation(bytes[i + 3])) {
      return i;
    }
    i += 4;
  }
  return size;
}

LossyRun decode_lossy(const std::uint8_t* bytes, std::size_t size, char* text) noexcept {
  char* write = text;
  std::size_t i = 0;
  while (i < size) {
    if (bytes[i] < 0x80) {
      // Eight ASCII bytes at a time where there are eight.
      if (i + 8 <= size) {
        const std::uint64_t word = load64(bytes + i);
        if ((word & kHighBits) == 0) {
          std::memcpy(write, &word, 8);
          write += 8;
          i += 8;
          continue;
        }
      }
      *write++ = static_cast<char>(bytes[i++]);
      continue;
    }
    const Sequence sequence = scan_at(bytes + i, size - i);
    switch (sequence.kind) {
      case SequenceKind::kWellFormed:
        for (std::uint8_t k = 0; k < sequence.length; ++k) {
          *write++ = static_cast<char>(bytes[i + k]);
        }
        break;
      case SequenceKind::kIllFormed:
        write[0] = '\xEF';
        write[1] = '\xBF';
        write[2] = '\xBD';
        write += 3;
        break;
      case SequenceKind::kIncomplete:
        // Only a sequence that reaches the end can be incomplete.
        return {static_cast<std::size_t>(write - text), i};
    }
    i += sequence.length;
  }
  return {static_cast<std::size_t>(write - text), size};
}

}  // namespace quillon::stream_utf8
