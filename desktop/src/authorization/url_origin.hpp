#pragma once

#include <string>
#include <string_view>

#include "authorization/absolute_url.hpp"

namespace quillon::authorization {

// The serialisation of a URL's origin as the URL standard defines it: for the
// schemes http, https, ws, wss and ftp, the scheme, "://", the host and, only
// when the port is not the scheme's default, ":" and the port. Every other
// scheme (file, app, data, about, blob, ...) and a special URL without a host
// have an opaque origin, written as "null". The application's packaged start
// page (app://localhost) therefore has the origin "null", which no allowed
// origin matches; that page never asks for machine operations.
std::string serialize_origin(const AbsoluteUrl& url);

// The same for URL text; text that is not an absolute URL gives "null".
std::string serialize_origin(std::string_view url_text);

}  // namespace quillon::authorization
