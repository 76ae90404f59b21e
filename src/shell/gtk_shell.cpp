#include "shell/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#undef Status  // Xlib's macro would swallow our own type

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include "config/page_server.hpp"
#include "shell/app_icons.hpp"
#include "shell/gtk_window_record.hpp"
#include "shell/window_class.hpp"

namespace mv::shell {
namespace {

// X coordinates are 16-bit on the wire; anything outside is no place for a window.
int clamp_coordinate(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::lround(std::clamp(v, -30000.0, 30000.0)));
}

void apply_input_shape(GtkWindowRecord& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (!gdk) return;
  if (w.input_area == InputArea::whole_window) {
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    return;
  }
  cairo_region_t* region = cairo_region_create();
  for (const InputRect& r : w.input_rects) {
    cairo_rectangle_int_t rect{r.x, r.y, r.width, r.height};
    cairo_region_union_rectangle(region, &rect);
  }
  gdk_window_input_shape_combine_region(gdk, region, 0, 0);
  cairo_region_destroy(region);
}

// Where the program put the window, for a window it places itself.
void move_to_placed(GtkWindowRecord& w) {
  if (w.placed_at) gtk_window_move(GTK_WINDOW(w.window), w.placed_at->x, w.placed_at->y);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<GtkWindowRecord*>(data);
  // A manager that ignored the requested position has placed it by now: put it back.
  move_to_placed(w);
  if (w.sticky) gtk_window_stick(GTK_WINDOW(w.window));
  gtk_window_set_keep_above(GTK_WINDOW(w.window), w.keep_above);
  apply_input_shape(w);
  return FALSE;
}

// Windows are never destroyed: later commands need them. The close request runs the
// window's handler (hide, for bind and settings) or nothing.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<GtkWindowRecord*>(data);
  if (w.close_handler) w.close_handler();
  return TRUE;
}

// Every other handler of the window's configure events is the engine's (it connects them when
// the view joins the window, with its own objects as their data); they look up the monitor of
// the window, two X round trips each, which only matters when a move may change the monitor.
void hold_engine_configure(GtkWindowRecord& w, bool held) {
  if (!held) {
    for (gulong id : w.held_configure_handlers)
      if (g_signal_handler_is_connected(w.window, id)) g_signal_handler_unblock(w.window, id);
    w.held_configure_handlers.clear();
    return;
  }
  if (!w.held_configure_handlers.empty()) return;
  const guint signal = g_signal_lookup("configure-event", GTK_TYPE_WIDGET);
  const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
  g_signal_handler_block(w.window, w.own_configure_handler);
  while (gulong id = g_signal_handler_find(w.window, match, signal, 0, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(w.window, id);
    w.held_configure_handlers.push_back(id);
  }
  g_signal_handler_unblock(w.window, w.own_configure_handler);
}

std::vector<LogicalRect> monitor_rects(GdkDisplay* display) {
  std::vector<LogicalRect> rects;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    rects.push_back({g.x, g.y, g.width, g.height});
  }
  return rects;
}

// Connected before the view joins the window, so it runs ahead of the engine's handlers and can
// hold them back for this event; the toolkit's own handling of the event is left as it is.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto& w = *static_cast<GtkWindowRecord*>(data);
  const LogicalRect window{event->x, event->y, event->width, event->height};
  const bool look =
      w.monitor_watch.engine_must_look(monitor_rects(gtk_widget_get_display(widget)), window);
  hold_engine_configure(w, !look);
  return FALSE;
}

void on_monitors_changed(GdkDisplay*, GdkMonitor*, gpointer data) {
  static_cast<GtkWindowRecord*>(data)->monitor_watch.forget();
}

struct PostedCall {
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  auto* call = static_cast<PostedCall*>(data);
  call->fn();
  delete call;
  return G_SOURCE_REMOVE;
}

