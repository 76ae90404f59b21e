#pragma once
// The product web site's origin is a build setting, while the pages that link to the site are
// plain files. The asset generator writes the setting into the service client's script before
// the scripts are hashed, so the served bytes, their policy hashes and the native link check
// all name the same site. Kept apart from the generator so the tests read the files the same way.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mv {

inline constexpr std::string_view SITE_ORIGIN_SCRIPT = "/js/api.js";
inline constexpr std::string_view SITE_ORIGIN_LINE = "export const SITE_ORIGIN = '";

// "https://" + host + optional ":port" and nothing else: the value lands inside a script's
// string literal, so a quote, backslash or line break must never get through.
inline bool is_plain_origin(std::string_view origin) {
  constexpr std::string_view scheme = "https://";
  if (!origin.starts_with(scheme)) return false;
  const std::string_view rest = origin.substr(scheme.size());
  const std::size_t colon = rest.find(':');
  const std::string_view host = rest.substr(0, colon);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto host_char = [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c) || c == '.' || c == '-';
  };
  if (host.empty() || !std::all_of(host.begin(), host.end(), host_char)) return false;
  if (colon == std::string_view::npos) return true;
  const std::string_view port = rest.substr(colon + 1);
  return !port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), digit);
}

// The script with the value of its one `SITE_ORIGIN` line replaced. A bad origin, or a script
// without exactly one such line, throws: the build fails rather than ship links to another site.
inline std::string with_site_origin(std::string script, std::string_view origin) {
  if (!is_plain_origin(origin)) {
    throw std::invalid_argument("the site origin must be https://host[:port], not " + std::string(origin));
  }
  const std::size_t at = script.find(SITE_ORIGIN_LINE);
  if (at == std::string::npos || script.find(SITE_ORIGIN_LINE, at + 1) != std::string::npos) {
    throw std::invalid_argument("the script must hold exactly one line " + std::string(SITE_ORIGIN_LINE) + "...';");
  }
  const std::size_t value = at + SITE_ORIGIN_LINE.size();
  const std::size_t end = script.find("';", value);
  if (end == std::string::npos || end > script.find('\n', value)) {
    throw std::invalid_argument("the SITE_ORIGIN line does not end in ';");
  }
  return script.replace(value, end - value, origin);
}

}  // namespace mv
