#pragma once

#include <string_view>

namespace quillon {

// Whether the text may name a chat in an agent input notification: 1 to 256
// bytes of UTF-8, neither "." nor "..", and none of the control characters
// (below U+0020, U+007F to U+009F) nor '#', '/', '?' or '\'. The page puts
// it in addresses and it comes back from outside, so nothing that could
// change a path or a query gets through.
bool is_valid_chat_id(std::string_view text);

}  // namespace quillon