void build_window(GtkWindowRecord& w, const WindowSpec& spec) {
  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w.window = GTK_WIDGET(win);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_decorated(win, spec.decorations);
  gtk_window_set_resizable(win, spec.resizable);
  gtk_window_set_default_size(win, static_cast<int>(spec.width), static_cast<int>(spec.height));
  if (spec.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (spec.transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w.window));
    if (rgba) gtk_widget_set_visual(w.window, rgba);
    gtk_widget_set_app_paintable(w.window, TRUE);
  }
  gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, spec.skip_taskbar);
  gtk_window_set_focus_on_map(win, spec.focus);
  gtk_window_set_accept_focus(win, spec.focusable);
  w.keep_above = spec.always_on_top;
  w.sticky = spec.visible_on_all_workspaces;
  gtk_window_set_keep_above(win, spec.always_on_top);
  w.own_configure_handler = g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), &w);
  GdkDisplay* display = gtk_widget_get_display(w.window);
  g_signal_connect(display, "monitor-added", G_CALLBACK(on_monitors_changed), &w);
  g_signal_connect(display, "monitor-removed", G_CALLBACK(on_monitors_changed), &w);
  g_signal_connect(win, "map-event", G_CALLBACK(on_map), &w);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), &w);
}

// Related views share the related one's web process: four renderers would cost four times the
// memory. The first view (no related one) starts the process.
WebKitWebView* new_view(WebKitWebContext* web, WebKitWebView* related,
                        WebKitUserContentManager* ucm, WebKitSettings* settings) {
  GObject* view = related ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                                               related, "user-content-manager", ucm,
                                                               "settings", settings, nullptr))
                          : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                               web, "user-content-manager", ucm,
                                                               "settings", settings, nullptr));
  return WEBKIT_WEB_VIEW(view);
}

// Puts the record's view into its window and loads the window's page.
void attach_view(GtkWindowRecord& w) {
  const WindowSpec& spec = w.spec;
  // A fixed-size window would otherwise shrink to the web view's natural size.
  if (!spec.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(w.view), static_cast<int>(spec.width),
                                static_cast<int>(spec.height));
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
  }
  guard_web_view(w);
  answer_script_dialogs(w);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  gtk_widget_realize(w.window);
  std::string uri = std::string(PAGE_ORIGIN) + "/" + spec.url;
  webkit_web_view_load_uri(w.view, uri.c_str());
}

}  // namespace

GtkShell::GtkShell(const AppContext& context, const std::string& data_dir)
    : context_(context), data_dir_(data_dir), main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() = default;

Result<std::unique_ptr<GtkShell>> GtkShell::open(const AppContext& context,
                                                 const std::string& data_dir) {
  // Window stacking, input shapes and the cursor poll are X11 facts; on Wayland use XWayland.
  gdk_set_allowed_backends("x11");
  // Our pages are a few small layers: painting them on the CPU keeps the web process about
  // 80 MB smaller than painting through GL, at no cost in CPU; and without a GPU, Mesa's software
  // renderer composites them faster on its calling thread than with a pool of render threads
  // (about 1.5 % of a core less). A user's own setting wins; the web process inherits both.
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  setenv("LP_NUM_THREADS", "0", 0);
  // The same WM_CLASS whatever the executable is called (an update runs another file), so the
  // windows always group with the launcher. The toolkit makes the class from this name.
  g_set_prgname(WINDOW_INSTANCE);
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X display");
  set_default_window_icons();
  return std::unique_ptr<GtkShell>(new GtkShell(context, data_dir));
}

void GtkShell::create_windows(CommandHandler handler) {
  handler_ = std::move(handler);
  WebKitWebContext* web = make_web_context(context_, data_dir_);
  WebKitSettings* transparent_settings = make_web_settings(true);
  WebKitSettings* opaque_settings = make_web_settings(false);
  WebKitWebView* first = nullptr;
  for (const WindowSpec& spec : context_.config.windows) {
    auto record = std::make_unique<GtkWindowRecord>();
    record->shell = this;
    record->spec = spec;
    WebKitUserContentManager* ucm = make_content_manager(*record);
    WebKitSettings* settings = spec.transparent ? transparent_settings : opaque_settings;
    record->view = new_view(web, first, ucm, settings);
    g_object_unref(ucm);
    if (!first) first = record->view;
    build_window(*record, spec);
    attach_view(*record);
    if (spec.visible) gtk_widget_show(record->window);
    windows_.emplace(spec.label, std::move(record));
  }
  g_object_unref(transparent_settings);
  g_object_unref(opaque_settings);
}

void GtkShell::web_process_ended(GtkWindowRecord& w) {
  w.crashed = true;
  // Every view of the shared process hears of its end in turn: they are all marked before the
  // views come back.
  if (revive_pending_) return;
  revive_pending_ = true;
  post([this] { revive_views(); });
}

