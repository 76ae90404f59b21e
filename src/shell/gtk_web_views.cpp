#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "build_settings.hpp"
#include "common/strict_json.hpp"
#include "config/page_server.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/gtk_window_record.hpp"

namespace mv::shell {
namespace {

// The page origin every bridge message must come from.
bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  std::string prefix = std::string(PAGE_ORIGIN) + "/";
  return uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
}

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':' || c == '/';
  });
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

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto& w = *static_cast<GtkWindowRecord*>(data);
  w.shell->web_process_ended(w);
}

// A member of the page's message as the whole string: a NUL inside must not cut it short
// (a name matched only up to a NUL would run another command). Absent reads as "";
// nullopt when the member is there but is not a string.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (!v || jsc_value_is_undefined(v)) {
    out.emplace();
  } else if (jsc_value_is_string(v)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    out.emplace(data ? data : "", size);
    g_bytes_unref(bytes);
  }
  if (v) g_object_unref(v);
  return out;
}

// One page call's reply handle. Copies share it, so whoever answers first is the only one:
// the signal handler can still answer when a command throws after taking its copy.
struct PendingReply {
  JSCContext* js;
  WebKitScriptMessageReply* reply;
  bool answered = false;
  PendingReply(JSCContext* context, WebKitScriptMessageReply* message_reply)
      : js(context), reply(message_reply) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

// The envelope goes to the page as JSON text: a value built here would reach the page with
// its members in another order, and the text is also the cheaper thing to carry across.
void send_envelope(PendingReply& pending, bool ok, const nlohmann::ordered_json& v) {
  if (pending.answered) return;
  pending.answered = true;
  std::string text = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  text += v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  text += '}';
  JSCValue* result = jsc_value_new_string(pending.js, text.c_str());
  webkit_script_message_reply_return_value(pending.reply, result);
  g_object_unref(result);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& w = *static_cast<GtkWindowRecord*>(data);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  auto pending = std::make_shared<PendingReply>(js, reply);
  // Each call is answered exactly once; the envelope keeps a failure a plain string.
  PageReply answer = [pending](bool ok, nlohmann::ordered_json v) {
    send_envelope(*pending, ok, v);
  };
  // Nothing a page sends may end the program: an exception must not unwind into WebKit.
  try {
    if (!is_own_page(w.view) || !jsc_value_is_object(value)) {
      answer(false, "只能在桌面宠物程序里运行");
      return TRUE;
    }
    auto kind = string_member(value, "kind");
    auto cmd = string_member(value, "cmd");
    auto args = string_member(value, "args");
    if (!kind || !cmd || !args) {
      answer(false, "invalid message: `kind`, `cmd` and `args` must be strings");
      return TRUE;
    }
    w.shell->handle_page_message(w, *kind, *cmd, *args, answer);
  } catch (const std::exception& e) {
    answer(false, std::string("the program could not handle the call: ") + e.what());
  } catch (...) {
    answer(false, "the program could not handle the call");
  }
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

// Test builds trust one more CA for the loopback service (MV_EXTRA_CA_FILE). The web engine
// takes no extra CA, so pictures from that service are allowed by pinning the service's own
// certificate, which the test CA script writes beside the CA, for the loopback host names only.
void trust_loopback_service(WebKitWebContext* web) {
  if (build::EXTRA_CA_FILE[0] == '\0') return;
  const auto pinned = std::filesystem::path(build::EXTRA_CA_FILE).parent_path() / "server.crt";
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(pinned.c_str(), &error);
  if (!certificate) {
    g_clear_error(&error);
    return;
  }
  for (const char* host : {"localhost", "127.0.0.1"})
    webkit_web_context_allow_tls_certificate_for_host(web, certificate, host);
  g_object_unref(certificate);
}

// Engine features have no setter of their own; they are found by name. A name this WebKitGTK
// does not know is left alone.
void set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (identifier == webkit_feature_get_identifier(feature))
      webkit_settings_set_feature_enabled(settings, feature, enabled);
  }
  webkit_feature_list_unref(all);
}

}  // namespace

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
  trust_loopback_service(web);
  return web;
}

WebKitSettings* make_web_settings(bool transparent) {
  WebKitSettings* settings = webkit_settings_new();
  // Without accelerated compositing, WebKitGTK 2.50 blends each partial update over the old
  // picture in the view's backing store (its Skia bitmap paint ignores the copy operator), so
  // pixels a transparent page erases stay on screen: ghost pets. Composited painting starts
  // every frame clear. WebKit fixed it upstream (https://bugs.webkit.org/show_bug.cgi?id=319864);
  // with a WebKitGTK that has the fix, NEVER paints for about a third less CPU. An opaque page
  // paints over everything it erases, so it takes the cheaper way: no compositor, no GL
  // context and no layer textures (about 14 MB less while the windows are hidden).
  webkit_settings_set_hardware_acceleration_policy(
      settings, transparent ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                            : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A canvas of its own layer is uploaded and composited whole for every new picture; drawn
  // into the page's layer, only the area that changed is painted again (with the sprites'
  // small changes, about a third less CPU in the compositor and 13 MB less memory).
  set_feature(settings, "CanvasUsesAcceleratedDrawing", false);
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
  WebKitUserScript* script =
      webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, BRIDGE_CHANNEL,
                                                                         nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + BRIDGE_CHANNEL;
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_script_message), &record);
  return ucm;
}

void guard_web_view(GtkWindowRecord& record) {
  g_signal_connect(record.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(record.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(record.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   &record);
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
  webkit_web_view_call_async_javascript_function(w.view, "__mvShellDeliver(event, payload);", -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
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
  auto member = [&a](const char* key) -> const nlohmann::ordered_json* {
    auto it = a.find(key);
    return it == a.end() ? nullptr : &*it;
  };
  const auto* event = member("event");
  if (!event || !event->is_string() || !valid_event_name(event->get_ref<const std::string&>())) {
    reply(false, "invalid event name");
    return;
  }
  const std::string& event_name = event->get_ref<const std::string&>();
  if (name == "event|listen") {
    unsigned long id = next_listener_id_++;
    w.listeners[id] = event_name;
    reply(true, id);
  } else if (name == "event|unlisten") {
    const auto* id = member("id");
    if (!id || !id->is_number_unsigned()) {
      reply(false, "invalid args for " + name + ": `id` must be a listener id");
      return;
    }
    w.listeners.erase(id->get<unsigned long>());
    reply(true, nullptr);
  } else if (name == "event|emit" || name == "event|emit_to") {
    const auto* payload_text = member("payload");
    const auto* target = member("target");
    if ((payload_text && !payload_text->is_string()) ||
        (name == "event|emit_to" && (!target || !target->is_string()))) {
      reply(false, "invalid args for " + name);
      return;
    }
    auto payload =
        parse_strict_json(payload_text ? payload_text->get_ref<const std::string&>() : "null");
    if (!payload) {
      reply(false, "invalid event payload: " + payload.error());
      return;
    }
    Status sent = name == "event|emit"
                      ? emit(event_name, *payload)
                      : emit_to(target->get_ref<const std::string&>(), event_name, payload->dump());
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

}  // namespace mv::shell
