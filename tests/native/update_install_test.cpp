// Installing packages into a per-user layout in a temporary folder: the new folder and the
// swapped link on success; on every refusal no folder is left and `current` is untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "update/install.hpp"
#include "update_fixture.hpp"

namespace mv::update {
namespace {

namespace fs = std::filesystem;

struct TempLayout {
  fs::path top;
  InstallLayout layout;
  TempLayout() {
    std::string tmpl = (fs::temp_directory_path() / "mvupdate-XXXXXX").string();
    top = mkdtemp(tmpl.data());
    layout.root = top / "app";
    fs::create_directories(layout.versions() / "1.0.9-old");
    std::ofstream(layout.versions() / "1.0.9-old" / "mivora-pet") << "old";
    fs::create_directory_symlink("versions/1.0.9-old", layout.current());
  }
  ~TempLayout() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
  std::vector<std::string> versions() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(layout.versions())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

const test::TarEntry PROGRAM{"./mivora-pet", "#!/bin/sh\n", AE_IFREG, 04775};

TEST(UpdateInstall, UnpacksIntoANewFolderAndSwapsCurrent) {
  TempLayout t;
  auto package = test::make_tar_gz({{"./", "", AE_IFDIR, 0755},
                                    PROGRAM,
                                    {"./icons", "", AE_IFDIR, 0755},
                                    {"./icons/32x32.png", "png", AE_IFREG, 0666},
                                    {"./bin", "", AE_IFLNK, 0777, "icons"}});
  auto folder = install_package(t.layout, "1.0.10", package);
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(fs::read_symlink(t.layout.current()), fs::path("versions") / folder->filename());
  EXPECT_TRUE(folder->filename().string().starts_with("1.0.10-"));
  struct stat info {};
  ASSERT_EQ(::stat((*folder / "mivora-pet").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755) << "set-id and group write bits are dropped";
  ASSERT_EQ(::stat((*folder / "icons/32x32.png").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644);
  EXPECT_EQ(fs::read_symlink(*folder / "bin"), "icons");
  EXPECT_EQ(t.layout.stable_executable(), t.layout.root / "current" / "mivora-pet");
  // The old folder stays until the next start prunes it; the running one is never pruned.
  EXPECT_EQ(t.versions().size(), 2u);
  prune_versions(t.layout, t.layout.versions() / "1.0.9-old");
  EXPECT_EQ(t.versions().size(), 2u);
  prune_versions(t.layout, *folder);
  EXPECT_EQ(t.versions(), std::vector<std::string>{folder->filename().string()});
}

TEST(UpdateInstall, RefusedPackagesLeaveNothingBehind) {
  const std::pair<std::vector<test::TarEntry>, const char*> cases[] = {
      {{PROGRAM, {"../escaped", "x"}}, "\"..\""},
      {{PROGRAM, {"/tmp/mv-update-test-absolute", "x"}}, "absolute path"},
      {{PROGRAM, {"out", "", AE_IFLNK, 0777, "../../.."}}, "link out of its folder"},
      {{PROGRAM, {"out", "", AE_IFLNK, 0777, "/etc"}}, "link out of its folder"},
      {{PROGRAM, {"again", "", AE_IFREG, 0755, "mivora-pet", true}}, "hard link"},
      {{PROGRAM, {"tty", "", AE_IFCHR, 0666}}, "device file"},
      {{PROGRAM, {"fifo", "", AE_IFIFO, 0666}}, "device file"},
      {{{"readme", "no program"}}, "no program file"},
      {{{"mivora-pet", "not executable", AE_IFREG, 0644}}, "no program file"},
      {{{"mivora-pet", "", AE_IFLNK, 0777, "icons"}}, "no program file"},
  };
  for (const auto& [entries, expected] : cases) {
    TempLayout t;
    auto r = install_package(t.layout, "1.0.10", test::make_tar_gz(entries));
    ASSERT_FALSE(r.ok()) << expected;
    EXPECT_NE(r.error().find(expected), std::string::npos) << r.error();
    EXPECT_EQ(t.versions(), std::vector<std::string>{"1.0.9-old"}) << expected;
    EXPECT_EQ(fs::read_symlink(t.layout.current()), "versions/1.0.9-old");
    EXPECT_FALSE(fs::exists(t.top / "escaped"));
  }
  EXPECT_FALSE(fs::exists("/tmp/mv-update-test-absolute"));
  TempLayout t;
  auto r = install_package(t.layout, "1.0.10", "this is not a tar.gz");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(t.versions(), std::vector<std::string>{"1.0.9-old"});
}

TEST(UpdateInstall, LayoutIsKnownOnlyInsideAnInstallation) {
  TempLayout t;
  auto inside = layout_of(t.layout.versions() / "1.0.9-old" / "mivora-pet");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->root, t.layout.root);
  EXPECT_FALSE(layout_of(t.top / "build" / "mivora-pet"));
  EXPECT_FALSE(layout_of(t.layout.versions() / "1.0.9-old" / "other-name"));
  fs::remove(t.layout.current());
  EXPECT_FALSE(layout_of(t.layout.versions() / "1.0.9-old" / "mivora-pet"));
}

}  // namespace
}  // namespace mv::update
