// Strict base64: whatever is accepted is the canonical encoding of what it
// decodes to, so encoding the result gives back the input exactly.

#include "core/encoding.hpp"
#include "fuzz_input.hpp"

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto decoded = decode_base64_strict(text);
  if (decoded)
    fuzz::require(encode_base64(*decoded) == text);
  // And every byte string survives the round trip.
  auto round_trip = decode_base64_strict(encode_base64(std::span<const std::uint8_t>(data, size)));
  fuzz::require(round_trip &&
                std::equal(round_trip->begin(), round_trip->end(), data, data + size) &&
                round_trip->size() == size);
  return 0;
}
