#pragma once

#include <functional>
#include <string_view>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace quillon {

// The item id of the update check at the end of the Help menu.
inline constexpr std::string_view kCheckForUpdatesItem = "check-for-updates";

// Installs the application menu: File, Edit (the usual editing commands),
// View, Window and Help, whose last item is "Check for Updates…". Choosing an
// item calls `on_item` with its id.
void install_application_menu(GtkApplication* application,
                              std::function<void(std::string_view item_id)> on_item);

// Carries out a menu item that needs no program-specific behaviour.
void run_menu_action(GtkWindow* window, WebKitWebView* view, std::string_view item_id);

}  // namespace quillon
