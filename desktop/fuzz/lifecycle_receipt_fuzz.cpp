// The previous run's lifecycle receipt as any file may hold it: a receipt
// that reads back is written again as one that reads back the same.

#include "fuzz_input.hpp"
#include "lifecycle_diagnostics/lifecycle_receipt.hpp"

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto receipt = parse_receipt(fuzz::as_text(data, size));
  if (!receipt)
    return 0;
  auto again = parse_receipt(serialize_receipt(*receipt));
  fuzz::require(again.has_value());
  fuzz::require(serialize_receipt(*again) == serialize_receipt(*receipt));
  return 0;
}
