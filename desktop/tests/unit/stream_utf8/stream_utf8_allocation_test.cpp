// The decoder's allocation promise: no allocation for a chunk that yields
// nothing. This program replaces the global allocation functions with ones
// that count, so the decoder's allocations can be seen.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "stream_utf8/stream_utf8_decoder.hpp"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// GCC sees the replacement delete's free() inlined next to a call of the
// replacement new and takes the pair for a mismatch; they are malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace quillon {
namespace {

long allocations_during(StreamUtf8Decoder& decoder, std::string_view chunk, bool& yielded) {
  const long before = allocations.load();
  yielded = decoder.decode(chunk).has_value();
  return allocations.load() - before;
}

TEST(StreamUtf8Allocation, ChunksThatYieldNothingDoNotAllocate) {
  StreamUtf8Decoder decoder;
  bool yielded = true;
  for (std::string_view chunk : {"\xF0", "\x9F", "\x98"}) {
    EXPECT_EQ(allocations_during(decoder, chunk, yielded), 0) << "carrying";
    EXPECT_FALSE(yielded);
  }
  EXPECT_EQ(allocations_during(decoder, "", yielded), 0) << "empty chunk with a carry";
  EXPECT_FALSE(yielded);
  StreamUtf8Decoder fresh;
  EXPECT_EQ(allocations_during(fresh, "", yielded), 0) << "empty chunk";
  EXPECT_FALSE(yielded);
  EXPECT_EQ(allocations_during(fresh, "\xE2\x82", yielded), 0) << "incomplete chunk";
  EXPECT_FALSE(yielded);
}

TEST(StreamUtf8Allocation, AWellFormedChunkAllocatesItsTextOnce) {
  const std::string ascii(4096, 'a');
  std::string mixed;
  while (mixed.size() < 4000) {
    mixed += "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ";
  }
  for (const std::string& chunk : {ascii, mixed, std::string("short")}) {
    StreamUtf8Decoder decoder;
    bool yielded = false;
    EXPECT_LE(allocations_during(decoder, chunk, yielded), 1);
    EXPECT_TRUE(yielded);
  }
  // A carried character completed at the start of a long chunk.
  StreamUtf8Decoder decoder;
  bool yielded = true;
  EXPECT_EQ(allocations_during(decoder, "\xE2\x82", yielded), 0);
  EXPECT_EQ(allocations_during(decoder, "\xAC" + ascii, yielded), 1);
  EXPECT_TRUE(yielded);
}

// A long chunk is first copied as if it were well-formed; when it is not, the
// text is made again with room for the replacements. Two allocations at most,
// however many errors.
TEST(StreamUtf8Allocation, AChunkWithErrorsAllocatesTwiceAtMost) {
  std::string one_error(4096, 'b');
  one_error[4000] = '\x80';
  const std::string only_errors(4096, '\xFF');
  for (const std::string& chunk : {one_error, only_errors}) {
    StreamUtf8Decoder decoder;
    bool yielded = false;
    EXPECT_LE(allocations_during(decoder, chunk, yielded), 2);
    EXPECT_TRUE(yielded);
  }
}

}  // namespace
}  // namespace quillon
