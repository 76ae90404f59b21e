/*
 * Tests how the application's folders follow from the XDG variables and the home folder, and how a
 * private runtime folder is made when a fallback is needed. The first part is a table of
 * environments with the folders expected from them, supplied through a lookup function instead of
 * the process's real variables. The second part works on real temporary folders, because owner,
 * permissions and links are what it checks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "shell/dirs.hpp"
#include "temp_folder.hpp"

namespace mv {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

shell::Dirs dirs_for(const Env& env, const fs::path& home) {
  // The lookup keeps unset apart from empty: a missing name gives a null pointer, as getenv does,
  // while an empty value gives an empty string. The pointers lead into env, which outlives the
  // call.
  return shell::dirs_from_environment(
      [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      home, "com.example.pet");
}

TEST(Dirs, XdgVariablesWithDefaultsFromHome) {
  struct Case {
    const char* what;
    Env env;
    fs::path home;
    shell::Dirs expected;
  };
  // The application's name is appended to the data and log folders but not to runtime and config.
  // Runtime has no default and stays empty without its variable. A relative value such as "state"
  // is treated as unset, and without a home folder only absolute variables yield a path.
  const Case cases[] = {
      {"defaults",
       {},
       "/home/u",
       {"/home/u/.local/share/com.example.pet", "/home/u/.local/state/com.example.pet", "",
        "/home/u/.config"}},
      {"all set",
       {{"XDG_DATA_HOME", "/d"},
        {"XDG_STATE_HOME", "/s"},
        {"XDG_CONFIG_HOME", "/c"},
        {"XDG_RUNTIME_DIR", "/run/user/7"}},
       "/home/u",
       {"/d/com.example.pet", "/s/com.example.pet", "/run/user/7", "/c"}},
      {"empty and relative values are ignored",
       {{"XDG_DATA_HOME", ""},
        {"XDG_STATE_HOME", "state"},
        {"XDG_CONFIG_HOME", "./c"},
        {"XDG_RUNTIME_DIR", "run"}},
       "/home/u",
       {"/home/u/.local/share/com.example.pet", "/home/u/.local/state/com.example.pet", "",
        "/home/u/.config"}},
      {"no home and nothing set", {}, "", {"", "", "", ""}},
      {"no home but variables set",
       {{"XDG_STATE_HOME", "/s"}},
       "",
       {"", "/s/com.example.pet", "", ""}},
  };
  for (const auto& c : cases) {
    auto dirs = dirs_for(c.env, c.home);
    EXPECT_EQ(dirs.data, c.expected.data) << c.what;
    EXPECT_EQ(dirs.log, c.expected.log) << c.what;
    EXPECT_EQ(dirs.runtime, c.expected.runtime) << c.what;
    EXPECT_EQ(dirs.config_home, c.expected.config_home) << c.what;
  }
}

struct TempParent : test::TempFolder {
  TempParent() : TempFolder("mvdirs") {}
};

TEST(Dirs, RuntimeFallbackIsAPrivateFolderOfTheUser) {
  TempParent parent;
  const uid_t uid = getuid();
  // The user id is part of the name, so users sharing one parent get separate folders.
  const fs::path expected = parent.path / ("runtime-" + std::to_string(uid));

  auto made = shell::private_runtime_dir(parent.path, uid);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, expected);
  EXPECT_EQ(fs::status(expected).permissions(), fs::perms(0700));

  // Ours but left open: closed again and used.
  fs::permissions(expected, fs::perms(0755));
  ASSERT_TRUE(shell::private_runtime_dir(parent.path, uid));
  EXPECT_EQ(fs::status(expected).permissions(), fs::perms(0700));
}

TEST(Dirs, RuntimeFallbackRefusesPlantedFolders) {
  const uid_t uid = getuid();
  const std::string name = "runtime-" + std::to_string(uid);

  TempParent linked;  // a link planted to a folder of the attacker's choosing
  fs::create_directory(linked.path / "elsewhere");
  fs::permissions(linked.path / "elsewhere", fs::perms(0777));
  fs::create_directory_symlink(linked.path / "elsewhere", linked.path / name);
  EXPECT_FALSE(shell::private_runtime_dir(linked.path, uid));
  // The link's target keeps its open permissions, which shows that they were not changed through
  // the link before the refusal.
  EXPECT_EQ(fs::status(linked.path / "elsewhere").permissions(), fs::perms(0777));

  TempParent file;
  // A plain file under the expected name must be refused as well.
  std::ofstream(file.path / name) << "x";
  EXPECT_FALSE(shell::private_runtime_dir(file.path, uid));

  TempParent foreign;  // created by another user first
  fs::create_directory(foreign.path / name);
  // Only root may give a folder to another user. The link and file checks above have already run
  // by this point, even though the test is then reported as skipped.
  if (getuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  ASSERT_EQ(chown((foreign.path / name).c_str(), 65534, 65534), 0);
  // Running as root, uid is 0 here and differs from the folder's new owner.
  auto refused = shell::private_runtime_dir(foreign.path, uid);
  EXPECT_FALSE(refused);
  // Checking the text makes sure the owner was the reason and not some other error.
  EXPECT_NE(refused.error().find("another user"), std::string::npos);
}

}  // namespace
}  // namespace mv