// Reloaded one by one, the views would each get a web process of their own. New views are made
// instead, in the table's order, related to a view whose process still runs or else to the
// first new one: they share one process again, as at start.
void GtkShell::revive_views() {
  revive_pending_ = false;
  if (exiting_) return;
  std::vector<GtkWindowRecord*> records;
  for (const WindowSpec& spec : context_.config.windows)
    if (GtkWindowRecord* w = find(spec.label)) records.push_back(w);
  WebKitWebView* related = nullptr;
  for (GtkWindowRecord* w : records)
    if (!w->crashed) {
      related = w->view;
      break;
    }
  for (GtkWindowRecord* w : records) {
    if (!w->crashed) continue;
    std::fprintf(stderr, "web process of window %s ended; loading its page again\n",
                 w->spec.label.c_str());
    WebKitWebView* old = w->view;
    // The new view takes the old one's store, bridge and settings before the old one goes.
    w->view =
        new_view(webkit_web_view_get_context(old), related,
                 webkit_web_view_get_user_content_manager(old), webkit_web_view_get_settings(old));
    gtk_container_remove(GTK_CONTAINER(w->window), GTK_WIDGET(old));
    // The new view's engine connects its own configure handlers: it looks once more, and its
    // handlers are held from the next move on.
    hold_engine_configure(*w, false);
    w->monitor_watch.forget();
    w->crashed = false;
    // The page that listened is gone; the new one listens anew.
    w->listeners.clear();
    attach_view(*w);
    if (!related) related = w->view;
  }
}

void GtkShell::run() {
  gtk_main();
  exit(0);
}

GtkWindowRecord* GtkShell::find(std::string_view label) {
  if (exiting_) return nullptr;  // the windows are going away
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

template <class T, class Fn>
Result<T> GtkShell::on_main(std::string_view label, Fn&& fn) {
  std::string name(label);
  auto work = [this, name, &fn]() -> Result<T> {
    GtkWindowRecord* w = find(name);
    if (!w) return fail("window not found: " + name);
    return fn(*w);
  };
  if (is_current()) return work();
  std::promise<Result<T>> answer;
  auto future = answer.get_future();
  if (!post([&] { answer.set_value(work()); })) return fail("the main thread is gone");
  return future.get();
}

bool GtkShell::exists(std::string_view label) {
  return on_main<bool>(label, [](GtkWindowRecord&) -> Result<bool> { return true; }).ok();
}

Status GtkShell::show(std::string_view label) {
  return on_main<Done>(label, [](GtkWindowRecord& w) -> Status {
    // Asked for before mapping, so the window appears where it was, not where the manager likes.
    move_to_placed(w);
    gtk_widget_show(w.window);
    return done();
  });
}

Status GtkShell::hide(std::string_view label) {
  return on_main<Done>(label, [](GtkWindowRecord& w) -> Status {
    gtk_widget_hide(w.window);
    return done();
  });
}

Status GtkShell::focus(std::string_view label) {
  return on_main<Done>(label, [](GtkWindowRecord& w) -> Status {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    guint32 time = gdk ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(w.window), time);
    return done();
  });
}

Status GtkShell::set_focusable(std::string_view label, bool focusable) {
  return on_main<Done>(label, [focusable](GtkWindowRecord& w) -> Status {
    gtk_window_set_accept_focus(GTK_WINDOW(w.window), focusable);
    return done();
  });
}

Status GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  return on_main<Done>(label, [on_top](GtkWindowRecord& w) -> Status {
    w.keep_above = on_top;
    gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top);
    return done();
  });
}

Status GtkShell::set_visible_on_all_workspaces(std::string_view label, bool visible) {
  return on_main<Done>(label, [visible](GtkWindowRecord& w) -> Status {
    w.sticky = visible;
    if (visible)
      gtk_window_stick(GTK_WINDOW(w.window));
    else
      gtk_window_unstick(GTK_WINDOW(w.window));
    return done();
  });
}

Status GtkShell::set_input_area(std::string_view label, InputArea area) {
  return on_main<Done>(label, [area](GtkWindowRecord& w) -> Status {
    if (w.input_area == area) return done();
    w.input_area = area;
    apply_input_shape(w);
    return done();
  });
}

