#pragma once
// The HTTPS client on libcurl: system trust store, the desktop's proxy settings (asked of GIO
// for each request, within the request's time limit), TLS always verified, redirects never followed
// (a token must not reach another host), a cap on the reply's size.
#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "build_settings.hpp"
#include "shell/https.hpp"

namespace mv::shell {

// extra_ca_file: one more CA trusted beside the system's (test builds point it at a loopback
// service's CA); empty = the system store alone. proxies: who names the proxy for a URL; none =
// the desktop's settings. A client fails to be made when curl refuses one of its settings.
std::unique_ptr<Https> make_curl_https(std::filesystem::path extra_ca_file = build::EXTRA_CA_FILE,
                                       GProxyResolver* proxies = nullptr);

}  // namespace mv::shell
