// The environment identifier's reader, which takes any of the UUID forms:
// whatever it accepts reads back as the same identifier from each form it
// writes.

#include "core/uuid.hpp"
#include "fuzz_input.hpp"

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto uuid = Uuid::parse(fuzz::as_text(data, size));
  if (!uuid)
    return 0;
  const std::string simple = uuid->simple();
  fuzz::require(simple.size() == 32);
  for (const std::string& form : {simple, uuid->hyphenated()}) {
    auto again = Uuid::parse(form);
    fuzz::require(again && again->simple() == simple);
  }
  return 0;
}