Status GtkShell::set_input_rects(std::string_view label, std::vector<InputRect> rects) {
  return on_main<Done>(label, [&rects](GtkWindowRecord& w) -> Status {
    // The pages send their rectangles only when they change, but a request to the X server
    // is still worth saving: a walking pet moves its window, not its rectangles.
    if (w.input_rects == rects) return done();
    w.input_rects = std::move(rects);
    if (w.input_area == InputArea::input_rects) apply_input_shape(w);
    return done();
  });
}

Status GtkShell::set_position(std::string_view label, double x, double y) {
  return on_main<Done>(label, [x, y](GtkWindowRecord& w) -> Status {
    w.placed_at = GdkPoint{clamp_coordinate(x), clamp_coordinate(y)};
    move_to_placed(w);
    return done();
  });
}

Result<bool> GtkShell::is_visible(std::string_view label) {
  return on_main<bool>(label, [](GtkWindowRecord& w) -> Result<bool> {
    return static_cast<bool>(gtk_widget_get_visible(w.window));
  });
}

Result<PhysicalPosition> GtkShell::outer_position(std::string_view label) {
  return on_main<PhysicalPosition>(label, [](GtkWindowRecord& w) -> Result<PhysicalPosition> {
    int scale = gtk_widget_get_scale_factor(w.window);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    int x = 0, y = 0;
    if (gdk && gtk_widget_get_mapped(w.window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x, y = frame.y;
    } else {
      gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
    }
    return PhysicalPosition{x * scale, y * scale};
  });
}

Result<PhysicalSize> GtkShell::inner_size(std::string_view label) {
  return on_main<PhysicalSize>(label, [](GtkWindowRecord& w) -> Result<PhysicalSize> {
    int scale = gtk_widget_get_scale_factor(w.window);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    return PhysicalSize{static_cast<unsigned>(std::max(0, width * scale)),
                        static_cast<unsigned>(std::max(0, height * scale))};
  });
}

Result<double> GtkShell::scale_factor(std::string_view label) {
  return on_main<double>(label, [](GtkWindowRecord& w) -> Result<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(w.window));
  });
}

unsigned long GtkShell::native_id(std::string_view label) {
  auto id = on_main<unsigned long>(label, [](GtkWindowRecord& w) -> Result<unsigned long> {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    return gdk ? static_cast<unsigned long>(GDK_WINDOW_XID(gdk)) : 0UL;
  });
  return id.ok() ? *id : 0;
}

Status GtkShell::on_close_requested(std::string_view label, std::function<void()> handler) {
  return on_main<Done>(label, [&handler](GtkWindowRecord& w) -> Status {
    w.close_handler = std::move(handler);
    return done();
  });
}

Status GtkShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::string name(event);
  std::string text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  auto broadcast = [this, name, text] {
    if (exiting_) return;
    for (auto& [label, w] : windows_) deliver_event(*w, name, text);
  };
  if (is_current()) {
    broadcast();
    return done();
  }
  return post(broadcast) ? done() : fail("the main thread is gone");
}

Status GtkShell::emit_to(std::string_view target, std::string_view event,
                         const std::string& payload) {
  GtkWindowRecord* w = find(target);
  if (!w) return fail("window not found: " + std::string(target));
  deliver_event(*w, event, payload);
  return done();
}

bool GtkShell::is_current() const { return std::this_thread::get_id() == main_thread_; }

bool GtkShell::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedCall{std::move(fn)}, nullptr);
  return true;
}

bool GtkShell::post_after(unsigned delay_ms, std::function<void()> fn) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run_posted, new PostedCall{std::move(fn)},
                     nullptr);
  return true;
}

void GtkShell::exit(int code) {
  if (!is_current()) {
    post([this, code] { exit(code); });
    for (;;) pause();
  }
  exiting_ = true;
  // Pages may have just written local storage: let the web processes go first so the store
  // is flushed, then end without static destructors (background threads keep running).
  for (auto& [label, w] : windows_) gtk_widget_hide(w->window);
  for (auto& [label, w] : windows_) gtk_widget_destroy(w->window);
  gint64 until = g_get_monotonic_time() + 300 * 1000;
  while (g_get_monotonic_time() < until && g_main_context_iteration(nullptr, FALSE)) {
  }
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace mv::shell
