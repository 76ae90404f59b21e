#include "shell/proxy_choice.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace mv::shell {
namespace {

// GIO's scheme names and the client's for the same proxy kind. GIO's SOCKS 5 hands the host
// name to the proxy, which is the client's "socks5h"; plain "socks" means SOCKS 5 first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> SCHEMES{{
    {"http", "http"},
    {"https", "https"},
    {"socks", "socks5h"},
    {"socks5", "socks5h"},
    {"socks4a", "socks4a"},
    {"socks4", "socks4"},
}};

}  // namespace

std::optional<std::string> curl_proxy_from(const std::vector<std::string>& uris) {
  for (const auto& uri : uris) {
    auto colon = uri.find("://");
    if (colon == std::string::npos) continue;
    std::string scheme = uri.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme == "direct") return std::string();
    const std::string rest = uri.substr(colon + 3);
    if (rest.empty()) continue;
    for (const auto& [gio, curl] : SCHEMES)
      if (scheme == gio) return std::string(curl) + "://" + rest;
  }
  return std::nullopt;
}

}  // namespace mv::shell
