#pragma once

#include <string_view>

namespace quillon::authorization {

// True when a page of this origin may have its machine operations authorized:
// the text parses as an absolute URL whose host is exactly one entry of the
// allowed host list, and whose scheme is https, or http with the host
// "localhost". Ports are not examined. The allowed host list is read from the
// environment at every call.
bool is_allowed_desktop_origin(std::string_view origin_text);

}  // namespace quillon::authorization
