#include "config/page_server.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace mv {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" that does not start a two-digit escape is kept as it is, so a malformed URI simply
// names a file that is not there.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The path of the request, relative to the page origin, without query or fragment.
std::string request_path(std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (const auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
    const auto path_start = uri.find('/', scheme_end + 3);
    uri = path_start == std::string_view::npos ? std::string_view{} : uri.substr(path_start);
  }
  if (uri.ends_with('/')) uri.remove_suffix(1);
  std::string path = percent_decode(uri);
  if (path.starts_with('/')) path.erase(0, 1);
  return path.empty() ? "index.html" : path;
}

std::string lower_extension(std::string_view name) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Only binary picture formats are recognised by their bytes; text is left to the extension.
std::optional<std::string> sniffed_type(std::string_view bytes) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 4> PREFIXES = {{
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
  }};
  for (const auto& [magic, type] : PREFIXES) {
    if (bytes.starts_with(magic)) return type;
  }
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  return std::nullopt;
}

std::string type_by_extension(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 14> TYPES = {{
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
  }};
  const std::string ext = lower_extension(name);
  for (const auto& [known, type] : TYPES) {
    if (ext == known) return type;
  }
  return "application/octet-stream";
}

bool is_page(std::string_view key) { return key.ends_with(".html"); }

std::string content_type(std::string_view key, std::string_view bytes) {
  if (is_page(key)) return "text/html";
  if (!key.ends_with(".svg")) {
    if (auto sniffed = sniffed_type(bytes)) return *sniffed;
  }
  return type_by_extension(key);
}

struct FoundFile {
  std::string key;
  std::string bytes;
};

// The exact path, then as a page, then as a folder's page, then the pet window's page; a
// damaged entry counts as absent and the search goes on.
std::optional<FoundFile> find_file(const AssetTable& assets, const std::string& path) {
  for (std::string key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if (auto bytes = assets.get(key)) return FoundFile{std::move(key), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace

PageResponse answer_page_request(const AppContext& context, std::string_view uri) {
  PageResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", PAGE_ORIGIN);
  static const AssetTable no_assets{};
  const AssetTable& assets = context.assets ? *context.assets : no_assets;

  auto file = find_file(assets, request_path(uri));
  if (!file) {
    // Only reachable when the build embedded no usable index.html.
    response.status = 404;
    response.content_type = "text/plain";
    return response;
  }
  response.content_type = content_type(file->key, file->bytes);
  if (is_page(file->key)) {
    const std::vector<std::string> hashes(assets.script_hashes.begin(), assets.script_hashes.end());
    response.headers.emplace_back("Content-Security-Policy",
                                  page_security_policy(context.config.security_policy, hashes));
  }
  response.body = std::move(file->bytes);
  return response;
}

}  // namespace mv
