/*
 * Sends POST requests through libcurl's multi interface on one worker thread. submit() queues a
 * transfer under the mutex and wakes the worker; run() takes the queue, configures a handle for
 * each transfer and drives them together. While a transfer runs, on_header and on_body fill its
 * outcome, and finish() completes it from the result code before done receives it. Each Transfer
 * is heap allocated and stays at one address, because libcurl holds raw pointers to it and into
 * it. Once queued, a transfer is touched by the worker alone.
 */
#include "http/http_client.hpp"

#include <algorithm>
#include <string_view>

#include <curl/curl.h>

#include "core/ascii.hpp"
#include "http/curl_failure.hpp"

namespace quillon::http {

struct HttpClient::Transfer {
  HttpRequest request;
  std::function<void(HttpOutcome)> done;
  HttpOutcome outcome;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
  long block_status = 0;  // status of the header block being read
  std::vector<std::pair<std::string, std::string>> block_headers;
  bool final_headers_in = false;      // the last response's headers are complete
  bool stopped_after_status = false;  // ended on purpose: body not wanted
  bool body_too_large = false;

  // The handle goes before the header list, because libcurl keeps a pointer to the list instead of
  // copying it. A handle that was added to the multi handle must already have been removed from
  // it, which complete() in run() takes care of.
  ~Transfer() {
    if (easy != nullptr)
      curl_easy_cleanup(easy);
    if (header_list != nullptr)
      curl_slist_free_all(header_list);
  }
};

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  // Line ends are stripped as well, so the bare line end that closes a header block trims to
  // nothing, which is how on_header recognises it.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The comparison is exact, so name must be given in lower case, the form in which on_header stores
// names.
bool has_header(const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [name](const auto& header) { return header.first == name; });
}

// Called once per header line of every response, redirects included. A
// response's block ends with an empty line; the block of a response that is
// not followed further is the final one.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<HttpClient::Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  // Clearing at each status line keeps the headers of a redirect or interim response out of the
  // next block. In "HTTP/1.1 200 OK" the space is at index 8, and the three characters from index
  // 9 give 200.
  if (line.starts_with("HTTP/")) {
    transfer->block_headers.clear();
    const size_t space = line.find(' ');
    transfer->block_status =
        space == std::string_view::npos
            ? 0
            : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    return length;
  }
  if (trim(line).empty()) {
    const long status = transfer->block_status;
    if (status >= 100 && status < 200)
      return length;  // an interim response
    const bool redirected =
        status >= 300 && status < 400 && has_header(transfer->block_headers, "location");
    if (redirected)
      return length;  // the library follows it
    // From here on finish() reports a failure as one of reading the body, since it passes this
    // flag on as reading_body.
    transfer->final_headers_in = true;
    transfer->outcome.headers_received_at = std::chrono::steady_clock::now();
    if (transfer->request.connector_observation)
      transfer->request.connector_observation->headers_arrived();
    transfer->outcome.status = status;
    transfer->outcome.headers = transfer->block_headers;
    // Returning 0 for a non-empty line makes libcurl end the transfer with a write error; the flag
    // tells finish() that this end was wanted. A 404 then arrives with its status and headers, an
    // incomplete body and no error.
    if (transfer->request.read_body_only_on_success && (status < 200 || status > 299)) {
      transfer->stopped_after_status = true;
      return 0;  // ends the transfer before any of the body is read
    }
    return length;
  }
  // Splitting at the first colon keeps a value such as a URL whole. Repeated headers stay separate
  // entries in order of arrival, and a line without a colon is ignored.
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer->block_headers.emplace_back(ascii_lower(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<HttpClient::Transfer*>(user);
  const size_t length = size * count;
  // The limit is inclusive, and a chunk that would cross it is dropped whole while earlier chunks
  // stay in the outcome. With a limit of 1048576 and 1048000 bytes held, 576 more fit but 577 end
  // the transfer.
  if (transfer->outcome.body.size() + length > transfer->request.max_body_bytes) {
    transfer->body_too_large = true;
    return 0;
  }
  transfer->outcome.body.append(data, length);
  return length;
}

// Connection hooks, installed only for a request that is observed. A new
// connection starts with name resolution (skipped when the address is
// cached) and opens one socket per address tried; it is ready once the
// request can be sent on it, TLS included.
int on_resolver_start(void*, void*, void* user) {
  static_cast<ConnectorObservation*>(user)->connection_starting(std::chrono::steady_clock::now());
  return 0;
}

int on_socket_option(void* user, curl_socket_t, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN)
    static_cast<ConnectorObservation*>(user)->socket_opening(std::chrono::steady_clock::now());
  return CURL_SOCKOPT_OK;
}

