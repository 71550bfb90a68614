/*
 * Parses semantic versions into a three-number core and a list of pre-release identifiers, then
 * orders two of them by core first and pre-release second. Parsing is strict: a text malformed in
 * any part, build metadata included, gives no ordering at all. The receipt check stands apart and
 * is looser, since it looks at length and characters but not at structure. So "1..2" may be named
 * in a receipt and still cannot be compared.
 */
#include "updates/version.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/ascii.hpp"

namespace quillon {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || is_ascii_alpha(c) || c == '-';
}

// A numeric identifier: digits without a leading zero, small enough to
// compare as a number.
std::optional<std::uint64_t> numeric_identifier(std::string_view text) {
  // At most 18 digits keeps the value below 10^18, which 64 bits hold, so the loop below cannot
  // overflow.
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), is_digit))
    return std::nullopt;
  if (text.size() > 1 && text.front() == '0')
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text)
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

// Keeps empty parts: "1." gives "1" and "", and an empty text gives one empty part. parse() relies
// on this to refuse missing identifiers.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos)
      return parts;
    text.remove_prefix(at + 1);
  }
}

// The identifiers are views into the text given to parse(), so that text must outlive this value.
struct SemanticVersion {
  std::uint64_t core[3] = {0, 0, 0};
  std::vector<std::string_view> pre_release;  // empty for a release
};

std::optional<SemanticVersion> parse(std::string_view text) {
  if (text.size() > 256)
    return std::nullopt;
  // Build metadata is checked for its form, then ignored.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : split(text.substr(plus + 1), '.')) {
      if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char))
        return std::nullopt;
    }
    // Metadata goes before the dash is looked for, because it may hold dashes itself: "1.0.0+a-b"
    // is a release.
    text = text.substr(0, plus);
  }
  SemanticVersion version;
  std::string_view core = text;
  // Only the first dash separates; later ones belong to an identifier, so "1.0.0-a-b" has the
  // single identifier "a-b".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    version.pre_release = split(text.substr(dash + 1), '.');
    for (std::string_view part : version.pre_release) {
      if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char))
        return std::nullopt;
      if (std::all_of(part.begin(), part.end(), is_digit) && !numeric_identifier(part))
        return std::nullopt;  // a leading zero, or too long to compare
    }
  }
  const auto numbers = split(core, '.');
  if (numbers.size() != 3)
    return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto number = numeric_identifier(numbers[i]);
    if (!number)
      return std::nullopt;
    version.core[i] = *number;
  }
  return version;
}

// Orders "2" before "10" and "10" before "a". parse() has already refused digit-only identifiers
// that do not convert, so one without a number here holds a letter or a dash.
std::strong_ordering compare_identifiers(std::string_view left, std::string_view right) {
  const auto left_number = numeric_identifier(left);
  const auto right_number = numeric_identifier(right);
  if (left_number && right_number)
    return *left_number <=> *right_number;
  if (left_number)
    return std::strong_ordering::less;
  if (right_number)
    return std::strong_ordering::greater;
  return left.compare(right) <=> 0;
}

}  // namespace

bool is_receipt_version(std::string_view version) {
  if (version.empty() || version.size() > 80 || !is_digit(version.front()))
    return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return is_digit(c) || is_ascii_alpha(c) || c == '.' || c == '+' || c == '-';
  });
}

std::optional<std::strong_ordering> compare_semantic_versions(std::string_view left,
                                                              std::string_view right) {
  const auto a = parse(left);
  const auto b = parse(right);
  if (!a || !b)
    return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (a->core[i] != b->core[i])
      return a->core[i] <=> b->core[i];
  }
  // A release is newer than any of its pre-releases.
  if (a->pre_release.empty() || b->pre_release.empty()) {
    if (a->pre_release.empty() == b->pre_release.empty())
      return std::strong_ordering::equal;
    return a->pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t common = std::min(a->pre_release.size(), b->pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifiers(a->pre_release[i], b->pre_release[i]); order != 0)
      return order;
  }
  // With all shared identifiers equal, the longer list is newer: "1.0.0-a" comes before
  // "1.0.0-a.1".
  return a->pre_release.size() <=> b->pre_release.size();
}

}  // namespace quillon
