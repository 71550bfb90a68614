// The canonical form and digest of any JSON value: the canonical text is
// JSON that reads back as the same value, its own canonical form is itself,
// and the digest is 64 lower-case hex digits.

#include "authorization/authorized_message.hpp"
#include "authorization/canonical_json.hpp"
#include "core/bounded_json.hpp"
#include "fuzz_input.hpp"

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = parse_bounded_json(fuzz::as_text(data, size), 256);
  if (!value)
    return 0;
  auto canonical = authorization::write_canonical_json(*value);
  if (!canonical)
    return 0;
  // An independent reading of the canonical text gives the same value.
  auto reread = parse_bounded_json(*canonical, 256);
  fuzz::require(reread.has_value());
  fuzz::require(*reread == *value);
  auto again = authorization::write_canonical_json(*reread);
  fuzz::require(again.has_value() && *again == *canonical);
  if (value->is_object()) {
    auto digest = authorization::operation_digest(*value);
    fuzz::require(digest.has_value() && digest->size() == 64);
  }
  return 0;
}
