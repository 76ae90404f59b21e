/*
 * Turns launch at login on and off by writing or deleting a desktop entry in the autostart folder,
 * and reports the state by parsing that file again on each query, so changes made by session tools
 * are seen. No enabled flag is kept in memory. Enabling quotes the program path first and then
 * replaces the whole file; the quoting and the parsing are free functions that touch no files.
 */
#include "shell/autostart_xdg.hpp"

#include "common/text.hpp"
#include "shell/file_replace.hpp"
#include "shell/window_class.hpp"

namespace mv::shell {
namespace {

namespace fs = std::filesystem;

// Only the end drops a carriage return, so a line from a CRLF file compares equal to its plain
// form.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

class XdgAutostart : public Autostart {
 public:
  XdgAutostart(const fs::path& config_home, const std::string& app_identifier,
               const std::string& name, std::optional<fs::path> executable)
      : config_home_(config_home),
        app_identifier_(app_identifier),
        name_(name),
        executable_(std::move(executable)) {}

  Result<bool> is_enabled() override {
    if (config_home_.empty()) return fail(NO_CONFIG_HOME);
    auto text = read_whole_file(entry_path());
    if (!text) return fail(text.error());
    // Without text the answer is off; with text, the switches inside decide. Exec is not compared
    // with this program's path.
    return text->has_value() && entry_enables_autostart(**text);
  }

  Status enable() override {
    if (config_home_.empty()) return fail(NO_CONFIG_HOME);
    auto executable = executable_path();
    if (!executable) return fail(executable.error());
    // The path is resolved and quoted before the folder is created, so a path that cannot be
    // written leaves the disk unchanged.
    auto exec = exec_value_for(executable->string());
    if (!exec)
      return fail("this program's path cannot be written into an autostart entry: " +
                  executable->string());
    std::error_code ec;
    fs::create_directories(entry_path().parent_path(), ec);
    if (ec) return fail(entry_path().parent_path().string() + ": " + ec.message());
    // Replacing the whole text also drops a Hidden=true or a disabled switch left by a session
    // tool.
    return replace_file(entry_path(), entry_text(*exec));
  }

  Status disable() override {
    if (config_home_.empty()) return fail(NO_CONFIG_HOME);
    std::error_code ec;
    fs::remove(entry_path(), ec);  // an absent entry is already off
    if (ec) return fail(entry_path().string() + ": " + ec.message());
    return done();
  }

 private:
  static constexpr const char* NO_CONFIG_HOME =
      "no configuration folder: neither XDG_CONFIG_HOME nor a home directory is known";

  fs::path entry_path() const {
    return config_home_ / "autostart" / (app_identifier_ + ".desktop");
  }

  Result<fs::path> executable_path() const {
    // An explicit path wins; otherwise the kernel's link to the running binary is read at the time
    // of the call.
    if (executable_) return *executable_;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("/proc/self/exe: " + ec.message());
    return self;
  }

  std::string entry_text(const std::string& exec) const {
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + name_ + "\n";
    text += "Exec=" + exec + "\n";
    // The icon the per-user install puts into the icon theme under this name.
    text += "Icon=" + app_identifier_ + "\n";
    text += "Terminal=false\n";
    // Windows of the started program group with the launcher of the same class.
    text += std::string("StartupWMClass=") + WINDOW_CLASS + "\n";
    // Written explicitly enabled so session settings tools can switch it off in place.
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
  }

  fs::path config_home_;
  std::string app_identifier_;
  std::string name_;
  std::optional<fs::path> executable_;
};

}  // namespace

std::optional<std::string> exec_value_for(std::string_view executable) {
  if (!is_valid_utf8(executable)) return std::nullopt;
  // Three layers, innermost first: the argument in double quotes with \ " ` $ escaped, field
  // codes (% doubled), then the key file's string escapes over the whole value, which double
  // every backslash of the quoting layer as well.
  std::string quoted = "\"";
  for (char c : executable) {
    auto byte = static_cast<unsigned char>(c);
    // Compared as unsigned, since a signed char would make UTF-8 bytes from 0x80 up look like
    // control characters. Newline, tab and carriage return pass because the second loop has
    // escapes for them.
    if ((byte < 0x20 && c != '\n' && c != '\t' && c != '\r') || byte == 0x7f) return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  // Second pass over the quoted text, including its added backslashes: /opt/a$b% is "/opt/a\$b%%"
  // here and becomes "/opt/a\\$b%%". A backslash in the path ends up as four.
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

bool entry_enables_autostart(std::string_view text) {
  bool in_main_group = false;
  // Starts enabled and can only be turned off, so one disabling line wins whatever its position or
  // later duplicates say.
  bool enabled = true;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim_blanks(text.substr(0, end));
    // A last line without a newline empties the rest, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('[')) {
      // Another group's header turns matching off, so keys of [Desktop Action ...] groups are
      // ignored.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    auto equals = line.find('=');
    if (!in_main_group || equals == std::string_view::npos) continue;
    std::string_view key = trim_blanks(line.substr(0, equals));
    std::string_view value = trim_blanks(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") enabled = false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") enabled = false;
  }
  return enabled;
}

std::unique_ptr<Autostart> make_xdg_autostart(const fs::path& config_home,
                                              const std::string& app_identifier,
                                              const std::string& name) {
  // nullopt defers the lookup of the path to enable().
  return std::make_unique<XdgAutostart>(config_home, app_identifier, name, std::nullopt);
}

std::unique_ptr<Autostart> make_xdg_autostart_for(const fs::path& config_home,
                                                  const std::string& app_identifier,
                                                  const std::string& name,
                                                  const fs::path& executable) {
  return std::make_unique<XdgAutostart>(config_home, app_identifier, name, executable);
}

}  // namespace mv::shell
