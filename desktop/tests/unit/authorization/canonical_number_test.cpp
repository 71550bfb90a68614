/*
 * Checks how append_canonical_double turns a double into text, first against a table of exact
 * strings, then against properties that must hold for hundreds of thousands of pseudo-random
 * values. Both routes get the text through one helper; the property tests parse that text again
 * and compare bits. The generators have fixed seeds, so a failing value comes back on the next
 * run. Non-finite input is tested apart, because it must yield an error and leave the output
 * string empty.
 */
#include "authorization/canonical_number.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace quillon::authorization {
namespace {

// Appends to a fresh string, so the result holds only this value's text. A refusal fails the test
// but still returns whatever was written.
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
  // from_chars stops at the first character it can't use without reporting an error, so the end
  // pointer is checked too; otherwise "1.0x" would pass.
  ASSERT_EQ(end, text.data() + text.size()) << text;
  // Bits are compared because 0.0 == -0.0 holds, so a lost minus sign on zero would go unseen.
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
    // Drops the sign and the exponent: for "-1.5e-7", e is 4 and substr(1, 3) leaves "1.5".
    const std::string mantissa = text.substr(value < 0 ? 1 : 0, e - (value < 0 ? 1 : 0));
    ASSERT_NE(mantissa.front(), '0') << text;
    // Either a single digit, as in "5e-324", or a digit, a point and a fraction without trailing
    // zeros.
    ASSERT_TRUE(mantissa.size() == 1 || (mantissa[1] == '.' && mantissa.back() != '0')) << text;
  }
}

TEST(CanonicalNumber, RandomBitPatternsRoundTripInTheRightNotation) {
  std::mt19937_64 random(20240601);
  for (int round = 0; round < 200000; ++round) {
    const double value = std::bit_cast<double>(random());
    // An exponent field of all ones means NaN or infinity; such patterns have no canonical text
    // and are skipped.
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
    // floor gives whole exponents from -8 to 17, so magnitudes run from 1e-8 to about 1e18, past
    // both boundaries.
    const double value = mantissa(random) * std::pow(10.0, std::floor(exponent(random)));
    expect_round_trip_and_notation(round % 2 == 0 ? value : -value);
  }
  for (const double boundary : {1e-5, 1e16}) {
    double below = boundary;
    double above = boundary;
    // Walks a thousand neighbouring doubles out from each side; the boundary values themselves
    // stand in the table of exact strings.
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
