// The decoder's property: for any byte stream and any way of cutting it into
// chunks, the concatenation of all decode results and the finish result equals
// the lossy decoding of the whole stream. The streams are random mixes of
// well-formed text and every kind of ill-formed sequence, cut at random
// boundaries; the seeds are fixed so a failure can be reproduced.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "reference_decoder.hpp"
#include "stream_utf8/stream_utf8_decoder.hpp"

namespace quillon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A random source with an explicit algorithm, so the same seed gives the same
// streams with any standard library (the distributions of <random> are not
// specified bit for bit).
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : engine_(seed) {}
  // A number in [low, high].
  std::uint32_t between(std::uint32_t low, std::uint32_t high) {
    return low + static_cast<std::uint32_t>(engine_() % (std::uint64_t{high} - low + 1));
  }
  bool one_in(std::uint32_t n) { return between(1, n) == 1; }

 private:
  std::mt19937_64 engine_;
};

void encode(std::uint32_t code_point, Bytes& out) {
  if (code_point < 0x80) {
    out.push_back(static_cast<std::uint8_t>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (code_point & 0x3F)));
  }
}

std::uint32_t random_scalar_of_length(Dice& dice, int length) {
  switch (length) {
    case 1:
      return dice.between(0x00, 0x7F);
    case 2:
      return dice.between(0x80, 0x7FF);
    case 3: {
      std::uint32_t code_point = dice.between(0x800, 0xFFFF - 0x800);
      return code_point >= 0xD800 ? code_point + 0x800 : code_point;  // skip surrogates
    }
    default:
      return dice.between(0x10000, 0x10FFFF);
  }
}

std::uint8_t continuation(Dice& dice) {
  return static_cast<std::uint8_t>(dice.between(0x80, 0xBF));
}

// Appends one piece of a test stream: mostly text, often something ill-formed.
void append_piece(Dice& dice, Bytes& out) {
  switch (dice.between(0, 13)) {
    case 0:
    case 1: {  // a run of ASCII, long enough to reach the word-wise scan
      const std::uint32_t length = dice.between(1, 70);
      for (std::uint32_t i = 0; i < length; ++i) {
        out.push_back(static_cast<std::uint8_t>(dice.between(0x20, 0x7E)));
      }
      break;
    }
    case 2:
    case 3:
    case 4:
    case 5: {  // a well-formed character of 1 to 4 bytes
      encode(random_scalar_of_length(dice, static_cast<int>(dice.between(1, 4))), out);
      break;
    }
    case 6: {  // a well-formed character cut short
      Bytes whole;
      encode(random_scalar_of_length(dice, static_cast<int>(dice.between(2, 4))), whole);
      out.insert(out.end(), whole.begin(),
                 whole.begin() + dice.between(1, static_cast<std::uint32_t>(whole.size()) - 1));
      break;
    }
    case 7:  // a lone continuation byte
      out.push_back(continuation(dice));
      break;
    case 8: {  // bytes that never start a sequence: C0, C1, F5..FF
      static constexpr std::uint8_t kNever[] = {0xC0, 0xC1, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
                                                0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
      out.push_back(kNever[dice.between(0, sizeof kNever - 1)]);
      if (dice.one_in(2)) {
        out.push_back(continuation(dice));
      }
      break;
    }
    case 9:  // overlong three-byte form E0 80..9F xx
      out.push_back(0xE0);
      out.push_back(static_cast<std::uint8_t>(dice.between(0x80, 0x9F)));
      out.push_back(continuation(dice));
      break;
    case 10:  // overlong four-byte form F0 80..8F xx xx
      out.push_back(0xF0);
      out.push_back(static_cast<std::uint8_t>(dice.between(0x80, 0x8F)));
      out.push_back(continuation(dice));
      out.push_back(continuation(dice));
      break;
    case 11:  // an encoded surrogate ED A0..BF xx
      out.push_back(0xED);
      out.push_back(static_cast<std::uint8_t>(dice.between(0xA0, 0xBF)));
      out.push_back(continuation(dice));
      break;
    case 12:  // above U+10FFFF: F4 90..BF xx xx
      out.push_back(0xF4);
      out.push_back(static_cast<std::uint8_t>(dice.between(0x90, 0xBF)));
      out.push_back(continuation(dice));
      out.push_back(continuation(dice));
      break;
    default:  // any byte at all
      out.push_back(static_cast<std::uint8_t>(dice.between(0x00, 0xFF)));
      break;
  }
}

Bytes random_stream(Dice& dice, std::size_t at_least) {
  Bytes stream;
  while (stream.size() < at_least) {
    append_piece(dice, stream);
  }
  return stream;
}

// Chunk lengths: mostly tiny (so boundaries fall inside sequences), sometimes
// empty, sometimes a full read of a streamed command.
std::size_t random_chunk_length(Dice& dice) {
  switch (dice.between(0, 9)) {
    case 0:
      return 0;
    case 1:
    case 2:
    case 3:
      return dice.between(1, 4);
    case 4:
    case 5:
    case 6:
      return dice.between(5, 40);
    case 7:
    case 8:
      return dice.between(41, 600);
    default:
      return 4096;
  }
}

std::string decode_in_chunks(std::span<const std::uint8_t> stream, Dice& dice) {
  StreamUtf8Decoder decoder;
  std::string text;
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t length = std::min(random_chunk_length(dice), stream.size() - at);
    const std::optional<std::string> piece = decoder.decode(stream.subspan(at, length));
    if (piece) {
      EXPECT_FALSE(piece->empty()) << "decode returned an empty text instead of nothing";
      text += *piece;
    }
    EXPECT_LE(decoder.pending_len(), StreamUtf8Decoder::kMaxCarried);
    at += length;
  }
  if (auto last = decoder.finish()) {
    text += *last;
  }
  return text;
}

