#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

typedef struct _GCancellable GCancellable;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _JSCContext JSCContext;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace quillon::bench {

// The baseline of the transport figures: a WebKitWebView in a window of its
// own with nothing of the shell, just a script-message handler (with reply)
// in the page's world. The page asks it for a stream of messages, which it
// evaluates directly in batches of 50, one batch in flight, and for trivial
// replies. UI thread only; needs GTK initialised.
class BareView {
 public:
  static constexpr std::uint64_t kBatch = 50;

  // `on_call` runs as each trivial request arrives, before its reply.
  BareView(const std::string& url, std::function<void()> on_call);
  BareView(const BareView&) = delete;
  BareView& operator=(const BareView&) = delete;
  ~BareView();

  // Runs a script in the page, ignoring its result.
  void evaluate(std::string_view script);

  // For the signal handlers.
  bool on_message(const std::string& request, JSCContext* context, WebKitScriptMessageReply* reply);
  void send_next_batch();

 private:
  std::function<void()> on_call_;
  // Cancelled when the view goes: a batch still being evaluated must not
  // call back into a destroyed object.
  GCancellable* cancellable_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The stream being delivered: its reply waits for the last batch.
  std::uint64_t total_ = 0;
  std::uint64_t sent_ = 0;
  JSCContext* stream_context_ = nullptr;
  WebKitScriptMessageReply* stream_reply_ = nullptr;
};

}  // namespace quillon::bench
