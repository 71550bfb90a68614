// The stream decoder against the reference decoder: however the bytes are
// cut into chunks (the first bytes of the input choose the cuts), the
// concatenated output is the lossy decoding of the whole stream.

#include <vector>

#include "fuzz_input.hpp"
#include "reference_decoder.hpp"
#include "stream_utf8/stream_utf8_decoder.hpp"

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  // The first byte says how many of the following bytes are chunk sizes.
  const std::size_t cuts = std::min<std::size_t>(data[0] % 16, size - 1);
  const std::span<const std::uint8_t> sizes(data + 1, cuts);
  const std::span<const std::uint8_t> stream(data + 1 + cuts, size - 1 - cuts);
  StreamUtf8Decoder decoder;
  std::string decoded;
  std::size_t at = 0;
  std::size_t cut = 0;
  while (at < stream.size()) {
    std::size_t length = cuts == 0 ? stream.size() : sizes[cut++ % cuts] % 9 + 1;
    length = std::min(length, stream.size() - at);
    if (auto text = decoder.decode(stream.subspan(at, length)))
      decoded += *text;
    at += length;
  }
  if (auto tail = decoder.finish())
    decoded += *tail;
  fuzz::require(decoded == testing::reference_lossy_decode(stream));
  return 0;
}
