#include "shell/gtk_shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#undef Status  // Xlib's macro would swallow our own type

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

#include "common/strict_json.hpp"
#include "config/page_server.hpp"
#include "shell/bridge_script.hpp"

namespace mv::shell {

struct GtkWindowRecord {
  GtkShell* shell = nullptr;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Flags the window manager forgets across hide and show; re-applied on every map.
  bool ignore_cursor = false;
  bool sticky = false;
  bool keep_above = false;
  std::function<void()> close_handler;
  std::map<unsigned long, std::string> listeners;  // listener id -> event name
};

namespace {

// The page origin every bridge message must come from.
bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  std::string prefix = std::string(PAGE_ORIGIN) + "/";
  return uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
}

// X coordinates are 16-bit on the wire; anything outside is no place for a window.
int clamp_coordinate(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::lround(std::clamp(v, -30000.0, 30000.0)));
}

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == ':' || c == '/';
  });
}

void apply_input_shape(GtkWindowRecord& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (!gdk) return;
  if (w.ignore_cursor) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
  }
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<GtkWindowRecord*>(data);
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

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // Nothing may replace our page: not a link, not a dropped file, not a new window.
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string prefix = std::string(PAGE_ORIGIN) + "/";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      std::string_view(uri).substr(0, prefix.size()) == prefix) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
#ifdef MV_TEST_HOOKS
  return FALSE;
#else
  return TRUE;  // the pages have their own menus; "Reload" and "Back" make no sense here
#endif
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                               gpointer data) {
  auto& w = *static_cast<GtkWindowRecord*>(data);
  std::fprintf(stderr, "web process of window %s ended; reloading its page\n", w.spec.label.c_str());
  webkit_web_view_reload(view);
}

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& w = *static_cast<GtkWindowRecord*>(data);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  // Each call is answered exactly once; the envelope keeps a failure a plain string.
  PageReply answer = [js, reply](bool ok, nlohmann::ordered_json v) {
    nlohmann::ordered_json envelope = ok ? nlohmann::ordered_json{{"ok", true}, {"value", std::move(v)}}
                                 : nlohmann::ordered_json{{"ok", false}, {"error", std::move(v)}};
    std::string text = envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    JSCValue* result = jsc_value_new_from_json(js, text.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  if (!is_own_page(w.view) || !jsc_value_is_object(value)) {
    answer(false, "只能在桌面宠物程序里运行");
    return TRUE;
  }
  w.shell->handle_page_message(w, string_property(value, "kind"), string_property(value, "cmd"),
                               string_property(value, "args"), std::move(answer));
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  PageResponse page = answer_page_request(context, uri);
#ifdef MV_TEST_HOOKS
  std::printf("page request %s\n", uri);  // lets end-to-end tests see what each page loaded
  std::fflush(stdout);
#endif
  GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, page.body.size());
  webkit_uri_scheme_response_set_status(response, page.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Setting the headers replaces the type given above, as the page would see it.
  soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
  for (const auto& [name, value] : page.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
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

WebKitWebContext* make_web_context(const AppContext& context, const std::string& data_dir) {
  // One persistent store for all views, so the pages share their local storage.
  WebKitWebsiteDataManager* store = webkit_website_data_manager_new(
      "base-data-directory", (data_dir + "/web").c_str(), "base-cache-directory",
      (data_dir + "/web-cache").c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(store);
  g_object_unref(store);
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web, PAGE_SCHEME, on_scheme_request,
                                         const_cast<AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);
  return web;
}

WebKitSettings* make_web_settings() {
  WebKitSettings* settings = webkit_settings_new();
  // Without accelerated compositing, pixels a transparent page erases stay on a compositing
  // desktop (xcompmgr and picom alike) until some later full repaint: ghost pets. Composited
  // painting clears them with each frame; it costs about 2.5 % more of a core and ~100 MB.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef MV_TEST_HOOKS
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  return settings;
}

WebKitUserContentManager* make_content_manager(GtkWindowRecord& record) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string own_pages = std::string(PAGE_ORIGIN) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, BRIDGE_CHANNEL,
                                                                          nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_CHANNEL;
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_script_message), &record);
  return ucm;
}

void build_window(GtkWindowRecord& w, const WindowSpec& spec) {
  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w.window = GTK_WIDGET(win);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_decorated(win, spec.decorations);
  gtk_window_set_resizable(win, spec.resizable);
  const int width = static_cast<int>(spec.width), height = static_cast<int>(spec.height);
  gtk_window_set_default_size(win, width, height);
  // A fixed-size window would otherwise shrink to the web view's natural size.
  if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
  if (spec.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (spec.transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w.window));
    if (rgba) gtk_widget_set_visual(w.window, rgba);
    gtk_widget_set_app_paintable(w.window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
  }
  gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, spec.skip_taskbar);
  gtk_window_set_focus_on_map(win, spec.focus);
  gtk_window_set_accept_focus(win, spec.focusable);
  w.keep_above = spec.always_on_top;
  w.sticky = spec.visible_on_all_workspaces;
  gtk_window_set_keep_above(win, spec.always_on_top);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w.view));
  g_signal_connect(win, "map-event", G_CALLBACK(on_map), &w);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), &w);
  gtk_widget_show(GTK_WIDGET(w.view));
  gtk_widget_realize(w.window);
}

}  // namespace

GtkShell::GtkShell(const AppContext& context, const std::string& data_dir)
    : context_(context), data_dir_(data_dir), main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() = default;

Result<std::unique_ptr<GtkShell>> GtkShell::open(const AppContext& context,
                                                 const std::string& data_dir) {
  // Window stacking, input shapes and the cursor poll are X11 facts; on Wayland use XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X display");
  return std::unique_ptr<GtkShell>(new GtkShell(context, data_dir));
}

