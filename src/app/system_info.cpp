/*
 * Gathers the system version and host name and shapes them into the reply for the pages.
 * read_system_facts does the reading, and system_info_reply does the cleaning and cutting from
 * plain values alone, so it can be run on made-up facts. Facts that cannot be read become empty
 * strings in the reply, not errors.
 */
#include "app/system_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "common/text.hpp"

namespace mv {
namespace {

constexpr std::string_view LOCAL_SUFFIX = ".local";

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// os-release values follow shell quoting: "..." with backslash escapes, '...' literal.
std::string unquote(std::string_view v) {
  // The length test keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
    return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Only a backslash before a double quote, backslash, dollar sign or backtick is dropped: \$5
      // becomes $5, while \n stays as two characters.
      if (v[i] == '\\' && i + 1 < v.size() &&
          std::string_view("\"\\$`").find(v[i + 1]) != std::string_view::npos)
        ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

std::optional<std::string> read_text_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The distribution's version reads as the OS version to users; distributions without one
// (rolling releases) still get the kernel release rather than nothing.
std::string read_os_version() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = read_text_file(path);
    if (!text) continue;
    // An empty VERSION_ID is treated like an absent one and leads to the kernel release.
    if (auto version = os_release_value(*text, "VERSION_ID"); version && !version->empty())
      return *version;
    // The second path is therefore tried only when the first cannot be opened, not when it lacks a
    // version.
    break;  // the first file found is the one that counts
  }
  utsname names{};
  if (uname(&names) == 0) return names.release;
  return "";
}

std::optional<std::string> read_host_name() {
  char buffer[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer holds leaves the last zero in place, so the text is
  // terminated even if the name was cut to fit.
  if (gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return std::string(buffer);
}

}  // namespace

// "desk.local.local" becomes "desk", and a name that is just ".local" becomes empty.
std::string_view trim_local_suffix(std::string_view name) {
  while (name.ends_with(LOCAL_SUFFIX)) name.remove_suffix(LOCAL_SUFFIX.size());
  return name;
}

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim_blanks(text.substr(0, end));
    // The rest moves past the line before the line is examined, so the loop ends even when the
    // last line has no newline.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Requiring "=" right after the key keeps a search for VERSION from matching a VERSION_ID
    // line.
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == '=')
      return unquote(trim_blanks(line.substr(key.size() + 1)));
  }
  return std::nullopt;
}

SystemFacts read_system_facts() { return {read_os_version(), read_host_name()}; }

nlohmann::ordered_json system_info_reply(const SystemFacts& facts, std::string_view app_version) {
  // Stays empty when the name is unknown or not valid UTF-8; unlike the version below, a malformed
  // name is dropped, not repaired. The suffix goes before the cut: an 18-character name plus
  // ".local" is 24 long, and cutting to 20 first would leave a stray ".l".
  std::string host_name;
  if (facts.host_name && is_valid_utf8(*facts.host_name))
    host_name = cut_code_points(trim_local_suffix(*facts.host_name), HOST_NAME_MAX_CHARS);
  nlohmann::ordered_json info;
  info["os"] = "linux";
  // A malformed file must not break the reply's JSON.
  info["os_version"] = cut_code_points(to_valid_utf8(facts.os_version), OS_VERSION_MAX_CHARS);
  info["app_version"] = std::string(app_version);
  info["host_name"] = host_name;
  return info;
}

Result<nlohmann::ordered_json> system_info(App& app) {
  return system_info_reply(read_system_facts(), app.context.config.version);
}

}  // namespace mv
