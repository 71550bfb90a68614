#include "shell/gtk/gtk_shell.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/logging.hpp"
#include "platform/linux/dbus_support_linux.hpp"
#include "shell/bridge_message.hpp"
#include "shell/bridge_scripts.hpp"
#include "shell/document_binding.hpp"
#include "shell/gtk/app_scheme.hpp"
#include "shell/gtk/application_menu.hpp"
#include "shell/gtk/file_dialogs.hpp"
#include "shell/gtk/message_dialog.hpp"
#include "shell/gtk/window_facts.hpp"

namespace quillon {

struct GtkShell::State {
  WindowConfig config;
  ShellCallbacks callbacks;
  GtkApplication* application = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<DeliveryQueue> queue;
  DocumentBinding binding;    // which document of the main view the bridge serves
  bool has_document = false;  // a load has committed in the main view
  // Messages of the document a pending load is about to commit, held until
  // the commit; bounded, beyond which they are dropped.
  std::vector<std::pair<BridgeMessage, std::size_t>> early;  // with their text's size
  std::size_t early_bytes = 0;
  std::function<void()> focus_listener;  // told when a window gains the focus
  std::optional<int> exit_status;        // asked for by request_exit
  std::atomic<bool> restart = false;     // the loop ends for a restart

  void flush();
  void hold_early(BridgeMessage message, std::size_t bytes);
  std::vector<std::pair<BridgeMessage, std::size_t>> take_early();
};

namespace {

using State = GtkShell::State;

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// The batch a delivery callback reports on.
struct BatchInFlight {
  State* state;
  std::uint64_t batch;
};

// A batch that failed (the document went away while it ran, or has no
// bridge) is as finished as one that ran: its channels are gone with the
// document. A report on a batch whose document was replaced meanwhile
// changes nothing; the queue moved on at the replacement.
void finish_batch(BatchInFlight* in_flight, JSCValue* value, GError* error) {
  if (value != nullptr)
    g_object_unref(value);
  if (error != nullptr)
    g_error_free(error);
  State* state = in_flight->state;
  const std::uint64_t batch = in_flight->batch;
  delete in_flight;
  if (state->queue->finish_batch(batch))
    state->flush();
}

void on_batch_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  finish_batch(static_cast<BatchInFlight*>(data), value, error);
}

void on_batch_called(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  finish_batch(static_cast<BatchInFlight*>(data), value, error);
}

// Above this size a batch goes to the page as one string argument (see
// GtkShell::State::flush).
constexpr std::size_t kLargeBatchBytes = 64 * 1024;

gboolean flush_now(gpointer data) {
  static_cast<State*>(data)->flush();
  return G_SOURCE_REMOVE;
}

// A message from a document's bridge: its introduction, the opening or
// closing of a channel, or a command call. Only the document the main view
// shows is served. A message from the document a pending load is about to
// commit is held until the commit (the web view may hand it over first);
// one from any other document (one already replaced, or one that is not the
// committed page's) is dropped, since nothing can be addressed to it.
void handle_bridge_message(State* state, BridgeMessage message, std::size_t text_bytes) {
  DocumentBinding& binding = state->binding;
  const bool hello = message.kind == BridgeMessage::Kind::hello;
  const DocumentBinding::Standing standing =
      hello ? DocumentBinding::Standing::stranger
            : binding.standing(message.document, message.origin);
  const bool served = hello ? binding.introduce(message.document, message.origin)
                            : standing != DocumentBinding::Standing::stranger;
  if (!served) {
    if (binding.may_be_next(message.document)) {
      log::app().debug("Bridge message held until the pending load commits");
      state->hold_early(std::move(message), text_bytes);
    } else {
      log::app().debug("Bridge message from a document that is not served dropped");
    }
    return;
  }
  switch (message.kind) {
    case BridgeMessage::Kind::hello:
      log::app().debug("Bridge serves the document that introduced itself from {}", message.origin);
      state->queue->bind_document(message.document);
      return;
    case BridgeMessage::Kind::open_channel:
      state->queue->open_channel(state->queue->document(), message.channel);
      return;
    case BridgeMessage::Kind::close_channel:
      state->queue->close_channel(state->queue->document(), message.channel);
      return;
    case BridgeMessage::Kind::invoke:
      break;
  }
  state->callbacks.invoke(
      BridgeCall{
          .label = std::string(kMainLabel),
          .call_id = message.call_id,
          .name = std::move(message.command),
          .args = std::move(message.args),
          .origin = std::move(message.origin),
          .superseded = standing == DocumentBinding::Standing::superseded,
          .args_refused = std::move(message.args_refused),
      },
      state->queue);
}

void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* state = static_cast<State*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value))
    return;
  char* text = jsc_value_to_string(value);
  std::string message_text(text);
  g_free(text);
  const std::size_t text_bytes = message_text.size();
  std::optional<BridgeMessage> message = decode_bridge_message(std::move(message_text));
  if (message)
    handle_bridge_message(state, std::move(*message), text_bytes);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<State*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      state->binding.load_started();
      state->callbacks.page_load(kMainLabel, true);
      break;
    case WEBKIT_LOAD_COMMITTED: {
      // The new document has replaced the old one: the old page's channels,
      // pending replies and undelivered messages have nobody to go to. The
      // new one is served once it introduces itself from this origin.
      const gchar* uri = webkit_web_view_get_uri(state->view);
      state->has_document = true;
      state->binding.load_committed(page_origin(uri != nullptr ? uri : "").value_or(std::string()));
      state->queue->replace_document();
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      state->binding.load_finished();
      state->callbacks.page_load(kMainLabel, false);
      break;
    default:
      break;
  }
}