// Runs before each request libcurl sends, so a followed redirect reports a ready connection again.
int on_connection_ready(void* user, char*, char*, int, int) {
  static_cast<ConnectorObservation*>(user)->connection_ready(std::chrono::steady_clock::now());
  return CURL_PREREQFUNC_OK;
}

// libcurl stores the bare pointer. The shared_ptr in the transfer's request keeps the observation
// alive until the handle has been cleaned up.
void observe_connections(CURL* easy, ConnectorObservation* observation) {
  curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, on_resolver_start);
  curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, observation);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, on_socket_option);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, observation);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connection_ready);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, observation);
}

// Whether the transfer's connection had got as far as a TCP connection, and
// as far as being ready for the request (TLS included for https).
struct ConnectionProgress {
  bool tcp_connected = false;
  bool ready = false;
};

// Reads the phase times libcurl recorded, where 0 means the phase was not completed. The scheme is
// lower-cased first because its case is not the same in all libcurl versions.
ConnectionProgress connection_progress(CURL* easy) {
  curl_off_t connect_time = 0;
  curl_off_t tls_time = 0;
  char* scheme = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_time);
  curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &tls_time);
  curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
  const bool tls = scheme != nullptr && ascii_lower(scheme) == "https";
  ConnectionProgress progress;
  progress.tcp_connected = connect_time > 0;
  // With a connect time of 12000 and a TLS time of 0, an https transfer is connected but not
  // ready, while a plain http one is both.
  progress.ready = progress.tcp_connected && (!tls || tls_time > 0);
  return progress;
}

CURL* configure(HttpClient::Transfer& transfer) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr)
    return nullptr;
  const HttpRequest& request = transfer.request;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for timeouts, which would not work properly in a program with
  // several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // The size must be set before the copy is made: without it libcurl would measure the body as a C
  // string and cut it at the first zero byte.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
  for (const auto& [name, value] : request.headers) {
    transfer.header_list = curl_slist_append(transfer.header_list, (name + ": " + value).c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.header_list);
  // A fresh connection for this request alone, closed after it.
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  // Redirects are followed, but only to http and https.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  // A redirect beyond the tenth is an error. Its headers still count as a redirect in on_header,
  // so the outcome then carries no status.
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // libcurl takes 0, the default of total_timeout, as no limit at all.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.connect_timeout) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout->count()));
  }
  // A proxy's answer to CONNECT is not the server's response; only the
  // server's headers reach the header callback.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_text);
  // Lets run() get from a finished handle back to its transfer.
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
  if (request.connector_observation)
    observe_connections(easy, request.connector_observation.get());
  return easy;
}

// Needs the easy handle still alive, because the status, the OS error number and the timings are
// read from it.
void finish(HttpClient::Transfer& transfer, CURLcode code) {
  HttpOutcome& outcome = transfer.outcome;
  if (code == CURLE_OK) {
    outcome.body_complete = true;
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    outcome.status = status;
    return;
  }
  if (transfer.stopped_after_status)
    return;  // as wanted: status only
  // Interim and redirect responses may have come in, but without a final one there is no answer to
  // report.
  if (!transfer.final_headers_in) {
    outcome.status.reset();
    outcome.headers.clear();
  }
  outcome.body_complete = false;
  outcome.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  long os_errno = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &os_errno);
  const ConnectionProgress progress = connection_progress(transfer.easy);
  outcome.failure = describe_curl_failure({.code = code,
                                           .os_errno = os_errno,
                                           .connected = progress.ready,
                                           .reading_body = transfer.final_headers_in});
  // The observer is told about the TCP connection, not readiness, so a failed TLS handshake still
  // counts as connected here.
  if (transfer.request.connector_observation) {
    transfer.request.connector_observation->request_failed(std::chrono::steady_clock::now(),
                                                           progress.tcp_connected);
  }
  // The size limit is checked first because libcurl sees only a refused write and would describe
  // it as such.
  if (transfer.body_too_large) {
    outcome.error = "response body too large";
  } else if (transfer.error_text[0] != '\0') {
    outcome.error = transfer.error_text;
  } else {
    outcome.error = curl_easy_strerror(code);
  }
}

}  // namespace

