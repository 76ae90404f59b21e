#pragma once
// What the GTK shell keeps per window, shared by its window code and its web-view code.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "shell/geometry.hpp"
#include "shell/monitor_watch.hpp"

namespace mv::shell {

class GtkShell;

struct GtkWindowRecord {
  GtkShell* shell = nullptr;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Flags the window manager forgets across hide and show; re-applied on every map.
  InputArea input_area = InputArea::whole_window;
  std::vector<InputRect> input_rects;
  bool sticky = false;
  bool keep_above = false;
  // The position the program last gave the window, in X coordinates. The window manager places
  // a window anew each time it is shown; it goes back here instead.
  std::optional<GdkPoint> placed_at;
  bool crashed = false;  // its web process ended; a new view is on its way
  // The engine's monitor check on configure events runs only when a move may change its answer.
  MonitorWatch monitor_watch;
  gulong own_configure_handler = 0;
  std::vector<gulong> held_configure_handlers;  // the engine's, while they are held back
  std::function<void()> close_handler;
  std::map<unsigned long, std::string> listeners;  // listener id -> event name
};

// The one web context of all views: persistent shared storage and the page scheme.
WebKitWebContext* make_web_context(const AppContext& context, const std::string& data_dir);
// Settings of the views that draw on a transparent window (composited) or on an opaque one.
WebKitSettings* make_web_settings(bool transparent);
// The bridge script and its message channel, for one window's view.
WebKitUserContentManager* make_content_manager(GtkWindowRecord& record);
// A page's confirm() answered by a dialog of our own, titled like the page's window.
void answer_script_dialogs(GtkWindowRecord& record);
// Keeps a view on our own pages: navigation, new windows, context menu, ended renderer.
void guard_web_view(GtkWindowRecord& record);

}  // namespace mv::shell