// WebKit answers a failed navigation by loading its own error page in place
// of the current document. A page that navigates away watches for the
// failure itself (the start page shows its error state when it is still
// there a few seconds later), so a document on screen stays. A first load
// that fails has nothing to keep and gets WebKit's error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  // A navigation replaced by another one is cancelled on purpose; every
  // other failure is worth a line (without the address, which may carry
  // sign-in data in its query).
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    log::app().warn("Main page load failed: {}", error->message);
  return static_cast<State*>(data)->has_document ? TRUE : FALSE;
}

WebKitUserContentManager* bridge_content_manager(State* state) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::vector<const char*> allow_list;
  for (const std::string& pattern : state->config.bridge_origins) {
    allow_list.push_back(pattern.c_str());
  }
  allow_list.push_back(nullptr);
  // The handler lives in an isolated world: page scripts and every frame run
  // in the page's world and never see window.webkit there.
  g_signal_connect(manager, "script-message-received::quillon", G_CALLBACK(on_bridge_message),
                   state);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, kBridgeHandler,
                                                                       kBridgeWorld);
  // Both scripts go to the top frame only, and only on permitted origins:
  // cross-origin frames, other sites and child windows get no bridge.
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      std::string(bridge_world_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow_list.data(), nullptr);
  WebKitUserScript* api = webkit_user_script_new(
      std::string(page_api_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr);
  webkit_user_content_manager_add_script(manager, relay);
  webkit_user_content_manager_add_script(manager, api);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(api);
  return manager;
}

// The window became the one with the input focus, or stopped being it.
void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (gtk_window_is_active(GTK_WINDOW(window)) && state->focus_listener)
    state->focus_listener();
}