HttpClient::HttpClient() {
  // Safe to call repeatedly; the library counts the calls.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    return;
  multi_ = curl_multi_init();
  if (multi_ == nullptr)
    return;
  // multi_ has to be set before the thread starts, since run() reads it without the lock.
  thread_ = std::thread([this] { run(); });
  available_ = true;
}

// The order matters: the flag is set, the worker is woken and joined, and only then is the multi
// handle it uses destroyed.
HttpClient::~HttpClient() {
  if (multi_ == nullptr)
    return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  if (thread_.joinable())
    thread_.join();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
  curl_global_cleanup();
}

void HttpClient::submit(HttpRequest request, std::function<void(HttpOutcome)> done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->done = std::move(done);
  {
    std::lock_guard lock(mutex_);
    if (!stopping_ && available_) {
      incoming_.push_back(std::move(transfer));
    }
  }
  // A pointer that is still set means the transfer was not queued. Its done runs on the calling
  // thread before submit() returns, outside the lock so that it may call submit() again. The empty
  // HttpFailure, with request false and no causes, marks a request that was never run.
  if (transfer) {
    transfer->outcome.error = "HTTP client unavailable";
    transfer->outcome.failure = HttpFailure{};
    transfer->done(std::move(transfer->outcome));
    return;
  }
  // Without the wakeup a new transfer could wait until the worker's poll returns.
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpClient::run() {
  auto* multi = static_cast<CURLM*>(multi_);
  std::vector<std::unique_ptr<Transfer>> active;
  // Finishes one transfer. The outcome is completed before the handle leaves the multi handle, and
  // the transfer leaves active before done is called; taken keeps it alive until done returns. As
  // done runs on the worker, a slow one holds up the other transfers.
  auto complete = [&](Transfer* transfer, CURLcode code) {
    finish(*transfer, code);
    curl_multi_remove_handle(multi, transfer->easy);
    auto owned = std::find_if(active.begin(), active.end(),
                              [transfer](const auto& item) { return item.get() == transfer; });
    std::unique_ptr<Transfer> taken = std::move(*owned);
    active.erase(owned);
    taken->done(std::move(taken->outcome));
  };
  for (;;) {
    std::deque<std::unique_ptr<Transfer>> arrived;
    bool stopping = false;
    {
      // Queue and flag are read under one lock. Since submit() refuses once the flag is set,
      // nothing can be left in incoming_ after the pass that sees it.
      std::lock_guard lock(mutex_);
      arrived.swap(incoming_);
      stopping = stopping_;
    }
    for (auto& transfer : arrived) {
      transfer->easy = configure(*transfer);
      if (transfer->easy == nullptr || curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
        transfer->outcome.error = "HTTP client unavailable";
        transfer->outcome.failure = HttpFailure{};
        transfer->outcome.failure = HttpFailure{};
        transfer->done(std::move(transfer->outcome));
        continue;
      }
      active.push_back(std::move(transfer));
    }
    // Checked after the new arrivals have joined active, so that they too are ended by the loop
    // below and get their done call.
    if (stopping)
      break;
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      // The result is passed by value because the message becomes invalid once complete() removes
      // the handle.
      complete(transfer, message->data.result);
    }
    // Sleeps until there is socket activity, a wakeup or a libcurl timer, for at most a second.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // The client is going away: whatever still runs ends as a failure.
  while (!active.empty())
    complete(active.back().get(), CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace quillon::http
