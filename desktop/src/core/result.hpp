#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quillon {

// The error of an operation: a fixed English text, sometimes a fixed prefix
// followed by a detail. These texts reach the page unchanged, so they are
// written at the place that detects the failure and passed through as they are.
using ErrorText = std::string;

// The outcome of an operation that returns a value or an error text.
template <typename T>
using Result = std::expected<T, ErrorText>;

// The outcome of an operation that returns nothing or an error text.
using Status = std::expected<void, ErrorText>;

// Builds the error side of a Result or Status.
inline std::unexpected<ErrorText> fail(std::string text) {
  return std::unexpected<ErrorText>(std::move(text));
}

}  // namespace quillon
