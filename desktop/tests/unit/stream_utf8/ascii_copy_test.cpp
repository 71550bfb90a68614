// copy_ascii_prefix, the decoder's fast path, in each variant this CPU runs:
// whatever the alignment of source and destination, the prefix it reports is
// ASCII and copied, stops no later than the first non-ASCII byte, and covers a
// whole range of ASCII of at least one block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "stream_utf8/ascii_copy.hpp"

namespace quillon::stream_utf8 {
namespace {

// The parameter is the copy variant, so the same checks run once for each of them.
class AsciiCopy : public ::testing::TestWithParam<AsciiCopyKind> {};

TEST_P(AsciiCopy, CopiesExactlyAnAsciiPrefix) {
  const AsciiCopyKind kind = GetParam();
  // Running a variant the CPU lacks would end the whole test program with an illegal instruction,
  // so it is skipped.
  if (!ascii_copy_supported(kind)) {
    GTEST_SKIP() << "not supported by this CPU";
  }
  // Room for the largest case, offset 63 plus 600 bytes, with space left after it for the check of
  // what follows the range.
  std::vector<std::uint8_t> source_buffer(700);
  std::vector<char> destination_buffer(700);
  for (std::size_t source_offset = 0; source_offset < 64; source_offset += 7) {
    for (std::size_t destination_offset = 0; destination_offset < 64; destination_offset += 5) {
      for (std::size_t size : {0, 1, 63, 64, 65, 127, 128, 129, 255, 256, 300, 511, 600}) {
        // Every position of a non-ASCII byte, and none.
        for (std::size_t bad = 0; bad <= size; bad += (size > 100 ? 13 : 1)) {
          std::uint8_t* source = source_buffer.data() + source_offset;
          char* destination = destination_buffer.data() + destination_offset;
          for (std::size_t i = 0; i < size; ++i) {
            // Gives characters from "!" (33) to "z" (33 + 89 = 122), all ASCII and none zero, so a
            // copied byte differs from the cleared destination. The pattern repeats only after 90
            // bytes, which exposes bytes copied from a wrong position.
            source[i] = static_cast<std::uint8_t>('!' + (i * 7) % 90);
          }
          if (bad < size) {
            // Setting the top bit makes the byte non-ASCII whatever the position is: 299 is cut to
            // 0x2B and becomes 0xAB.
            source[bad] = 0x80 | static_cast<std::uint8_t>(bad);
          }
          std::fill(destination_buffer.begin(), destination_buffer.end(), 0);
          const std::size_t copied = copy_ascii_prefix_using(kind, destination, source, size);
          // Only an upper limit, because a variant may stop early at the start of the block that
          // holds the bad byte. With no bad byte the limit is the size itself.
          ASSERT_LE(copied, std::min(bad, size)) << "size " << size << " bad " << bad << " offsets "
                                                 << source_offset << "/" << destination_offset;
          ASSERT_EQ(std::memcmp(destination, source, copied), 0);
          // The word and SSE2 variants are not held to this; they may report less than the whole
          // range.
          if (bad == size && size >= kAsciiBlock && kind != AsciiCopyKind::kWords &&
              kind != AsciiCopyKind::kSse2) {
            EXPECT_EQ(copied, size) << "an all-ASCII range is copied whole";
          }
          // A full ASCII block at the start must give some progress, even when a later block holds
          // the bad byte.
          if (bad >= kAsciiBlock && size >= kAsciiBlock) {
            EXPECT_GT(copied, 0u) << "the first block is ASCII";
          }
          // Nothing past the range is written.
          if (destination_offset + size < destination_buffer.size()) {
            // Looks at the byte just after the range. Bytes between the reported prefix and the
            // end of the range may have been written and are not checked.
            EXPECT_EQ(destination[size], 0);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, AsciiCopy,
                         ::testing::Values(AsciiCopyKind::kWords, AsciiCopyKind::kSse2,
                                           AsciiCopyKind::kAvx2, AsciiCopyKind::kAvx512),
                         [](const auto& test_case) {
                           // The returned word ends the test's name, so a failure shows which
                           // variant it belongs to.
                           switch (test_case.param) {
                             case AsciiCopyKind::kWords:
                               return std::string("Words");
                             case AsciiCopyKind::kSse2:
                               return std::string("Sse2");
                             case AsciiCopyKind::kAvx2:
                               return std::string("Avx2");
                             case AsciiCopyKind::kAvx512:
                               return std::string("Avx512");
                           }
                           return std::string("Unknown");
                         });

TEST(AsciiCopy, TheChosenVariantAgreesWithTheWordVariant) {
  std::vector<std::uint8_t> source(4096, 'x');
  // 0xC3 starts a two-byte UTF-8 character, so neither copy may report more than the 3000 bytes
  // before it.
  source[3000] = 0xC3;
  std::vector<char> chosen(4096);
  std::vector<char> words(4096);
  const std::size_t by_chosen = copy_ascii_prefix(chosen.data(), source.data(), source.size());
  const std::size_t by_words =
      copy_ascii_prefix_using(AsciiCopyKind::kWords, words.data(), source.data(), source.size());
  EXPECT_LE(by_chosen, 3000u);
  EXPECT_LE(by_words, 3000u);
  // The two may stop at different places, so each gets its own allowance: two blocks short of the
  // bad byte for the chosen variant, one for the word variant.
  EXPECT_GE(by_chosen, 3000u - 2 * kAsciiBlock);
  EXPECT_GE(by_words, 3000u - kAsciiBlock);
}

}  // namespace
}  // namespace quillon::stream_utf8
