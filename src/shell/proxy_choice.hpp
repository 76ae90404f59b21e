#pragma once
// Turns the desktop's proxy answer for one URL (GIO's list of proxy URIs, best first) into the
// proxy setting of our HTTPS client, so the program's requests take the road its pages take.
#include <optional>
#include <string>
#include <vector>

namespace mv::shell {

// "" = connect directly; a proxy URI in the client's notation; nothing when no entry of the
// list is a proxy the client can use.
std::optional<std::string> curl_proxy_from(const std::vector<std::string>& uris);

}  // namespace mv::shell
