// The program's desktop: the X11 reader on the toolkit's display, told whenever the toolkit's
// scale factor changes (the polling thread must never ask the toolkit itself).
#include "shell/x11_desktop.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>


namespace mv::shell {

namespace {

double toolkit_scale(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor ? gdk_monitor_get_scale_factor(monitor) : 1.0;
}

void on_scale_changed(GObject* monitor, GParamSpec*, gpointer desktop) {
  static_cast<X11Desktop*>(desktop)->set_scale(gdk_monitor_get_scale_factor(GDK_MONITOR(monitor)));
}

void follow_monitor(GdkMonitor* monitor, X11Desktop* desktop) {
  g_signal_connect(monitor, "notify::scale-factor", G_CALLBACK(on_scale_changed), desktop);
}

void on_monitor_added(GdkDisplay*, GdkMonitor* monitor, gpointer desktop) {
  auto* d = static_cast<X11Desktop*>(desktop);
  follow_monitor(monitor, d);
  d->set_scale(gdk_monitor_get_scale_factor(monitor));
}

gboolean on_stack_events(gint, GIOCondition, gpointer stack) {
  static_cast<X11WindowStack*>(stack)->take_events();
  return G_SOURCE_CONTINUE;
}

}  // namespace

Result<std::unique_ptr<Desktop>> make_x11_desktop() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return fail("the desktop needs an X11 display");
  auto opened = X11Desktop::open(gdk_display_get_name(display), toolkit_scale(display));
  if (!opened) return fail(opened.error());
  X11Desktop* desktop = opened->get();
  // The desktop lives as long as the process, so the handlers never outlive it.
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    follow_monitor(gdk_display_get_monitor(display, i), desktop);
  g_signal_connect(display, "monitor-added", G_CALLBACK(on_monitor_added), desktop);
  // Events of the window stack are taken as they come, so none pile up between checks.
  g_unix_fd_add(desktop->window_stack().fd(), G_IO_IN, on_stack_events, &desktop->window_stack());
  return std::unique_ptr<Desktop>(std::move(*opened));
}

}  // namespace mv::shell
