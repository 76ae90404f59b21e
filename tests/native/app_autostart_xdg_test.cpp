/*
 * Tests the XDG autostart entry by letting the shell code write it below a temporary config folder
 * and reading it back with GLib. The central check is a round trip: the program path goes into the
 * entry's Exec line and must come out of launched_argv as one unchanged argument. Other tests
 * write entries by hand to see which ones count as switched on, or put obstacles in the way to see
 * that errors are reported. Each case gets its own folder, so no entry carries over.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

#include "shell/autostart_xdg.hpp"
#include "shell/window_class.hpp"
#include "temp_folder.hpp"

namespace mv {
namespace {

namespace fs = std::filesystem;

constexpr const char* ID = "com.example.pet";
constexpr const char* NAME = "宠物 Pet";

// entry() spells out where the code under test is expected to write: a file named after ID in the
// autostart folder. Tests use it both to read entries and to plant their own.
struct TempConfigHome : test::TempFolder {
  TempConfigHome() : TempFolder("mvautostart") {}
  fs::path entry() const { return path / "autostart" / (std::string(ID) + ".desktop"); }
};

// The command line a session manager would run for the entry: the key file's string value,
// field codes expanded (only %% appears), then split by the shell rules, as GLib does.
std::vector<std::string> launched_argv(const fs::path& entry) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_autoptr(GError) error = nullptr;
  // ASSERT macros return void and cannot be used in a function with a result, so a failure is
  // recorded and an empty list returned, which then also fails the caller's comparison.
  if (!g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, &error)) {
    ADD_FAILURE() << error->message;
    return {};
  }
  // First layer of decoding: GLib undoes the key file escapes here, such as a doubled backslash or
  // \n for a newline.
  g_autofree char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
  if (!exec) {
    ADD_FAILURE() << error->message;
    return {};
  }
  std::string expanded;
  for (const char* p = exec; *p; ++p) {
    // Skipping the first of two percent signs leaves the second to be appended, so 100%%u%%%%
    // becomes 100%u%%. A lone percent sign would be a field code and fails the test. Reading p[1]
    // stays in bounds because the string ends in a null.
    if (p[0] == '%' && p[1] == '%')
      ++p;
    else if (p[0] == '%')
      ADD_FAILURE() << "field code in " << exec;
    expanded += *p;
  }
  int argc = 0;
  g_auto(GStrv) argv = nullptr;
  // Last layer: shell quoting is removed. An unquoted space would split the path into several
  // arguments here.
  if (!g_shell_parse_argv(expanded.c_str(), &argc, &argv, &error)) {
    ADD_FAILURE() << error->message << " in " << exec;
    return {};
  }
  // The strings are copied because argv is freed when the function returns.
  return std::vector<std::string>(argv, argv + argc);
}

TEST(XdgAutostart, EnableWritesEntryDisableRemovesIt) {
  TempConfigHome home;
  auto autostart = shell::make_xdg_autostart_for(home.path, ID, NAME, "/opt/My Pet/bin/mivora-pet");
  EXPECT_EQ(autostart->is_enabled().value(), false);  // no autostart folder yet
  // The second round enables an entry that already exists, which must succeed and leave a single
  // file.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(autostart->is_enabled().value(), true);
  }
  // Only the entry is left behind: no temporary files.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(home.path / "autostart"), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::status(home.entry()).permissions(), fs::perms(0644));
  // The space in the folder name must not split the path: the list holds exactly one argument.
  EXPECT_EQ(launched_argv(home.entry()), std::vector<std::string>{"/opt/My Pet/bin/mivora-pet"});

  // The second round disables an entry that is already gone, and that must count as success too.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(fs::exists(home.entry()));
    EXPECT_EQ(autostart->is_enabled().value(), false);
  }
}

TEST(XdgAutostart, TheEntryIsNamedLikeTheProgramAndGroupsItsWindows) {
  TempConfigHome home;
  ASSERT_TRUE(shell::make_xdg_autostart_for(home.path, ID, NAME, "/opt/pet")->enable());
  g_autoptr(GKeyFile) file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, home.entry().c_str(), G_KEY_FILE_NONE, nullptr));
  // With no locale given, GLib tries the current languages and falls back to the plain Name key.
  g_autofree char* name = g_key_file_get_locale_string(file, "Desktop Entry", "Name", nullptr, nullptr);
  g_autofree char* wm_class = g_key_file_get_string(file, "Desktop Entry", "StartupWMClass", nullptr);
  EXPECT_STREQ(name, NAME);
  EXPECT_STREQ(wm_class, shell::WINDOW_CLASS);
}

TEST(XdgAutostart, ExecRunsExactlyThePathWhateverItContains) {
  // The paths strain different layers: quotes, dollar signs and backticks the shell rules, percent
  // signs the field codes, and newlines, tabs and the leading space the key file, whose parser
  // drops unescaped blanks before a value.
  const char* paths[] = {
      "/opt/My Pet/pet",
      "/tmp/a\"b'c/pet",
      "/tmp/$HOME/`id`/pet",
      "/tmp/back\\slash\\\\n/pet",
      "/tmp/100%u%%/pet",
      "/tmp/x;rm -rf ~|&>out<in*?#()/pet",
      "/tmp/new\nline\ttab\rcr/pet",
      "/tmp/桌面 宠物/pet",
      " /lead space",
  };
  for (const char* path : paths) {
    TempConfigHome home;
    auto autostart = shell::make_xdg_autostart_for(home.path, ID, NAME, path);
    ASSERT_TRUE(autostart->enable()) << path;
    EXPECT_EQ(launched_argv(home.entry()), std::vector<std::string>{path}) << path;
  }
}

TEST(XdgAutostart, PathsAnEntryCannotCarryAreRefused) {
  // These hold a byte that is not valid UTF-8 and two control characters. Newline, tab and
  // carriage return are accepted in the test above because the key file format has escapes for
  // them.
  for (const char* path : {"/tmp/bad\xff/pet", "/tmp/bell\x07/pet", "/tmp/del\x7f/pet"}) {
    TempConfigHome home;
    auto autostart = shell::make_xdg_autostart_for(home.path, ID, NAME, path);
    auto status = autostart->enable();
    EXPECT_FALSE(status);
    EXPECT_FALSE(fs::exists(home.entry()));
  }
}

TEST(XdgAutostart, EntriesSwitchedOffElsewhereReadAsOff) {
  // An entry counts as on unless its main group says otherwise, with or without blanks around the
  // equals sign. In the last case Hidden stands in another group and must be ignored.
  const std::pair<const char*, bool> cases[] = {
      {"[Desktop Entry]\nExec=pet\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nExec=pet\n[Desktop Action quit]\nHidden=true\n", true},
  };
  for (const auto& [text, enabled] : cases) {
    // The same text is judged twice, directly and through a file, so that parsing and file reading
    // are both covered.
    EXPECT_EQ(shell::entry_enables_autostart(text), enabled) << text;
    TempConfigHome home;
    fs::create_directories(home.entry().parent_path());
    std::ofstream(home.entry()) << text;
    EXPECT_EQ(shell::make_xdg_autostart(home.path, ID, NAME)->is_enabled().value(), enabled) << text;
  }
}

TEST(XdgAutostart, FileSystemErrorsAreReportedNotTakenAsOff) {
  TempConfigHome blocked_entry;
  fs::create_directories(blocked_entry.entry());  // a folder where the entry should be
  // A folder exists at the entry's path but cannot be read as a file, so the answer has to be an
  // error and not false.
  auto state = shell::make_xdg_autostart(blocked_entry.path, ID, NAME)->is_enabled();
  EXPECT_FALSE(state);
  EXPECT_FALSE(state.error().empty());

  TempConfigHome blocked_folder;
  // A plain file takes the name of the autostart folder, so the folder cannot be created.
  std::ofstream(blocked_folder.path / "autostart") << "a file";
  auto enabled = shell::make_xdg_autostart(blocked_folder.path, ID, NAME)->enable();
  EXPECT_FALSE(enabled);

  // An empty config folder stands for an unknown one: asking and enabling both fail.
  auto unknown = shell::make_xdg_autostart({}, ID, NAME);
  EXPECT_FALSE(unknown->is_enabled());
  EXPECT_FALSE(unknown->enable());
}

TEST(XdgAutostart, FactoryUsesThisExecutable) {
  TempConfigHome home;
  // This factory takes no program path, so the entry must name the running test binary, which
  // Linux exposes as /proc/self/exe.
  ASSERT_TRUE(shell::make_xdg_autostart(home.path, ID, NAME)->enable());
  EXPECT_EQ(launched_argv(home.entry()),
            std::vector<std::string>{fs::read_symlink("/proc/self/exe").string()});
}

}  // namespace
}  // namespace mv
