/*
 * Sends JSON POSTs through libcurl, either one blocking transfer or a batch driven by a multi
 * handle on the calling thread. Both paths configure their requests through the same class, so
 * they differ just in how the transfers are run. Success is judged afterwards from the status and
 * body left in each request object.
 */
#include "plain_curl_post.hpp"

#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace quillon::bench {
namespace {

// Returning a count other than the one handed in would make libcurl abort the transfer.
std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One request's handle, header list and response body; cleaned up together.
class PlainPost {
 public:
  PlainPost(const std::string& url, const std::string& body)
      : easy_(curl_easy_init()),
        headers_(curl_slist_append(nullptr, "content-type: application/json")) {
    if (easy_ == nullptr)
      return;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // The size has to be set before COPYPOSTFIELDS, which uses it to decide how many bytes to
    // copy.
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, keep_body);
    // libcurl keeps this address, so the object must stay where it is; that is why it cannot be
    // copied and the batch holds it by unique_ptr.
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &response_);
  }
  PlainPost(const PlainPost&) = delete;
  PlainPost& operator=(const PlainPost&) = delete;
  ~PlainPost() {
    if (easy_ != nullptr)
      curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }

  CURL* easy() const { return easy_; }
  // The status stays 0 when no response arrived; a 200 with an empty body does not count either.
  bool approved() const {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status == 200 && !response_.empty();
  }

 private:
  CURL* easy_;
  curl_slist* headers_;
  std::string response_;
};

}  // namespace

bool plain_curl_post(const std::string& url, const std::string& body) {
  PlainPost post(url, body);
  return post.easy() != nullptr && curl_easy_perform(post.easy()) == CURLE_OK && post.approved();
}

int plain_curl_posts_at_once(const std::string& url, const std::string& body, int count) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr)
    return 0;
  std::vector<std::unique_ptr<PlainPost>> posts;
  for (int i = 0; i < count; ++i) {
    posts.push_back(std::make_unique<PlainPost>(url, body));
    if (posts.back()->easy() != nullptr)
      curl_multi_add_handle(multi, posts.back()->easy());
  }
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK)
      break;
    // Sleeps until a socket is ready, for at most 1000 ms, instead of spinning on perform.
    if (running > 0)
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  int approved = 0;
  for (const auto& post : posts) {
    if (post->easy() == nullptr)
      continue;
    // Handles leave the multi handle before either side is cleaned up.
    curl_multi_remove_handle(multi, post->easy());
    if (post->approved())
      ++approved;
  }
  curl_multi_cleanup(multi);
  return approved;
}

}  // namespace quillon::bench
