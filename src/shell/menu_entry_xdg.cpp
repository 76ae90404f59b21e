/*
 * Brings an installed menu entry and its icons in line with a version folder. The refresh goes on
 * only if an entry exists, fits the packaged text to the given program, and then copies the icons
 * one by one. It stops at the first failure; files already written stay, and a later run skips
 * them because their bytes match.
 */
#include "shell/menu_entry_xdg.hpp"

#include <system_error>

#include "shell/autostart_xdg.hpp"
#include "shell/file_replace.hpp"

namespace mv::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PACKAGED_ENTRY = "mivora-pet.desktop";

// Writes bytes to path unless it holds them already.
Status write_if_changed(const fs::path& path, std::string_view bytes) {
  // If the read fails or yields no content, the write goes ahead.
  auto now = read_whole_file(path);
  if (now && *now && **now == bytes) return done();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(path.parent_path().string() + ": " + ec.message());
  return replace_file(path, bytes);
}

}  // namespace

std::optional<std::string> installed_entry_text(std::string_view packaged, std::string_view program,
                                                std::string_view icon_name) {
  auto exec = exec_value_for(program);
  if (!exec) return std::nullopt;
  std::string out;
  while (!packaged.empty()) {
    auto end = packaged.find('\n');
    std::string_view line = packaged.substr(0, end);
    packaged = end == std::string_view::npos ? std::string_view() : packaged.substr(end + 1);
    if (line.starts_with("Exec=")) {
      // The first space ends the old program name: "Exec=pet --show" keeps " --show" after the new
      // program, and "Exec=pet" keeps nothing.
      auto arguments = line.find(' ');
      out += "Exec=" + *exec;
      if (arguments != std::string_view::npos) out += line.substr(arguments);
    } else if (line.starts_with("Icon=")) {
      out += "Icon=";
      out += icon_name;
    } else {
      out += line;
    }
    // A last line without a newline stays without one.
    if (end != std::string_view::npos) out += '\n';
  }
  return out;
}

Status refresh_menu_entry(const fs::path& data_home, const std::string& app_identifier,
                          const fs::path& version_folder, const fs::path& program) {
  const fs::path entry = data_home / "applications" / (app_identifier + ".desktop");
  std::error_code ec;
  if (!fs::exists(entry, ec)) return done();
  auto packaged = read_whole_file(version_folder / PACKAGED_ENTRY);
  if (!packaged) return fail(packaged.error());
  if (!*packaged) return fail((version_folder / PACKAGED_ENTRY).string() + ": missing");
  auto text = installed_entry_text(**packaged, program.string(), app_identifier);
  if (!text) return fail("cannot name " + program.string() + " in a desktop entry");
  if (auto written = write_if_changed(entry, *text); !written) return written;
  // An error from opening the folder or from a step ends the loop and is reported after it. By
  // then the entry has already been refreshed.
  for (auto it = fs::directory_iterator(version_folder / "icons", ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->path().extension() != ".png") continue;
    auto icon = read_whole_file(it->path());
    if (!icon) return fail(icon.error());
    if (!*icon) continue;
    // The file's stem names the size folder: 48x48.png goes to hicolor/48x48/apps.
    const fs::path themed =
        data_home / "icons" / "hicolor" / it->path().stem() / "apps" / (app_identifier + ".png");
    if (auto written = write_if_changed(themed, **icon); !written) return written;
  }
  if (ec) return fail((version_folder / "icons").string() + ": " + ec.message());
  return done();
}

}  // namespace mv::shell
