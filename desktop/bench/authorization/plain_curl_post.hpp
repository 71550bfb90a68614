#pragma once

#include <string>

namespace quillon::bench {

// The baseline of the authorization round trip: the same POST (URL, body,
// content type) with libcurl and nothing around it. Every request has a
// fresh easy handle, and its connection is closed after it, so no request
// reuses a connection. Returns true when the server answered 200.
bool plain_curl_post(const std::string& url, const std::string& body);

// `count` such requests at once on one multi handle; returns how many were
// answered 200.
int plain_curl_posts_at_once(const std::string& url, const std::string& body, int count);

}  // namespace quillon::bench