void set_window_icon(State* state) {
  if (state->config.icon_png.empty())
    return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const auto* bytes = reinterpret_cast<const guchar*>(state->config.icon_png.data());
  if (gdk_pixbuf_loader_write(loader, bytes, state->config.icon_png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    gtk_window_set_icon(state->window, gdk_pixbuf_loader_get_pixbuf(loader));
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

void create_main_window(State* state) {
  WebKitWebContext* context = webkit_web_context_get_default();
  register_app_scheme(context, state->config.start_page, state->config.content_policy);

  WebKitUserContentManager* manager = bridge_content_manager(state);
  state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  WebKitSettings* settings = webkit_web_view_get_settings(state->view);
  webkit_settings_set_user_agent(settings, state->config.user_agent.c_str());
  webkit_settings_set_enable_developer_extras(settings, state->config.developer_tools);
  // Child windows would be pages without the bridge's protections; links
  // that ask for one open in the main view's place is not wanted either, so
  // window.open and target=_blank simply do nothing.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(state->view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(state->view, "load-failed", G_CALLBACK(on_load_failed), state);

  state->window = GTK_WINDOW(gtk_application_window_new(state->application));
  gtk_window_set_title(state->window, state->config.title.c_str());
  gtk_window_set_default_size(state->window, state->config.width, state->config.height);
  GdkGeometry geometry{};
  geometry.min_width = state->config.min_width;
  geometry.min_height = state->config.min_height;
  gtk_window_set_geometry_hints(state->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  set_window_icon(state);
  g_signal_connect(state->window, "notify::is-active", G_CALLBACK(on_active_changed), state);
  gtk_container_add(GTK_CONTAINER(state->window), GTK_WIDGET(state->view));
  gtk_widget_show_all(GTK_WIDGET(state->window));
}

bool is_deep_link_argument(const std::string& scheme, const std::string& argument) {
  return !scheme.empty() && argument.size() > scheme.size() && argument[scheme.size()] == ':' &&
         g_ascii_strncasecmp(argument.c_str(), scheme.c_str(), scheme.size()) == 0;
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* state = static_cast<State*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> arguments(argv, argv + argc);
  g_strfreev(argv);
  if (state->window != nullptr) {
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    state->callbacks.second_instance(arguments, cwd != nullptr ? cwd : "");
    return 0;
  }
  create_main_window(state);
  state->callbacks.startup();
  // A deep link in the first launch's own arguments takes the same road as
  // one the operating system delivers later.
  nlohmann::json urls = nlohmann::json::array();
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (is_deep_link_argument(state->config.deep_link_scheme, arguments[i]))
      urls.push_back(arguments[i]);
  }
  if (!urls.empty())
    state->callbacks.new_urls(urls);
  webkit_web_view_load_uri(state->view, state->config.initial_url.c_str());
  return 0;
}

void on_startup(GApplication*, gpointer data) {
  auto* state = static_cast<State*>(data);
  install_application_menu(state->application, [state](std::string_view action) {
    if (action == "check-for-updates") {
      state->callbacks.menu_event(action);
    } else if (state->view != nullptr) {
      run_menu_action(state->window, state->view, action);
    }
  });
}

void on_shutdown(GApplication*, gpointer data) {
  static_cast<State*>(data)->callbacks.exit();
}

gboolean on_quit_signal(gpointer data) {
  g_application_quit(G_APPLICATION(static_cast<State*>(data)->application));
  return G_SOURCE_CONTINUE;
}

// Without a session bus there is no one to forward to: every launch is its
// own primary instance rather than failing to register.
bool has_session_bus() {
  return platform::dbus::session_bus_address().has_value();
}

}  // namespace

void GtkShell::State::hold_early(BridgeMessage message, std::size_t bytes) {
  // A new document's introduction and its first calls are few; anything
  // beyond the bound waits for nobody.
  constexpr std::size_t kMaxEarlyMessages = 64;
  constexpr std::size_t kMaxEarlyBytes = 2 * (kMaxBridgeArgumentBytes + kMaxBridgeHeaderBytes);
  if (early.size() >= kMaxEarlyMessages || early_bytes + bytes > kMaxEarlyBytes)
    return;
  early_bytes += bytes;
  early.emplace_back(std::move(message), bytes);
}

std::vector<std::pair<BridgeMessage, std::size_t>> GtkShell::State::take_early() {
  early_bytes = 0;
  return std::exchange(early, {});
}

void GtkShell::State::flush() {
  std::vector<Delivery> batch = queue->take_batch();
  if (batch.empty())
    return;
  if (view == nullptr) {
    // Nothing can show it yet; the batch is dropped and the rest follows.
    if (queue->finish_batch())
      flush();
    return;
  }
  // Every batch runs in the bridge's world, where only the addressed
  // document takes it (in a document without the bridge the delivery
  // function does not exist and the call fails harmlessly), and crosses to
  // the page as an event's detail. Two roads, each cheapest where it is
  // used: a small batch is a script of one JSON call, which the engine reads
  // without compiling and whose value it copies into the page; a large one
  // is a string argument that crosses as it is and is parsed once, in the
  // page.
  const std::size_t bytes = delivery_bytes(batch);
  if (bytes < kLargeBatchBytes) {
    const std::string script = render_delivery_script(queue->in_flight_document(), batch);
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        kBridgeWorld, nullptr, nullptr, on_batch_evaluated,
                                        new BatchInFlight{this, queue->in_flight_batch()});
    return;
  }
  // Every payload is JSON text written with invalid UTF-8 replaced, so the
  // text is valid UTF-8 and GLib need not check it again; the variant owns
  // it without a copy.
  auto* json = new std::string();
  json->reserve(bytes);
  append_delivery_items(*json, batch);
  GVariant* batch_text = g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, json->data(), json->size() + 1, TRUE,
      [](gpointer text) { delete static_cast<std::string*>(text); }, json);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "to",
                        g_variant_new_string(queue->in_flight_document().c_str()));
  g_variant_builder_add(&arguments, "{sv}", "text", batch_text);
  static constexpr char kDeliverText[] = "__quillonDeliverText(to, text);";
  webkit_web_view_call_async_javascript_function(
      view, kDeliverText, sizeof kDeliverText - 1, g_variant_builder_end(&arguments), kBridgeWorld,
      nullptr, nullptr, on_batch_called, new BatchInFlight{this, queue->in_flight_batch()});
}

