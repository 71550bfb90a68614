/*
 * Runs a libsoup server on a loopback port and answers its requests from a folder, a fixed
 * approval or a callback. on_request flattens the request body, lets PageServer::handle fill in
 * the type, body and status, and copies these into the reply. The handler keeps a plain pointer to
 * the PageServer, so the object must stay in place while the server runs.
 */
#include "page_server.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <libsoup/soup.h>

namespace quillon::bench {
namespace {

void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                gpointer data) {
  const auto* server = static_cast<const PageServer*>(data);
  SoupMessageBody* request = soup_server_message_get_request_body(message);
  GBytes* flat = soup_message_body_flatten(request);
  gsize size = 0;
  // GLib returns null for the data of an empty GBytes, hence the substitute below.
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(flat, &size));
  std::string content_type;
  std::string response;
  unsigned status = 200;
  server->handle(soup_server_message_get_method(message), path,
                 std::string_view(bytes != nullptr ? bytes : "", size), content_type, response,
                 status);
  g_bytes_unref(flat);
  soup_server_message_set_status(message, status, nullptr);
  // handle leaves the type empty for 204 and 404, which go out without a body. The body is copied
  // because `response` ends with this function.
  if (!content_type.empty()) {
    soup_server_message_set_response(message, content_type.c_str(), SOUP_MEMORY_COPY,
                                     response.data(), response.size());
  }
}

}  // namespace

PageServer::PageServer(std::string folder, PostHandler on_post)
    : folder_(std::move(folder)), on_post_(std::move(on_post)) {
  server_ = soup_server_new(nullptr, nullptr);
  // A null path registers the handler for every path.
  soup_server_add_handler(server_, nullptr, on_request, this, nullptr);
  GError* error = nullptr;
  // Without options the server listens on both loopback addresses with one
  // port: the web view may try either for "localhost".
  if (!soup_server_listen_local(server_, 0, static_cast<SoupServerListenOptions>(0), &error)) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot listen on loopback: " + text);
  }
  // Port 0 lets the system choose a free port, so the real one has to be read back before url()
  // can be used.
  GSList* uris = soup_server_get_uris(server_);
  if (uris != nullptr)
    port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

PageServer::~PageServer() {
  // Stops listening before the members that handle reads are destroyed.
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

std::string PageServer::url(std::string_view page) const {
  // `page` goes in as it is and may carry a query: "transport.html?mode=bare" still serves
  // transport.html, because libsoup passes the query apart from the path.
  return fmt::format("http://localhost:{}/{}", port_, page);
}

void PageServer::handle(std::string_view method, std::string_view path, std::string_view body,
                        std::string& content_type, std::string& response, unsigned& status) const {
  // Has to precede the general POST branch, or approval requests would go to the callback and get
  // a 204 with no answer in it.
  if (method == "POST" && path == kApprovalPath) {
    // Every command the bench page runs is approved: the authorization
    // request stays part of each command's start, as in the application,
    // and is timed on its own by the authorization benchmark.
    response = R"({"approved":true})";
    content_type = "application/json";
    return;
  }
  if (method == "POST") {
    // Runs before the reply is sent, so a slow callback holds up both the posting page and the
    // main loop.
    on_post_(path, body);
    status = 204;
    return;
  }
  // Accepts a single name directly below the folder: "/transport.html" passes, while "/",
  // "/a/b.html" and "/..x" do not. The path keeps its leading slash, which serves as the separator
  // after folder_.
  const bool plain_name = path.size() > 1 && path.find('/', 1) == std::string_view::npos &&
                          path.find("..") == std::string_view::npos;
  std::ifstream file(plain_name ? folder_ + std::string(path) : std::string(), std::ios::binary);
  if (method != "GET" || !file) {
    status = 404;
    return;
  }
  std::ostringstream text;
  text << file.rdbuf();
  response = text.str();
  content_type = path.ends_with(".html") ? "text/html; charset=utf-8" : "application/octet-stream";
}

}  // namespace quillon::bench
