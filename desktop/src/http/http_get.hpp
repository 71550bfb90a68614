#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace quillon::http {

// One GET made on the calling thread, which it blocks until the response
// has been read, the time limit has passed or `stop` was requested. The
// library's defaults hold as for HttpRequest: certificates and host names are
// verified, proxies come from the environment, redirects are followed (to
// http and https only). Any final status other than 2xx is a failure.
struct GetRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Limit from the start of the request until the body has been read.
  std::chrono::milliseconds total_timeout{0};
  std::stop_token stop;
};

// The body as text; a body longer than `max_bytes` fails the request.
Result<std::string> get_text(const GetRequest& request, std::size_t max_bytes);

// Streams the body into a new file at `file` (which must not exist yet)
// without holding it in memory; a body longer than `max_bytes` fails the
// request. On any failure the file is removed.
Status get_to_file(const GetRequest& request, const std::filesystem::path& file,
                   std::uintmax_t max_bytes);

}  // namespace quillon::http