GtkShell::GtkShell(WindowConfig config, ShellCallbacks callbacks)
    : state_(std::make_unique<State>()) {
  state_->config = std::move(config);
  state_->callbacks = std::move(callbacks);
  State* state = state_.get();
  // g_idle_add always queues for the main loop; g_main_context_invoke would
  // run the flush on the calling thread whenever nobody owns the context.
  // No document has introduced itself yet.
  state_->queue = std::make_shared<DeliveryQueue>(
      [state] { g_idle_add_full(G_PRIORITY_DEFAULT, flush_now, state, nullptr); }, std::string());
}

GtkShell::~GtkShell() {
  if (state_->application != nullptr)
    g_object_unref(state_->application);
}

int GtkShell::run(int argc, char** argv) {
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!has_session_bus())
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  state_->application = gtk_application_new(state_->config.application_id.c_str(), flags);
  GApplication* application = G_APPLICATION(state_->application);
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), state_.get());
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), state_.get());
  g_signal_connect(application, "shutdown", G_CALLBACK(on_shutdown), state_.get());
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal_number, on_quit_signal, state_.get());
  }
  const int status = g_application_run(application, argc, argv);
  if (state_->restart.load()) {
    // The program starts again in this process right after; the name on the
    // session bus is given up now so that the new start owns it rather than
    // forwarding its launch to a process that no longer listens.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
      GVariant* released = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", state_->config.application_id.c_str()), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (released != nullptr)
        g_variant_unref(released);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
  }
  return state_->exit_status.value_or(status);
}

void GtkShell::post_to_main(std::function<void()> work) {
  // Always queued for the main loop, never run on the calling thread; work
  // posted after the loop has ended is dropped with the context.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                  free_posted);
}

std::optional<std::string> GtkShell::web_view_url(std::string_view label) {
  if (label != kMainLabel || state_->view == nullptr)
    return std::nullopt;
  const gchar* uri = webkit_web_view_get_uri(state_->view);
  if (uri == nullptr)
    return std::nullopt;
  return std::string(uri);
}