void GtkShell::create_windows(CommandHandler handler) {
  handler_ = std::move(handler);
  WebKitWebContext* web = make_web_context(context_, data_dir_);
  WebKitSettings* settings = make_web_settings();
  WebKitWebView* first = nullptr;
  for (const WindowSpec& spec : context_.config.windows) {
    auto record = std::make_unique<GtkWindowRecord>();
    record->shell = this;
    record->spec = spec;
    WebKitUserContentManager* ucm = make_content_manager(*record);
    // Related views share one web process: four renderers would cost four times the memory.
    GObject* view = first ? static_cast<GObject*>(g_object_new(
                                WEBKIT_TYPE_WEB_VIEW, "related-view", first,
                                "user-content-manager", ucm, "settings", settings, nullptr))
                          : static_cast<GObject*>(g_object_new(
                                WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                "user-content-manager", ucm, "settings", settings, nullptr));
    g_object_unref(ucm);
    record->view = WEBKIT_WEB_VIEW(view);
    if (!first) first = record->view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     record.get());
    build_window(*record, spec);
    std::string uri = std::string(PAGE_ORIGIN) + "/" + spec.url;
    webkit_web_view_load_uri(record->view, uri.c_str());
    if (spec.visible) gtk_widget_show(record->window);
    windows_.emplace(spec.label, std::move(record));
  }
  g_object_unref(settings);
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

Status GtkShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return on_main<Done>(label, [ignore](GtkWindowRecord& w) -> Status {
    w.ignore_cursor = ignore;
    apply_input_shape(w);
    return done();
  });
}

Status GtkShell::set_position(std::string_view label, double x, double y) {
  return on_main<Done>(label, [x, y](GtkWindowRecord& w) -> Status {
    gtk_window_move(GTK_WINDOW(w.window), clamp_coordinate(x), clamp_coordinate(y));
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

void GtkShell::deliver_event(GtkWindowRecord& w, std::string_view event,
                             const std::string& payload) {
  bool listened = std::any_of(w.listeners.begin(), w.listeners.end(),
                              [&](const auto& entry) { return entry.second == event; });
  if (!listened) return;
  // Name and payload travel as arguments, never as built-up script text.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "event", "s", std::string(event).c_str());
  g_variant_dict_insert(&args, "payload", "s", payload.c_str());
  webkit_web_view_call_async_javascript_function(
      w.view, "__mvShellDeliver(event, payload);", -1, g_variant_dict_end(&args), nullptr,
      nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::handle_page_message(GtkWindowRecord& w, const std::string& kind,
                                   const std::string& name, const std::string& args_text,
                                   PageReply reply) {
  auto args = parse_strict_json(args_text.empty() ? "{}" : args_text);
  if (kind == "invoke") {
    if (!args) {
      reply(false, "invalid args for command `" + name + "`: " + args.error());
      return;
    }
    if (!handler_ || !handler_(w.spec.label, name, *args, reply))
      reply(false, "command " + name + " not found");
    return;
  }
  if (kind != "shell" || !context_.permissions.permits(name, w.spec.label, true)) {
    reply(false, name + " not allowed. Command not found");
    return;
  }
  if (!args || !args->is_object()) {
    reply(false, "invalid args for " + name);
    return;
  }
  const nlohmann::ordered_json& a = *args;
  std::string event = a.value("event", "");
  if (!valid_event_name(event)) {
    reply(false, "invalid event name");
    return;
  }
  if (name == "event|listen") {
    unsigned long id = next_listener_id_++;
    w.listeners[id] = event;
    reply(true, id);
  } else if (name == "event|unlisten") {
    if (a.contains("id") && a["id"].is_number_unsigned()) w.listeners.erase(a["id"].get<unsigned long>());
    reply(true, nullptr);
  } else if (name == "event|emit" || name == "event|emit_to") {
    auto payload = parse_strict_json(a.value("payload", "null"));
    if (!payload) {
      reply(false, "invalid event payload: " + payload.error());
      return;
    }
    std::string text = payload->dump();
    Status sent = done();
    if (name == "event|emit") {
      for (auto& [label, other] : windows_) deliver_event(*other, event, text);
    } else {
      sent = emit_to(a.value("target", ""), event, text);
    }
    if (sent)
      reply(true, nullptr);
    else
      reply(false, sent.error());
  } else {
    reply(false, name + " not allowed. Command not found");
  }
}

void GtkShell::evaluate(std::string_view label, const std::string& script,
                        std::function<void(Result<nlohmann::ordered_json>)> done_fn) {
  GtkWindowRecord* w = find(label);
  if (!w) {
    done_fn(fail("window not found: " + std::string(label)));
    return;
  }
  auto* pending = new std::function<void(Result<nlohmann::ordered_json>)>(std::move(done_fn));
  webkit_web_view_call_async_javascript_function(
      w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* finish = static_cast<std::function<void(Result<nlohmann::ordered_json>)>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          (*finish)(fail(error ? error->message : "script failed"));
          if (error) g_error_free(error);
        } else {
          char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          auto parsed = nlohmann::ordered_json::parse(text ? text : "null", nullptr, false);
          (*finish)(parsed.is_discarded() ? nlohmann::ordered_json(nullptr) : parsed);
          g_free(text);
          g_object_unref(value);
        }
        delete finish;
      },
      pending);
}

bool GtkShell::is_current() const { return std::this_thread::get_id() == main_thread_; }

bool GtkShell::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedCall{std::move(fn)}, nullptr);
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
