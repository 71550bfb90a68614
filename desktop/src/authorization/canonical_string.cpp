#include "authorization/canonical_string.hpp"

#include "core/json_string.hpp"

namespace quillon::authorization {

// The canonical form escapes strings exactly as every JSON text of the
// application does.
void append_canonical_string(std::string& out, std::string_view text) {
  append_json_string(out, text);
}

}  // namespace quillon::authorization