void GtkShell::focus_main_window() {
  if (state_->window != nullptr)
    gtk_window_present(state_->window);
}

Status GtkShell::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "the desktop could not open it";
    g_clear_error(&error);
    return fail(std::move(message));
  }
  return {};
}

bool GtkShell::has_web_view(std::string_view label) {
  return label == kMainLabel && state_->view != nullptr;
}

Status GtkShell::navigate(std::string_view label, const std::string& url) {
  if (label != kMainLabel || state_->view == nullptr)
    return fail("no web view labelled " + std::string(label));
  webkit_web_view_load_uri(state_->view, url.c_str());
  return {};
}

bool GtkShell::has_main_window() {
  return state_->window != nullptr;
}

void GtkShell::unminimize_main_window() {
  if (state_->window != nullptr)
    gtk_window_deiconify(state_->window);
}

void GtkShell::show_main_window() {
  if (state_->window != nullptr)
    gtk_widget_show(GTK_WIDGET(state_->window));
}

bool GtkShell::any_window_focused() {
  if (state_->application == nullptr)
    return false;
  for (GList* item = gtk_application_get_windows(state_->application); item != nullptr;
       item = item->next) {
    if (gtk_window_is_active(GTK_WINDOW(item->data)))
      return true;
  }
  return false;
}

void GtkShell::set_window_focus_listener(std::function<void()> listener) {
  state_->focus_listener = std::move(listener);
}

void GtkShell::emit_event(std::string_view label, std::string_view event,
                          const nlohmann::json& payload) {
  if (label != kMainLabel)
    return;
  state_->queue->emit(nlohmann::json(std::string(event)).dump(),
                      payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void GtkShell::request_exit(int status) {
  post_to_main([state = state_.get(), status] {
    if (!state->exit_status)
      state->exit_status = status;
    g_application_quit(G_APPLICATION(state->application));
  });
}

std::optional<WindowFacts> GtkShell::window_facts(std::string_view label) {
  if (label != kMainLabel || state_->window == nullptr)
    return std::nullopt;
  return gtk::read_window_facts(state_->window);
}

std::vector<MonitorFacts> GtkShell::monitors() {
  return gtk::read_monitors(state_->window);
}

Status GtkShell::toggle_maximize(std::string_view label) {
  if (label != kMainLabel || state_->window == nullptr)
    return std::unexpected("There is no window " + std::string(label));
  gtk::toggle_maximize(state_->window);
  return {};
}

std::vector<WebViewFacts> GtkShell::web_views() {
  std::vector<WebViewFacts> views;
  if (state_->view != nullptr)
    views.push_back(
        gtk::read_web_view_facts(state_->view, std::string(kMainLabel), std::string(kMainLabel)));
  return views;
}

Status GtkShell::toggle_developer_tools(std::string_view label) {
  if (label != kMainLabel || state_->view == nullptr)
    return std::unexpected("There is no web view " + std::string(label));
  if (!state_->config.developer_tools)
    return std::unexpected(std::string("This build has no developer tools"));
  gtk::toggle_inspector(state_->view);
  return {};
}

std::string GtkShell::engine_version() {
  return gtk::web_engine_version();
}

// File dialogs

void GtkShell::pick_files(std::function<void(std::optional<std::vector<std::string>>)> done) {
  gtk::show_open_dialog(state_->window, std::move(done));
}

void GtkShell::choose_save_path(const std::string& proposed_name,
                                std::function<void(std::optional<std::string>)> done) {
  gtk::show_save_dialog(state_->window, proposed_name, std::move(done));
}

void GtkShell::show_message_dialog(MessageDialog dialog,
                                   std::function<void(std::optional<std::size_t>)> answered) {
  show_gtk_message_dialog(state_->window, std::move(dialog), std::move(answered));
}

void GtkShell::request_restart() {
  state_->restart.store(true);
  request_exit(0);
}

bool GtkShell::restart_requested() const {
  return state_->restart.load();
}

}  // namespace quillon
