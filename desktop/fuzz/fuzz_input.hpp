#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// What every fuzz target sees: the input as bytes and as text. Crashes and
// failed checks abort, so that the fuzzer keeps the input that found them.
namespace quillon::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property that must hold for every input.
inline void require(bool holds) {
  if (!holds)
    __builtin_trap();
}

}  // namespace quillon::fuzz
