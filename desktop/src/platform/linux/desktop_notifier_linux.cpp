#include <gio/gio.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/desktop_notifier.hpp"
#include "platform/linux/dbus_support_linux.hpp"
#include "platform/url_scheme.hpp"

namespace quillon::platform {
namespace {

using dbus::Connection;
using dbus::take_message;
using dbus::Variant;

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
constexpr const char* kServiceInterface = "org.freedesktop.Notifications";
// The action a click on the notification's body invokes.
constexpr const char* kDefaultAction = "default";
// A service that works at all answers a local call in far less; a hung one
// must not hold a command for the bus's default 25 seconds.
constexpr int kCallTimeoutMs = 5'000;

// GNOME keeps a relocatable settings object per application; its path is the
// desktop id in lower case with every other character than a letter, a digit
// or a dash turned into a dash, and runs of dashes made one.
constexpr const char* kGnomeApplicationSchema = "org.gnome.desktop.notifications.application";
constexpr const char* kGnomeApplicationPath = "/org/gnome/desktop/notifications/application/";

std::string gnome_settings_key(std::string_view desktop_id) {
  std::string key;
  for (char c : desktop_id) {
    const auto byte = static_cast<unsigned char>(c);
    char mapped = '-';
    if (std::isalnum(byte) != 0 && byte < 0x80)
      mapped = static_cast<char>(std::tolower(byte));
    if (mapped == '-' && !key.empty() && key.back() == '-')
      continue;
    key.push_back(mapped);
  }
  return key;
}

// Whether GNOME's setting for this application says its notifications are
// off. Only read where that schema is installed; elsewhere nothing says so.
bool switched_off_in_gnome(const std::string& desktop_id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr)
    return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGnomeApplicationSchema, TRUE);
  if (schema == nullptr)
    return false;
  bool off = false;
  if (g_settings_schema_has_key(schema, "enable")) {
    const std::string path = kGnomeApplicationPath + gnome_settings_key(desktop_id) + "/";
    GSettings* settings = g_settings_new_full(schema, nullptr, path.c_str());
    off = g_settings_get_boolean(settings, "enable") == FALSE;
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return off;
}

// The icon the notification carries: the installed copy's own icon file
// (share/icons beside the program's bin folder) when there is one, else
// the icon of that name in the desktop's icon theme.
std::string application_icon(const std::string& desktop_id) {
  if (auto program = running_program_path()) {
    const std::filesystem::path icon = program->parent_path().parent_path() / "share" / "icons" /
                                       "hicolor" / "128x128" / "apps" / (desktop_id + ".png");
    std::error_code error;
    if (std::filesystem::is_regular_file(icon, error)) {
      if (gchar* uri = g_filename_to_uri(icon.c_str(), nullptr, nullptr)) {
        std::string text(uri);
        g_free(uri);
        return text;
      }
    }
  }
  return desktop_id;
}

// What a signal handler reaches; each subscription owns its copy and frees
// it with its destroy notification, so a report already queued when the
// notifier goes finds it still there.
struct Subscriber {
  DesktopNotifierEvents events;
};

void on_action_invoked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar*, GVariant* parameters, gpointer data) {
  if (sender == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
    return;
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  const auto* subscriber = static_cast<const Subscriber*>(data);
  if (std::string_view(action) == kDefaultAction && subscriber->events.activated)
    subscriber->events.activated(NotificationHandle{.id = id, .service = sender});
}

void on_notification_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer data) {
  if (sender == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")))
    return;
  guint32 id = 0;
  guint32 reason = 0;
  g_variant_get(parameters, "(uu)", &id, &reason);
  const auto* subscriber = static_cast<const Subscriber*>(data);
  if (subscriber->events.closed)
    subscriber->events.closed(NotificationHandle{.id = id, .service = sender});
}

void free_subscriber(gpointer data) {
  delete static_cast<Subscriber*>(data);
}

// The notification service over a private session-bus connection of its
// own. The two signal subscriptions belong to this object: made in the
// constructor, removed in the destructor (in the thread that made them, so
// no handler runs after it).
class DbusDesktopNotifier final : public DesktopNotifier {
 public:
  DbusDesktopNotifier(Connection connection, DesktopNotifierOptions options)
      : connection_(std::move(connection)),
        application_name_(std::move(options.application_name)),
        desktop_id_(std::move(options.desktop_id)),
        icon_(application_icon(desktop_id_)) {
    // The bus delivers only signals sent by the service's current owner; the
    // handlers report who sent each, so the caller can match it against the
    // service that took the notification.
    actions_ = g_dbus_connection_signal_subscribe(
        connection_.get(), kServiceName, kServiceInterface, "ActionInvoked", kServicePath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_action_invoked, new Subscriber{options.events},
        free_subscriber);
    closes_ = g_dbus_connection_signal_subscribe(connection_.get(), kServiceName, kServiceInterface,
                                                 "NotificationClosed", kServicePath, nullptr,
                                                 G_DBUS_SIGNAL_FLAGS_NONE, on_notification_closed,
                                                 new Subscriber{options.events}, free_subscriber);
  }
  DbusDesktopNotifier(const DbusDesktopNotifier&) = delete;
  DbusDesktopNotifier& operator=(const DbusDesktopNotifier&) = delete;
  ~DbusDesktopNotifier() override {
    g_dbus_connection_signal_unsubscribe(connection_.get(), actions_);
    g_dbus_connection_signal_unsubscribe(connection_.get(), closes_);
  }

  NotificationSetting setting() override {
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(connection_.get(), kServiceName, kServicePath,
                                              kServiceInterface, "GetServerInformation", nullptr,
                                              G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE,
                                              kCallTimeoutMs, nullptr, &error));
    if (!reply) {
      g_clear_error(&error);
      return NotificationSetting::unavailable;
    }
    return switched_off_in_gnome(desktop_id_) ? NotificationSetting::disabled
                                              : NotificationSetting::enabled;
  }

  Result<NotificationHandle> show(const DesktopNotification& notification) override {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    // The desktop finds our entry (name, icon, per-application settings)
    // from this.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(desktop_id_.c_str()));
    GDBusMessage* call =
        g_dbus_message_new_method_call(kServiceName, kServicePath, kServiceInterface, "Notify");
    g_dbus_message_set_body(
        call, g_variant_new("(susssasa{sv}i)", application_name_.c_str(), notification.replaces,
                            icon_.c_str(), notification.title.c_str(), notification.body.c_str(),
                            &actions, &hints, -1));
    GError* error = nullptr;
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
        connection_.get(), call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr,
        &error);
    g_object_unref(call);
    if (reply == nullptr)
      return fail(take_message(error));
    Result<NotificationHandle> shown = read_notify_reply(reply);
    g_object_unref(reply);
    return shown;
  }

  void withdraw(const NotificationHandle& notification) override {
    // Addressed to the instance that took it: a restarted service numbers
    // its notifications anew.
    g_dbus_connection_call(
        connection_.get(), notification.service.c_str(), kServicePath, kServiceInterface,
        "CloseNotification", g_variant_new("(u)", notification.id), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr, nullptr);
  }

 private:
  static Result<NotificationHandle> read_notify_reply(GDBusMessage* reply) {
    GError* error = nullptr;
    if (g_dbus_message_to_gerror(reply, &error))
      return fail(take_message(error));
    GVariant* body = g_dbus_message_get_body(reply);
    const gchar* sender = g_dbus_message_get_sender(reply);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")) || sender == nullptr)
      return fail("the notification service gave no notification id");
    guint32 id = 0;
    g_variant_get(body, "(u)", &id);
    return NotificationHandle{.id = id, .service = sender};
  }

  Connection connection_;
  const std::string application_name_;
  const std::string desktop_id_;
  const std::string icon_;
  guint actions_ = 0;
  guint closes_ = 0;
};

}  // namespace

Result<std::unique_ptr<DesktopNotifier>> make_system_desktop_notifier(
    DesktopNotifierOptions options) {
  auto address = dbus::session_bus_address();
  if (!address)
    return fail("no session bus");
  auto connection = dbus::connect(*address);
  if (!connection)
    return fail(connection.error());
  return std::make_unique<DbusDesktopNotifier>(std::move(*connection), std::move(options));
}

}  // namespace quillon::platform
