#include "service/api_call.hpp"

#include "app/debug_log.hpp"
#include "build_settings.hpp"
#include "common/text.hpp"
#include "service/device_token.hpp"
#include "service/installation_id.hpp"

namespace mv {

using json = nlohmann::ordered_json;

namespace {

// The service decodes %2e to a dot, so ".%2e" climbs a folder just as ".." does.
bool has_dot_dot(std::string_view path) {
  std::string dots;
  dots.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && path[i + 1] == '2' &&
        (path[i + 2] == 'e' || path[i + 2] == 'E')) {
      dots += '.';
      i += 2;
    } else {
      dots += path[i];
    }
  }
  return dots.find("..") != std::string::npos;
}

}  // namespace

// A NUL would end the URL early wherever it is handed on as a C string: the request would go
// to another path than the one checked.
bool is_api_path(std::string_view path) {
  return path.size() >= API_PATH_PREFIX.size() && path.starts_with(API_PATH_PREFIX) &&
         !has_dot_dot(path) && path.size() <= API_PATH_MAX_BYTES &&
         path.find('\0') == std::string_view::npos;
}

shell::HttpsClientOptions api_client_options(const App& app) {
  shell::HttpsClientOptions options;
  options.user_agent = std::string("MivoraDesktopPet/") + app.context.config.version;
  options.total_timeout = std::chrono::seconds(API_TIMEOUT_S);
  return options;
}

void log_unusable_api_client(App& app) {
  auto client = app.platform.https.client(api_client_options(app));
  if (!client) (void)debug_log(app, "HTTPS client unusable: " + client.error());
}

Result<json> api_call(App& app, const std::string& method, const std::string& path,
                      const std::optional<std::string>& body) {
  if (!is_api_path(path)) return fail("接口地址不对");

  auto id = installation_id(app);
  if (!id) return fail(id.error());
  // No token and an unreadable keychain alike: the request goes out unsigned.
  auto token = read_device_token(app);

  auto client = app.platform.https.client(api_client_options(app));
  if (!client) return fail(client.error());

  shell::HttpsRequest request;
  request.url = std::string(build::SERVICE_ORIGIN) + path;
  if (method != "POST" && method != "GET") return fail("请求方式不对");
  request.method = method;
  request.headers = {{"Content-Type", "application/json"},
                     {"x-installation-id", *id},
                     {"Cache-Control", "no-store"}};
  if (token && *token) request.headers.emplace_back("token", **token);
  if (body && body->size() > API_BODY_MAX_BYTES) return fail("请求太大");
  request.body = body;
  request.max_body_bytes = API_REPLY_MAX_BYTES;

  auto response = (*client)->send(request);
  if (!response) return fail("网络不太好，稍后再试");
  return json{{"status", response->status}, {"body", to_valid_utf8(response->body)}};
}

}  // namespace mv
