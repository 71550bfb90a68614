// The edge cases of streamed output decoding and a few
// more, as a table: the chunks fed to one decoder, what each decode call
// returns, and what finish returns.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reference_decoder.hpp"
#include "stream_utf8/stream_utf8_decoder.hpp"

namespace quillon {
namespace {

// U+FFFD in UTF-8, the text that stands for one ill-formed piece, so a row that expects three
// errors adds it three times. These constants are std::string objects so that an expression such
// as kEuro + "A" joins texts. The table in cases() copies from them when it is first built, so
// they have to be initialized by then.
const std::string kFffd = "\xEF\xBF\xBD";
const std::string kEuro = "\xE2\x82\xAC";
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, four bytes

// One row of the table: a stream already cut into chunks and the results expected from a single
// decoder that is fed them in order. The name becomes part of the test's name, so it has to be
// unique and made of letters, digits or underscores.
struct DecoderCase {
  const char* name;
  std::vector<std::string> chunks;
  // std::nullopt means that decode returns nothing, which is not the same as an empty text; no row
  // expects an empty text.
  std::vector<std::optional<std::string>> yields;  // one per chunk
  // One replacement when the stream ends inside a character, however many bytes of it were
  // carried, otherwise nothing.
  std::optional<std::string> at_finish;
};

// Joins the chunks back into the uncut stream for the reference decoder. Appending std::string
// objects keeps embedded NUL bytes, which the NulBytesPassThrough row needs.
std::string concat(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& part : parts) {
    all += part;
  }
  return all;
}

// The table is a function-local static, built on the first call, so the returned reference stays
// valid for the rest of the run.
const std::vector<DecoderCase>& cases() {
  // Some literals are split because a hex escape takes in every hex digit that follows: "\xAC" "A"
  // is two bytes, while "\xACA" would be one escape that does not fit in a char. Expected
  // replacements follow the maximal subparts. In EncodedSurrogate, ED allows only 80..9F next, so
  // A0 ends it with one replacement, and A0 and 80, which cannot start a character, give one each:
  // three in all.
  static const std::vector<DecoderCase> table = {
      // The cases that matter most for streamed output.
      {"EuroSplitAfterFirstByte",
       {"\xE2",
        "\x82\xAC"
        "A"},
       {std::nullopt, kEuro + "A"},
       std::nullopt},
      {"EuroSplitBeforeLastByte", {"\xE2\x82", "\xAC"}, {std::nullopt, kEuro}, std::nullopt},
      {"FourByteCharacterOneBytePerChunk",
       {"\xF0", "\x9F", "\x98", "\x80"},
       {std::nullopt, std::nullopt, std::nullopt, kGrin},
       std::nullopt},
      {"CarriedPrefixEndedByAscii", {"\xE2\x82", "A"}, {std::nullopt, kFffd + "A"}, std::nullopt},
      {"OneReplacementForLeadAndContinuation",
       {"\xE2",
        "\x82"
        "A"},
       {std::nullopt, kFffd + "A"},
       std::nullopt},
      {"EncodedSurrogate",
       {"\xED", "\xA0\x80"},
       {std::nullopt, kFffd + kFffd + kFffd},
       std::nullopt},
      {"InvalidByteThenAscii",
       {"\xFF"
        "A"},
       {kFffd + "A"},
       std::nullopt},
      {"StreamEndsInsideCharacter", {"\xE2\x82"}, {std::nullopt}, kFffd},
      {"StreamEndsCleanly", {"abc"}, {"abc"}, std::nullopt},
      {"AsciiChunkUnchanged",
       {"The quick brown fox jumps over the lazy dog.\n\t0123456789~"},
       {"The quick brown fox jumps over the lazy dog.\n\t0123456789~"},
       std::nullopt},

      // Carry handling.
      {"EmptyChunkKeepsTheCarry",
       {"\xE2", "", "\x82", "", "\xAC"},
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, kEuro},
       std::nullopt},
      {"EmptyStream", {}, {}, std::nullopt},
      {"OnlyEmptyChunks", {"", ""}, {std::nullopt, std::nullopt}, std::nullopt},
      {"EuroOneBytePerChunk",
       {"\xE2", "\x82", "\xAC"},
       {std::nullopt, std::nullopt, kEuro},
       std::nullopt},
      {"FourByteSplitTwoTwo",
       {"\xF0\x9F",
        "\x98\x80"
        "b"},
       {std::nullopt, kGrin + "b"},
       std::nullopt},
      {"FourByteSplitThreeOne", {"a\xF0\x9F\x98", "\x80"}, {"a", kGrin}, std::nullopt},
      {"CompletedCharacterThenNewCarry",
       {"\xE2", "\x82\xAC\xE2\x82", "\xAC"},
       {std::nullopt, kEuro, kEuro},
       std::nullopt},
      {"CarryErrorAtFirstChunkByteKeepsThatByte",
       {"\xE2", "AB"},
       {std::nullopt, kFffd + "AB"},
       std::nullopt},
      {"CarryErrorByNewLeadByte",
       {"\xE2\x82", "\xE2\x82\xAC"},
       {std::nullopt, kFffd + kEuro},
       std::nullopt},
      {"CarryErrorThenRestOfChunkCarried",
       {"\xF0\x9F", "\x41\xF0\x9F"},
       {std::nullopt, kFffd + "A"},
       kFffd},
      {"CarryStillIncompleteThenFinish", {"\xF0", "\x9F\x98"}, {std::nullopt, std::nullopt}, kFffd},
      {"CarryOfOneByteThenFinish", {"abc\xC3"}, {"abc"}, kFffd},
      {"TwoByteCharacterSplit",
       {"\xC3", "\xA9t\xC3\xA9"},
       {std::nullopt, "\xC3\xA9t\xC3\xA9"},
       std::nullopt},

      // Ill-formed sequences: each maximal subpart is one replacement.
      {"OverlongThreeByteSplit",
       {"\xE0", "\x80\x80"},
       {std::nullopt, kFffd + kFffd + kFffd},
       std::nullopt},
      {"OverlongThreeByteWhole", {"\xE0\x9F\xBF"}, {kFffd + kFffd + kFffd}, std::nullopt},
      {"SmallestThreeByte", {"\xE0", "\xA0\x80"}, {std::nullopt, "\xE0\xA0\x80"}, std::nullopt},
      {"OverlongFourByte",
       {"\xF0", "\x8F\xBF\xBF"},
       {std::nullopt, kFffd + kFffd + kFffd + kFffd},
       std::nullopt},
      {"AboveU10FFFF",
       {"\xF4", "\x90\x80\x80"},
       {std::nullopt, kFffd + kFffd + kFffd + kFffd},
       std::nullopt},
      {"LargestCodePoint",
       {"\xF4\x8F", "\xBF\xBF"},
       {std::nullopt, "\xF4\x8F\xBF\xBF"},
       std::nullopt},
      {"LastBeforeSurrogates", {"\xED\x9F", "\xBF"}, {std::nullopt, "\xED\x9F\xBF"}, std::nullopt},
      {"C0AndC1", {"\xC0\x80\xC1\xBF"}, {kFffd + kFffd + kFffd + kFffd}, std::nullopt},
      {"F5ToFF", {"\xF5\xF8\xFC\xFE\xFF"}, {kFffd + kFffd + kFffd + kFffd + kFffd}, std::nullopt},
      {"LoneContinuationBytes", {"\x80\xBF", "\x80"}, {kFffd + kFffd, kFffd}, std::nullopt},
      {"TruncatedSequenceInsideChunk",
       {"\xF0\x9F\x98"
        "A\xE2\x82"
        "B"},
       {kFffd + "A" + kFffd + "B"},
       std::nullopt},
      {"InvalidByteAtChunkEndIsNotCarried", {"a\xFF"}, {"a" + kFffd}, std::nullopt},
      {"IllFormedTailIsNotCarried", {"a\xE0\x80"}, {"a" + kFffd + kFffd}, std::nullopt},
      {"SurrogateTailIsNotCarried", {"\xED\xA0"}, {kFffd + kFffd}, std::nullopt},
      // The example of the Unicode Standard, chapter 3, "U+FFFD Substitution
      // of Maximal Subparts".
      {"UnicodeStandardExample",
       {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"},
       {"a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
       std::nullopt},
      {"UnicodeStandardExampleSplit",
       {"\x61\xF1\x80", "\x80\xE1", "\x80", "\xC2", "\x62\x80\x63\x80\xBF\x64"},
       {"a", kFffd, std::nullopt, kFffd, kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
       std::nullopt},
      {"NulBytesPassThrough", {std::string("a\0b", 3)}, {std::string("a\0b", 3)}, std::nullopt},
  };
  return table;
}

// Holds no state of its own; it lets the two tests below run once for each row.
class DecoderTable : public ::testing::TestWithParam<DecoderCase> {};

// All chunks of a row go through the same decoder, since what one call carries decides what the
// next one returns.
TEST_P(DecoderTable, YieldsTheExpectedText) {
  const DecoderCase& c = GetParam();
  // The loop indexes yields by chunk number, so a row with too few entries has to stop here before
  // it reads past the end.
  ASSERT_EQ(c.chunks.size(), c.yields.size());
  StreamUtf8Decoder decoder;
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    // Compares optionals, so an empty text where nothing is expected fails too.
    EXPECT_EQ(decoder.decode(c.chunks[i]), c.yields[i]) << "chunk " << i;
    // Checked after each chunk, not just the last, because a carry that grew too long could be
    // gone again by the end of the stream.
    EXPECT_LE(decoder.pending_len(), StreamUtf8Decoder::kMaxCarried);
  }
  EXPECT_EQ(decoder.finish(), c.at_finish);
  EXPECT_EQ(decoder.pending_len(), 0u);
}

// The expected texts are written by hand; the reference decoder of the
// property test must agree with every one of them, or it is no oracle.
TEST_P(DecoderTable, ReferenceDecoderAgrees) {
  const DecoderCase& c = GetParam();
  std::string expected;
  for (const auto& yield : c.yields) {
    // A chunk that yields nothing adds nothing, so the joined text does not depend on the cuts.
    // UnicodeStandardExampleSplit gives "a", one replacement, nothing, one replacement, then a
    // text starting with a third replacement and "b", which joins to the same text as the uncut
    // UnicodeStandardExample row.
    expected += yield.value_or("");
  }
  expected += c.at_finish.value_or("");
  const std::string whole = concat(c.chunks);
  // The span only views the bytes of whole, which therefore has to outlive the call.
  EXPECT_EQ(testing::reference_lossy_decode(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size())),
            expected);
}

// The last argument names each test after its row instead of its index, so a failure reads as
// Chunks/DecoderTable.YieldsTheExpectedText/EuroSplitBeforeLastByte.
INSTANTIATE_TEST_SUITE_P(Chunks, DecoderTable, ::testing::ValuesIn(cases()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(StreamUtf8Decoder, FinishWithoutCarryYieldsNothing) {
  StreamUtf8Decoder decoder;
  EXPECT_EQ(decoder.finish(), std::nullopt);
}

// Three carried bytes of one character end as a single replacement, not three. The second finish
// shows that the first one used up the carry and does not report it again.
TEST(StreamUtf8Decoder, FinishClearsTheCarry) {
  StreamUtf8Decoder decoder;
  EXPECT_EQ(decoder.decode(std::string_view("\xF0\x9F\x98")), std::nullopt);
  EXPECT_EQ(decoder.pending_len(), 3u);
  EXPECT_EQ(decoder.finish(), kFffd);
  EXPECT_EQ(decoder.pending_len(), 0u);
  EXPECT_EQ(decoder.finish(), std::nullopt);
}

TEST(StreamUtf8Decoder, EmptyChunkChangesNothing) {
  StreamUtf8Decoder decoder;
  EXPECT_EQ(decoder.decode(std::string_view("\xE2\x82")), std::nullopt);
  // A default span has a null data pointer as well as size 0, so this covers more than an empty
  // string literal does.
  EXPECT_EQ(decoder.decode(std::span<const std::uint8_t>()), std::nullopt);
  EXPECT_EQ(decoder.pending_len(), 2u);
}

TEST(StreamUtf8Decoder, ByteSpanAndStringViewAgree) {
  // "A", a euro sign, the invalid byte FF and the first two bytes of a four-byte character: plain
  // text, a multi-byte character, an error and a carry in one chunk.
  const std::vector<std::uint8_t> bytes = {0x41, 0xE2, 0x82, 0xAC, 0xFF, 0xF0, 0x9F};
  StreamUtf8Decoder from_bytes;
  StreamUtf8Decoder from_text;
  EXPECT_EQ(from_bytes.decode(bytes),
            from_text.decode(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  // The trailing F0 9F does not appear in the returned text, so only the pending length shows that
  // both overloads carried it.
  EXPECT_EQ(from_bytes.pending_len(), from_text.pending_len());
}

// A full read of a streamed command (4096 bytes) that ends inside a character, on every
// offset of the character, and the character split across the next read.
TEST(StreamUtf8Decoder, FullReadsSplittingCharacters) {
  for (const std::string& character : {std::string("\xC3\xA9"), kEuro, kGrin}) {
    // Runs from 1 to one less than the character's length, so both reads get at least one of its
    // bytes.
    for (std::size_t cut = 1; cut < character.size(); ++cut) {
      // Leaves room for the cut bytes, so the first read is exactly 4096 bytes long. With kGrin
      // and a cut of 3 it is 4093 times 'x' followed by F0 9F 98, and the second read starts with
      // 80.
      std::string first(4096 - cut, 'x');
      first += character.substr(0, cut);
      std::string second = character.substr(cut) + std::string(4096, 'y');
      StreamUtf8Decoder decoder;
      // The text before the split character has to come out at once; only the cut bytes wait for
      // the next read.
      EXPECT_EQ(decoder.decode(first), std::string(4096 - cut, 'x'));
      EXPECT_EQ(decoder.pending_len(), cut);
      EXPECT_EQ(decoder.decode(second), character + std::string(4096, 'y'));
      EXPECT_EQ(decoder.finish(), std::nullopt);
    }
  }
}

// Non-ASCII at every alignment of the word-wise ASCII scan.
TEST(StreamUtf8Decoder, NonAsciiAtEveryOffsetOfALongAsciiRun) {
  // Stops at 79 so that at least one 'a' follows the insert. The incomplete "\xE2\x82" is then
  // ended by that 'a' inside the chunk and becomes one replacement instead of a carry.
  for (std::size_t at = 0; at < 80; ++at) {
    // A well-formed character, a byte that is invalid on its own and a sequence cut short: three
    // ways in which the scan can be made to stop.
    for (const std::string& insert : {kEuro, std::string("\xFF"), std::string("\xE2\x82")}) {
      std::string chunk(80, 'a');
      chunk.insert(at, insert);
      StreamUtf8Decoder decoder;
      const std::string expected = testing::reference_lossy_decode(std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
      EXPECT_EQ(decoder.decode(chunk).value_or("") + decoder.finish().value_or(""), expected)
          << "at " << at;
    }
  }
}

}  // namespace
}  // namespace quillon
