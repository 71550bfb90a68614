#include "authorization/canonical_json.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillon::authorization {
namespace {

using nlohmann::json;

std::string canonical_of_text(const std::string& text) {
  const auto written = write_canonical_json(json::parse(text));
  EXPECT_TRUE(written.has_value()) << text;
  return written.value_or("");
}

std::string canonical_string(const std::string& raw) {
  const auto written = write_canonical_json(json(raw));
  EXPECT_TRUE(written.has_value());
  return written.value_or("");
}

TEST(CanonicalJson, EscapesExactlyTheControlCharactersQuoteAndBackslash) {
  const char* const expected[0x20] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (int code = 0; code < 0x20; ++code) {
    const std::string raw = "a" + std::string(1, static_cast<char>(code)) + "b";
    EXPECT_EQ(canonical_string(raw), std::string("\"a") + expected[code] + "b\"") << code;
  }
  EXPECT_EQ(canonical_string("\"\\"), R"("\"\\")");
  // Every printable ASCII character other than the two above stays as it is.
  for (int code = 0x20; code < 0x80; ++code) {
    if (code == '"' || code == '\\') {
      continue;
    }
    const std::string raw(1, static_cast<char>(code));
    EXPECT_EQ(canonical_string(raw), "\"" + raw + "\"") << code;
  }
}

TEST(CanonicalJson, WritesNonAsciiAndEvenInvalidUtf8Raw) {
  EXPECT_EQ(canonical_string("caf\xc3\xa9 \xf0\x9f\x9a\x80"), "\"caf\xc3\xa9 \xf0\x9f\x9a\x80\"");
  // A value built in code (not parsed) may hold bytes that are no UTF-8; the
  // writer still produces output instead of failing or throwing.
  EXPECT_EQ(canonical_string("\xff\xc3"), "\"\xff\xc3\"");
  // Escaped input reads as the raw characters.
  EXPECT_EQ(canonical_of_text(R"("\u00e9\/\u007f\ud83d\ude80")"),
            "\"\xc3\xa9/\x7f\xf0\x9f\x9a\x80\"");
}

TEST(CanonicalJson, SortsMembersAsUtf8BytesAtEveryLevel) {
  // "\xc3\xa9" (é) has a first byte above every ASCII byte, so it sorts last
  // only when bytes compare as unsigned; a signed char comparison would put
  // it first.
  EXPECT_EQ(canonical_of_text(R"({"\u00e9":1,"z":2,"A":3,"":4})"),
            "{\"\":4,\"A\":3,\"z\":2,\"\xc3\xa9\":1}");
  // U+FF5A (EF BD 9A) sorts before U+1F600 (F0 9F 98 80) in UTF-8, the
  // opposite of their order as UTF-16 code units.
  EXPECT_EQ(canonical_of_text(R"({"\ud83d\ude00":1,"\uff5a":2})"),
            "{\"\xef\xbd\x9a\":2,\"\xf0\x9f\x98\x80\":1}");
  EXPECT_EQ(canonical_of_text(R"({"b":{"d":[{"f":1,"e":2}],"c":0},"a":[3,1,2]})"),
            R"({"a":[3,1,2],"b":{"c":0,"d":[{"e":2,"f":1}]}})");
}

TEST(CanonicalJson, KeepsTheLastOfDuplicateMembers) {
  EXPECT_EQ(canonical_of_text(R"({"a":1,"b":2,"a":3})"), R"({"a":3,"b":2})");
  EXPECT_EQ(canonical_of_text(R"({"a":{"x":1,"y":2},"a":{"z":3}})"), R"({"a":{"z":3}})");
  EXPECT_EQ(canonical_of_text(R"({"a":[1,2],"a":"s"})"), R"({"a":"s"})");
}

TEST(CanonicalJson, WritesIntegersPlainAndOtherNumbersAsDoubles) {
  const struct {
    const char* input;
    const char* canonical;
  } cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"-1", "-1"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      // Beyond the 64-bit ranges the reader falls back to a double.
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"-0.0", "-0.0"},
      {"1.5E-7", "1.5e-7"},
      {"[true,false,null]", "[true,false,null]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_of_text(c.input), c.canonical) << c.input;
  }
  EXPECT_EQ(write_canonical_json(json(std::numeric_limits<std::int64_t>::min())).value(),
            "-9223372036854775808");
}

