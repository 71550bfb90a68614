/*
 * Answers requests for a single in-memory HTML page under a custom URI scheme in WebKitGTK.
 * Registration stores two string pointers in a static struct, which WebKit passes back to the
 * handler with each request. The handler finishes the request either with an error or with a
 * response built around the page text.
 */
#include "shell/gtk/app_scheme.hpp"

#include <cstring>

#include <webkit2/webkit2.h>

namespace quillon {
namespace {

struct AppPages {
  const std::string* start_page;
  const std::string* content_policy;
};

void serve_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* pages = static_cast<const AppPages*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const bool on_localhost =
      g_str_has_prefix(uri, "app://localhost/") || std::strcmp(uri, "app://localhost") == 0;
  const bool is_start_page = path != nullptr && (std::strcmp(path, "/index.html") == 0 ||
                                                 std::strcmp(path, "/") == 0 || path[0] == '\0');
  if (!on_localhost || !is_start_page) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream reads the string's bytes in place and has no function to free them, so the start
  // page must not change while a response is being read.
  GInputStream* body = g_memory_input_stream_new_from_data(
      pages->start_page->data(), static_cast<gssize>(pages->start_page->size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(body, static_cast<gint64>(pages->start_page->size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", pages->content_policy->c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes over the headers.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the response hold their own references by now, so only the local ones are
  // dropped.
  g_object_unref(response);
  g_object_unref(body);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const std::string& start_page,
                         const std::string& content_policy) {
  // Lives as long as the context, which is the process's default one.
  static AppPages pages;
  pages = {&start_page, &content_policy};
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "app");
  webkit_web_context_register_uri_scheme(context, "app", serve_app_request, &pages, nullptr);
}

}  // namespace quillon
