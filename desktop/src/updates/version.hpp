#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace quillon {

// Whether a version may be named in the pending-update receipt: 1 to 80
// characters, starting with an ASCII digit, made only of ASCII letters,
// digits, ".", "+" and "-".
bool is_receipt_version(std::string_view version);

// Orders two semantic versions (MAJOR.MINOR.PATCH with an optional
// "-pre.release" and "+build"): numbers compare numerically, a pre-release
// comes before its release, pre-release identifiers compare field by field
// (numeric ones numerically and below alphanumeric ones), and build metadata
// is ignored. Nothing when either text is not a semantic version.
std::optional<std::strong_ordering> compare_semantic_versions(std::string_view left,
                                                              std::string_view right);

}  // namespace quillon
