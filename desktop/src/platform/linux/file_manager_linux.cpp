// The file manager is asked over the session bus (the FileManager1
// interface, which the common file managers implement and the bus starts on
// demand); without one, GIO's default handler for the folder opens it.

#include <gio/gio.h>
#include <glib.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/file_manager.hpp"
#include "platform/linux/dbus_support_linux.hpp"

namespace quillon::platform {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// A file manager being started by the bus may take a moment to answer.
constexpr int kCallTimeoutMs = 10000;

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
using OwnedText = std::unique_ptr<gchar, GFree>;

Result<std::string> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  OwnedText uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (!uri)
    return fail(dbus::take_message(error));
  return std::string(uri.get());
}

// Calls `method` (ShowFolders or ShowItems) with one URI.
Status call_file_manager(const char* method, const std::string& uri) {
  const std::optional<std::string> address = dbus::session_bus_address();
  if (!address)
    return fail("no session bus");
  Result<dbus::Connection> connection = dbus::connect(*address);
  if (!connection)
    return fail(connection.error());
  const char* uris[] = {uri.c_str(), nullptr};
  GError* error = nullptr;
  dbus::Variant reply(g_dbus_connection_call_sync(
      connection->get(), kFileManagerName, kFileManagerPath, kFileManagerName, method,
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
      &error));
  if (!reply)
    return fail(dbus::take_message(error));
  return {};
}

Status launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return fail(dbus::take_message(error));
  return {};
}

}  // namespace

Result<std::filesystem::path> downloads_dir() {
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder == nullptr || folder[0] == '\0')
    return fail("the Downloads folder is not known");
  return std::filesystem::path(folder);
}

Status show_folder(const std::filesystem::path& folder) {
  Result<std::string> uri = file_uri(folder);
  if (!uri)
    return fail(uri.error());
  if (call_file_manager("ShowFolders", *uri))
    return {};
  return launch_default(*uri);
}

Status show_item(const std::filesystem::path& item) {
  Result<std::string> uri = file_uri(item);
  if (!uri)
    return fail(uri.error());
  if (call_file_manager("ShowItems", *uri))
    return {};
  Result<std::string> folder = file_uri(item.parent_path());
  if (!folder)
    return fail(folder.error());
  return launch_default(*folder);
}

}  // namespace quillon::platform
