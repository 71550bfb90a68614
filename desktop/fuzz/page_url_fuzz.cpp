// Page URLs as a web view may report them: the origin read from one is
// stable (the origin of an origin is itself), and the call scope and the
// approval path agree on it.

#include "app/permissions.hpp"
#include "authorization/origins.hpp"
#include "fuzz_input.hpp"
#include "shell/document_binding.hpp"

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url = fuzz::as_text(data, size);
  const auto origin = page_origin(url);
  if (origin) {
    fuzz::require(page_origin(*origin) == origin);
    fuzz::require(is_in_call_scope(url) == is_in_call_scope(*origin));
  }
  const std::string serialized = authorization::serialize_origin(url);
  fuzz::require(authorization::serialize_origin(std::string_view(serialized)) == serialized);
  if (serialized != "null") {
    fuzz::require(origin == serialized);
    static_cast<void>(authorization::is_allowed_desktop_origin(serialized));
  }
  return 0;
}
