#include "shell/gtk/window_facts.hpp"

#include <fmt/format.h>

namespace quillon::gtk {
namespace {

MonitorFacts monitor_facts(GdkMonitor* monitor, bool primary) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const char* model = gdk_monitor_get_model(monitor);
  return MonitorFacts{.name = model != nullptr ? model : "",
                      .x = area.x,
                      .y = area.y,
                      .width = area.width,
                      .height = area.height,
                      .scale_factor = static_cast<double>(gdk_monitor_get_scale_factor(monitor)),
                      .primary = primary};
}

GdkDisplay* display_of(GtkWindow* window) {
  if (window != nullptr)
    return gtk_widget_get_display(GTK_WIDGET(window));
  return gdk_display_get_default();
}

// The theme the window is drawn with: dark when the application asks for a
// dark variant or the theme's name says it is one.
std::string theme_of(GtkWindow* window) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  const bool dark_name = name != nullptr && g_str_has_suffix(name, "-dark");
  const bool dark_name_upper = name != nullptr && g_str_has_suffix(name, "-Dark");
  g_free(name);
  return prefer_dark || dark_name || dark_name_upper ? "dark" : "light";
}

}  // namespace

WindowFacts read_window_facts(GtkWindow* window) {
  WindowFacts facts;
  const char* title = gtk_window_get_title(window);
  facts.title = title != nullptr ? title : "";
  gtk_window_get_position(window, &facts.x, &facts.y);
  gtk_window_get_size(window, &facts.inner_width, &facts.inner_height);
  facts.outer_width = facts.inner_width;
  facts.outer_height = facts.inner_height;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface != nullptr) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    if (frame.width > 0 && frame.height > 0) {
      facts.outer_width = frame.width;
      facts.outer_height = frame.height;
    }
    const GdkWindowState state = gdk_window_get_state(surface);
    facts.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    facts.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    facts.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display_of(window), surface);
    if (monitor != nullptr)
      facts.monitor = monitor_facts(monitor, gdk_monitor_is_primary(monitor));
  }
  facts.focused = gtk_window_is_active(window);
  facts.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  facts.decorated = gtk_window_get_decorated(window);
  facts.resizable = gtk_window_get_resizable(window);
  facts.scale_factor = static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  facts.theme = theme_of(window);
  return facts;
}

std::vector<MonitorFacts> read_monitors(GtkWindow* window) {
  std::vector<MonitorFacts> monitors;
  GdkDisplay* display = display_of(window);
  if (display == nullptr)
    return monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, index);
    if (monitor != nullptr)
      monitors.push_back(monitor_facts(monitor, gdk_monitor_is_primary(monitor)));
  }
  return monitors;
}

void toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window))
    gtk_window_unmaximize(window);
  else
    gtk_window_maximize(window);
}

WebViewFacts read_web_view_facts(WebKitWebView* view, std::string label, std::string window) {
  WebViewFacts facts{.label = std::move(label), .window = std::move(window)};
  GtkWidget* widget = GTK_WIDGET(view);
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (top != nullptr && top != widget)
    gtk_widget_translate_coordinates(widget, top, 0, 0, &facts.x, &facts.y);
  facts.width = gtk_widget_get_allocated_width(widget);
  facts.height = gtk_widget_get_allocated_height(widget);
  return facts;
}

void toggle_inspector(WebKitWebView* view) {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  if (webkit_web_inspector_get_web_view(inspector) != nullptr)
    webkit_web_inspector_close(inspector);
  else
    webkit_web_inspector_show(inspector);
}

std::string web_engine_version() {
  return fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                     webkit_get_micro_version());
}

}  // namespace quillon::gtk