TEST(CanonicalJson, FailsOnValuesWithoutAJsonSpelling) {
  // Parsed text never holds these (nlohmann refuses 1e400 as an overflow), but
  // values built in code can.
  const json values[] = {
      json{{"a", std::numeric_limits<double>::infinity()}},
      json::array({1, std::numeric_limits<double>::quiet_NaN()}),
      json{{"bytes", json::binary({1, 2, 3})}},
  };
  for (const auto& value : values) {
    const auto written = write_canonical_json(value);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Invalid Desktop operation");
  }
}

TEST(CanonicalJson, HandlesNestingDeeperThanAnyCallStack) {
  // The writer walks with its own stack, so depth is bounded by memory and
  // not by the thread's stack.
  constexpr std::size_t kDepth = 500000;
  const std::string text = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_EQ(canonical_of_text(text), text);
  std::string objects;
  for (int level = 0; level < 100000; ++level) {
    objects += "{\"k\":";
  }
  objects += "1";
  for (int level = 0; level < 100000; ++level) {
    objects += ",\"a\":[]}";
  }
  const auto written = write_canonical_json(json::parse(objects));
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(written->starts_with(R"({"a":[],"k":{"a":[],"k":)"));
  EXPECT_EQ(written->size(), objects.size());
}

std::string canonical(double value) {
  std::string out;
  const auto written = append_canonical_double(out, value);
  EXPECT_TRUE(written.has_value()) << value;
  return out;
}

TEST(CanonicalNumber, WritesTheDocumentedForms) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      // Decimal notation ends just below 1e16 and starts at 1e-5.
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {1e100, "1e100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical(c.value), c.text) << c.text;
  }
}

TEST(CanonicalNumber, RefusesNonFiniteValuesAndWritesNothing) {
  for (const double value :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    std::string out;
    const auto written = append_canonical_double(out, value);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Invalid Desktop operation");
    EXPECT_EQ(out, "");
  }
}

// Checks the text of one double: it reads back to the very same bits, it is
// never mistaken for an integer, and it uses the notation the value's
// magnitude calls for.
void expect_round_trip_and_notation(double value) {
  const std::string text = canonical(value);
  double read = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
  ASSERT_EQ(error, std::errc{}) << text;
  ASSERT_EQ(end, text.data() + text.size()) << text;
  ASSERT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(value)) << text;

  ASSERT_EQ(text.find('+'), std::string::npos) << text;
  const std::size_t e = text.find('e');
  const double magnitude = std::fabs(value);
  const bool decimal = magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16);
  if (decimal) {
    ASSERT_EQ(e, std::string::npos) << text;
    ASSERT_NE(text.find('.'), std::string::npos) << text;
    // No redundant zeros beyond the one that marks an integral value.
    ASSERT_TRUE(text.back() != '0' || text.ends_with(".0")) << text;
  } else {
    ASSERT_NE(e, std::string::npos) << text;
    const std::string exponent = text.substr(e + 1);
    const std::size_t first_digit = exponent.starts_with('-') ? 1 : 0;
    ASSERT_NE(exponent[first_digit], '0') << text;
    const std::string mantissa = text.substr(value < 0 ? 1 : 0, e - (value < 0 ? 1 : 0));
    ASSERT_NE(mantissa.front(), '0') << text;
    ASSERT_TRUE(mantissa.size() == 1 || (mantissa[1] == '.' && mantissa.back() != '0')) << text;
  }
}

TEST(CanonicalNumber, RandomBitPatternsRoundTripInTheRightNotation) {
  std::mt19937_64 random(20240601);
  for (int round = 0; round < 200000; ++round) {
    const double value = std::bit_cast<double>(random());
    if (std::isfinite(value)) {
      expect_round_trip_and_notation(value);
    }
  }
}

TEST(CanonicalNumber, RandomValuesNearTheNotationBoundariesRoundTrip) {
  // Bit patterns spread mostly over tiny and huge exponents; these cover the
  // magnitudes pages actually send and the two boundaries of decimal notation.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> exponent(-8.0, 18.0);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  for (int round = 0; round < 200000; ++round) {
    const double value = mantissa(random) * std::pow(10.0, std::floor(exponent(random)));
    expect_round_trip_and_notation(round % 2 == 0 ? value : -value);
  }
  for (const double boundary : {1e-5, 1e16}) {
    double below = boundary;
    double above = boundary;
    for (int step = 0; step < 1000; ++step) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 1e300);
      expect_round_trip_and_notation(below);
      expect_round_trip_and_notation(above);
    }
  }
}

}  // namespace
}  // namespace quillon::authorization
