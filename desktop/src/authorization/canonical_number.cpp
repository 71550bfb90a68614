#include "authorization/canonical_number.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quillon::authorization {
namespace {

// The shortest decimal digits of a finite, non-zero, positive double and the
// position of the decimal point relative to them: value = 0.<digits> * 10^point.
struct ShortestDigits {
  char digits[20];
  int count = 0;
  int point = 0;
};

// std::to_chars in scientific form without a precision already yields the
// shortest round-trip digits ("1.2345e-07"); this takes that text apart.
bool shortest_digits(double value, ShortestDigits& result) {
  char text[32];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  if (error != std::errc{}) {
    return false;
  }
  const char* cursor = text;
  while (cursor != end && *cursor != 'e') {
    if (*cursor != '.') {
      if (result.count == static_cast<int>(sizeof result.digits)) {
        return false;
      }
      result.digits[result.count++] = *cursor;
    }
    ++cursor;
  }
  if (cursor == end) {
    return false;
  }
  ++cursor;
  int exponent = 0;
  const auto parsed = std::from_chars(cursor + (*cursor == '+' ? 1 : 0), end, exponent);
  if (parsed.ec != std::errc{} || parsed.ptr != end) {
    return false;
  }
  // Scientific form puts the point after the first digit.
  result.point = exponent + 1;
  return true;
}

void append_exponent(std::string& out, int exponent) {
  out.push_back('e');
  char text[8];
  const auto written = std::to_chars(text, text + sizeof text, exponent);
  out.append(text, written.ptr);
}

}  // namespace

Status append_canonical_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    return fail("Invalid Desktop operation");
  }
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0.0) {
    out.append("0.0");
    return {};
  }
  ShortestDigits shortest;
  if (!shortest_digits(value, shortest)) {
    return fail("Invalid Desktop operation");
  }
  const std::string_view digits(shortest.digits, static_cast<std::size_t>(shortest.count));
  const int point = shortest.point;
  const int count = shortest.count;

  if (point > 16 || point <= -5) {
    out.push_back(digits.front());
    if (count > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    append_exponent(out, point - 1);
  } else if (point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else if (point >= count) {
    out.append(digits);
    out.append(static_cast<std::size_t>(point - count), '0');
    out.append(".0");
  } else {
    const auto whole = static_cast<std::size_t>(point);
    out.append(digits.substr(0, whole));
    out.push_back('.');
    out.append(digits.substr(whole));
  }
  return {};
}

}  // namespace quillon::authorization
