/*
 * Performs blocking GET requests with a libcurl handle of their own for each call. get_text and
 * get_to_file each supply a Sink whose write function stores the chunks and enforces the size
 * limit, and perform() runs the transfer against it. The Sink also carries information back:
 * too_large lets perform() name the real reason when libcurl knows only that a write was refused.
 * Cancellation arrives through the stop token, which the progress callback polls.
 */
#include "http/http_get.hpp"

#include <cstdio>
#include <functional>
#include <memory>
#include <system_error>

#include <curl/curl.h>

namespace quillon::http {
namespace {

// Where a transfer's body goes, and whether it may go on.
struct Sink {
  std::function<bool(const char*, std::size_t)> write;  // false ends the transfer
  const std::stop_token* stop = nullptr;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t length = size * count;
  // Returning 0 for a non-empty chunk makes libcurl end the transfer with a write error.
  return sink->write(data, length) ? length : 0;
}

// A non-zero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which perform() reports as
// a cancelled request.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* sink = static_cast<Sink*>(user);
  return sink->stop->stop_requested() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

Status perform(const GetRequest& request, Sink& sink) {
  // A static local is initialised once even with concurrent first calls. A failed attempt is
  // remembered too, so later calls fail without another try.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised)
    return fail("HTTP client unavailable");
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy)
    return fail("HTTP client unavailable");
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    // Appending returns the head of the same list, so the old pointer has to be released before
    // the reset or the list would be freed while in use. If appending fails, headers still owns
    // the earlier entries and frees them.
    curl_slist* appended = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (appended == nullptr)
      return fail("HTTP client unavailable");
    (void)headers.release();
    headers.reset(appended);
  }
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.connect_timeout) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout->count()));
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  // Progress reporting is off by default, and without this line on_progress would not be called
  // and a stop request would go unnoticed.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK)
    return {};
  if (sink.too_large)
    return fail("response body too large");
  if (code == CURLE_ABORTED_BY_CALLBACK)
    return fail("request cancelled");
  return fail(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
}

}  // namespace

Result<std::string> get_text(const GetRequest& request, std::size_t max_bytes) {
  std::string body;
  Sink sink;
  sink.stop = &request.stop;
  sink.write = [&](const char* data, std::size_t length) {
    // A body of exactly max_bytes passes. With a limit of 10 and 8 bytes held, a chunk of 2 is
    // taken and a chunk of 3 fails the request.
    if (body.size() + length > max_bytes) {
      sink.too_large = true;
      return false;
    }
    body.append(data, length);
    return true;
  };
  if (Status done = perform(request, sink); !done)
    return fail(done.error());
  return body;
}

Status get_to_file(const GetRequest& request, const std::filesystem::path& file,
                   std::uintmax_t max_bytes) {
  // "x": created here, never an existing file or a link planted there.
  std::FILE* out = std::fopen(file.c_str(), "wbx");
  // Returns without removing anything, because a file already at this path is not ours.
  if (out == nullptr)
    return fail("cannot create " + file.string() + ": " + std::generic_category().message(errno));
  std::uintmax_t written = 0;
  bool write_failed = false;
  Sink sink;
  sink.stop = &request.stop;
  sink.write = [&](const char* data, std::size_t length) {
    if (written + length > max_bytes) {
      sink.too_large = true;
      return false;
    }
    if (std::fwrite(data, 1, length, out) != length) {
      write_failed = true;
      return false;
    }
    written += length;
    return true;
  };
  Status done = perform(request, sink);
  // Closing flushes buffered bytes, so a full disk may show up only here, after the transfer
  // itself succeeded. It also has to come before the file is removed.
  const bool closed = std::fclose(out) == 0;
  if (done && (write_failed || !closed))
    done = fail("cannot write " + file.string());
  // A failed write replaces libcurl's message with one that names the file. The removal takes an
  // error code so that its own failure neither throws nor hides the first error.
  if (!done) {
    if (write_failed)
      done = fail("cannot write " + file.string());
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  return done;
}

}  // namespace quillon::http
