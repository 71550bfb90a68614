#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace quillon::gtk {

// What GTK reports about a window, read without changing it.
WindowFacts read_window_facts(GtkWindow* window);

// Every display of the window's screen (or the default display's).
std::vector<MonitorFacts> read_monitors(GtkWindow* window);

// Maximizes the window, or restores it when it is maximized.
void toggle_maximize(GtkWindow* window);

// The web view's place inside its top-level window and its size.
WebViewFacts read_web_view_facts(WebKitWebView* view, std::string label, std::string window);

// Opens the web inspector of the view, or closes it when it is open.
void toggle_inspector(WebKitWebView* view);

// "WebKitGTK" and the version of the library the program runs with.
std::string web_engine_version();

}  // namespace quillon::gtk