class RandomStreams : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(RandomStreams, ChunkedDecodingEqualsWholeStreamReference) {
  Dice dice(GetParam());
  for (int stream_index = 0; stream_index < 40; ++stream_index) {
    const Bytes stream = random_stream(dice, dice.between(0, 3000));
    const std::string expected = testing::reference_lossy_decode(stream);
    for (int cutting = 0; cutting < 8; ++cutting) {
      ASSERT_EQ(decode_in_chunks(stream, dice), expected)
          << "seed " << GetParam() << ", stream " << stream_index << ", cutting " << cutting;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FixedSeeds, RandomStreams,
                         ::testing::Values(1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610,
                                           987, 1597));

// Every stream of up to four bytes over an alphabet with each boundary of
// Table 3-7 (the first and last byte of every range), cut in every possible
// way. Small sequences are where the carry logic has its corners.
TEST(ShortStreams, EveryCuttingOfEveryShortStreamOverBoundaryBytes) {
  static constexpr std::uint8_t kAlphabet[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                               0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED,
                                               0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  constexpr std::size_t kLetters = sizeof kAlphabet;
  for (std::size_t length = 1; length <= 4; ++length) {
    std::size_t streams = 1;
    for (std::size_t i = 0; i < length; ++i) {
      streams *= kLetters;
    }
    Bytes stream(length);
    for (std::size_t index = 0; index < streams; ++index) {
      std::size_t rest = index;
      for (std::size_t i = 0; i < length; ++i) {
        stream[i] = kAlphabet[rest % kLetters];
        rest /= kLetters;
      }
      const std::string expected = testing::reference_lossy_decode(stream);
      // Bit k of `cuts` set: a chunk boundary after byte k.
      for (std::uint32_t cuts = 0; cuts < (1u << (length - 1)); ++cuts) {
        StreamUtf8Decoder decoder;
        std::string text;
        std::size_t start = 0;
        for (std::size_t k = 0; k < length; ++k) {
          if (k + 1 == length || (cuts >> k) & 1u) {
            if (auto piece = decoder.decode(std::span(stream).subspan(start, k + 1 - start))) {
              text += *piece;
            }
            start = k + 1;
          }
        }
        if (auto last = decoder.finish()) {
          text += *last;
        }
        if (text != expected) {
          ADD_FAILURE() << "stream index " << index << " of length " << length << ", cuts " << cuts;
          return;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillon
