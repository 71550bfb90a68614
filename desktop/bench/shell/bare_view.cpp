/*
 * Answers script messages from a page in a plain WebKitWebView and streams generated messages into
 * that page. on_script_message passes a page's JSON text to on_message, which answers small
 * requests at once but keeps the reply of a stream request. send_next_batch then evaluates one
 * script, whose completion callback calls it again, until the kept reply is answered with null.
 * These steps share the stream members without locks, so they must all run on the GTK main loop's
 * thread.
 */
#include "bare_view.hpp"

#include <algorithm>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "bench_message.hpp"

namespace quillon::bench {
namespace {

// Must equal the detail after "::" in the signal name the constructor connects to; with different
// names the page's messages would not reach on_script_message.
constexpr const char* kHandler = "bench";

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  char* text = jsc_value_to_string(value);
  const std::string request = text != nullptr ? text : "";
  g_free(text);
  return static_cast<BareView*>(data)->on_message(request, jsc_value_get_context(value), reply)
             ? TRUE
             : FALSE;
}

void on_batch_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr)
    g_object_unref(value);
  // Only cancellation ends the chain here, and then `data` must not be touched. After another
  // error, such as an exception in the page's script, the next batch still goes out; the failed
  // one is not repeated, because sent_ has already moved past it.
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr)
    g_error_free(error);
  if (!cancelled)
    static_cast<BareView*>(data)->send_next_batch();
}

void reply_json(JSCContext* context, WebKitScriptMessageReply* reply, const char* json) {
  JSCValue* value = jsc_value_new_from_json(context, json);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

BareView::BareView(const std::string& url, std::function<void()> on_call)
    : on_call_(std::move(on_call)), cancellable_(g_cancellable_new()) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message can arrive while nothing
  // listens.
  g_signal_connect(manager, "script-message-with-reply-received::bench",
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandler,
                                                                         nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                       webkit_web_context_get_default(), "user-content-manager",
                                       manager, nullptr));
  // The view holds its own reference to the manager by now.
  g_object_unref(manager);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "bare view");
  gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
  webkit_web_view_load_uri(view_, url.c_str());
}

BareView::~BareView() {
  // Cancelling comes first, so a batch still pending completes with the cancelled error and leaves
  // this object alone. The view needs no release of its own, since it goes with the window that
  // contains it.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (stream_reply_ != nullptr)
    webkit_script_message_reply_unref(stream_reply_);
  if (stream_context_ != nullptr)
    g_object_unref(stream_context_);
  gtk_widget_destroy(window_);
}

void BareView::evaluate(std::string_view script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool BareView::on_message(const std::string& request, JSCContext* context,
                          WebKitScriptMessageReply* reply) {
  // Parsing without exceptions turns malformed text into a value that is no object, so it ends in
  // the error reply below. So does a second stream request while one is still open.
  const nlohmann::json parsed = nlohmann::json::parse(request, nullptr, false);
  const std::string kind = parsed.is_object() ? parsed.value("kind", "") : "";
  if (kind == "stream" && stream_reply_ == nullptr) {
    total_ = parsed.value("count", std::uint64_t{0});
    sent_ = 0;
    // Both references must be held before the first batch: the reply is answered long after this
    // callback returns, and with a count of 0 send_next_batch uses and releases them at once.
    stream_context_ = JSC_CONTEXT(g_object_ref(context));
    stream_reply_ = webkit_script_message_reply_ref(reply);
    send_next_batch();
    return true;
  }
  if (kind == "call") {
    on_call_();
    reply_json(context, reply, "true");
    return true;
  }
  webkit_script_message_reply_return_error_message(reply, "unknown request");
  return true;
}

void BareView::send_next_batch() {
  // Reached only after the last batch has been evaluated. For a count of 120, sent_ goes 0, 50,
  // 100, 120 over three scripts, and the fourth call replies null. Clearing the pointers lets
  // on_message accept another stream.
  if (sent_ == total_) {
    reply_json(stream_context_, stream_reply_, "null");
    webkit_script_message_reply_unref(stream_reply_);
    g_object_unref(stream_context_);
    stream_reply_ = nullptr;
    stream_context_ = nullptr;
    return;
  }
  // The same items the shell's delivery script carries: [0, channel, message].
  const std::uint64_t end = std::min(total_, sent_ + kBatch);
  std::string script;
  script.reserve(kBatch * (kMessageBytes + 64));
  script += "window.__BENCH_DELIVER__([";
  // sent_ advances while the script is built, not when the page has run it, so the next call
  // starts at the following index.
  for (; sent_ < end; ++sent_) {
    script += "[0,1,";
    append_message_json(script, sent_);
    script += sent_ + 1 < end ? "]," : "]";
  }
  script += "]);";
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, cancellable_, on_batch_evaluated, this);
}

}  // namespace quillon::bench
