// The menu entry and icons follow the version folder `current` names: rewritten where they
// differ, left alone where they match, never made when none was installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "shell/menu_entry_xdg.hpp"

namespace mv {
namespace {

namespace fs = std::filesystem;

constexpr const char* ID = "com.example.pet";
// Holds two Exec lines, one with an argument, because the program path must be replaced in both
// and the argument kept.
constexpr const char* PACKAGED =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Pet two\n"
    "Exec=mivora-pet\n"
    "Icon=mivora-pet\n"
    "Actions=quit;\n"
    "\n"
    "[Desktop Action quit]\n"
    "Name=Quit\n"
    "Exec=mivora-pet --quit\n";

// A throwaway folder tree with the packaged entry and icons already in the version folder. Nothing
// is put under data_home(), so a test decides for itself whether an entry counts as installed.
struct TempHome {
  fs::path top;
  TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "mvmenu-XXXXXX").string();
    // top must be set before the lines below, since version() is built from it.
    top = mkdtemp(tmpl.data());
    fs::create_directories(version() / "icons");
    std::ofstream(version() / "mivora-pet.desktop") << PACKAGED;
    std::ofstream(version() / "icons/32x32.png") << "new 32";
    std::ofstream(version() / "icons/256x256.png") << "new 256";
  }
  // The error_code form keeps a failed clean-up from throwing out of the destructor.
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
  fs::path data_home() const { return top / "share"; }
  fs::path version() const { return top / "current"; }
  // Never created: only the path's text goes into the entry. The space in "my apps" means the Exec
  // value has to be quoted.
  fs::path program() const { return top / "my apps/current/mivora-pet"; }
  fs::path entry() const { return data_home() / "applications" / (std::string(ID) + ".desktop"); }
  fs::path icon(const char* size) const {
    return data_home() / "icons/hicolor" / size / "apps" / (std::string(ID) + ".png");
  }
  // A missing file reads as an empty string, so its absence fails the comparison with the expected
  // text.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // A file replaced by a new one normally has another inode even when the text is equal, which
  // comparing contents could not reveal.
  static ino_t inode(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_ino;
  }
};

TEST(MenuEntry, InstalledFormRunsTheStableProgramWithItsArguments) {
  // The path has a space, so it must come out in quotes, with --quit left outside them. Icon
  // changes from the packaged name to the id, under which the icons are installed.
  auto text = shell::installed_entry_text(PACKAGED, "/home/a b/current/mivora-pet", ID);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Pet two\n"
            "Exec=\"/home/a b/current/mivora-pet\"\n"
            "Icon=com.example.pet\n"
            "Actions=quit;\n"
            "\n"
            "[Desktop Action quit]\n"
            "Name=Quit\n"
            "Exec=\"/home/a b/current/mivora-pet\" --quit\n");
  // A control character in the path yields no text at all, and so no broken entry.
  EXPECT_FALSE(shell::installed_entry_text(PACKAGED, "/home/bad\x01/mivora-pet", ID));
}

TEST(MenuEntry, AnOldEntryAndIconsAreReplacedByThoseOfTheVersion) {
  TempHome h;
  h.put(h.entry(), "[Desktop Entry]\nName=Pet one\nExec=\"/old\"\n");
  // Only the small icon exists beforehand. The larger one must be added as well, since the
  // installed entry is what decides, not each icon.
  h.put(h.icon("32x32"), "old 32");
  ASSERT_TRUE(shell::refresh_menu_entry(h.data_home(), ID, h.version(), h.program()).ok());
  // The expected text comes from the function whose literal output the test above pins down.
  EXPECT_EQ(h.read(h.entry()), *shell::installed_entry_text(PACKAGED, h.program().string(), ID));
  EXPECT_EQ(h.read(h.icon("32x32")), "new 32");
  EXPECT_EQ(h.read(h.icon("256x256")), "new 256");

  // Up to date: nothing is written again.
  const ino_t entry = h.inode(h.entry()), icon = h.inode(h.icon("32x32"));
  ASSERT_TRUE(shell::refresh_menu_entry(h.data_home(), ID, h.version(), h.program()).ok());
  // The numbers were taken after the first refresh, which may itself have replaced the files; the
  // second one must leave them alone.
  EXPECT_EQ(h.inode(h.entry()), entry);
  EXPECT_EQ(h.inode(h.icon("32x32")), icon);
}

TEST(MenuEntry, NoEntryIsMadeWhereNoneWasInstalled) {
  TempHome h;
  ASSERT_TRUE(shell::refresh_menu_entry(h.data_home(), ID, h.version(), h.program()).ok());
  // The version folder does hold an entry and icons, yet not even the data folder may appear.
  EXPECT_FALSE(fs::exists(h.data_home()));
}

}  // namespace
}  // namespace mv
