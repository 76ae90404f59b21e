/*
 * Exercises, on real files, the folder that holds tray pictures as PNGs: preparing it, then
 * storing pictures in it. prepare_picture_folder has to succeed before store_picture, which does
 * not create a missing folder itself. Each test works under its own TempRoot.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "shell/tray_picture_files.hpp"
#include "temp_folder.hpp"

namespace mv::shell {
namespace {

namespace fs = std::filesystem;

struct TempRoot : test::TempFolder {
  TempRoot() : TempFolder("mvtraypics") {}
};

// 2 x 2 pixels of 4 bytes make 16; all of them, alpha included, get the value.
RgbaImage solid(std::uint8_t red) { return RgbaImage{2, 2, std::vector<std::uint8_t>(16, red)}; }

TEST(TrayPictureFiles, FolderIsPrivateAndClearedOfEarlierPictures) {
  TempRoot root;
  const fs::path folder = root.path / "app-tray";
  fs::create_directory(folder);
  // Sets the starting mode whatever the umask, so the 0700 below can only come from
  // prepare_picture_folder.
  chmod(folder.c_str(), 0755);
  std::ofstream(folder / "tray-0123456789abcdef.png") << "left by an earlier run";
  ASSERT_TRUE(prepare_picture_folder(folder).ok());
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(TrayPictureFiles, RefusesAFolderThatIsALink) {
  TempRoot root;
  fs::create_directory(root.path / "elsewhere");
  fs::create_directory_symlink(root.path / "elsewhere", root.path / "app-tray");
  EXPECT_FALSE(prepare_picture_folder(root.path / "app-tray").ok());
  EXPECT_FALSE(prepare_picture_folder("app-tray").ok());  // runtime folder unknown
}

TEST(TrayPictureFiles, NameFollowsThePicture) {
  TempRoot root;
  ASSERT_TRUE(prepare_picture_folder(root.path / "t").ok());
  auto first = store_picture(root.path / "t", solid(10));
  auto again = store_picture(root.path / "t", solid(10));
  auto other = store_picture(root.path / "t", solid(200));
  ASSERT_TRUE(first.ok() && again.ok() && other.ok());
  EXPECT_EQ(*first, *again);
  EXPECT_NE(*first, *other);
  // Exactly the two pictures, complete, and nothing half-written beside them.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(root.path / "t")) files.push_back(entry.path().filename());
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected{*first + ".png", *other + ".png"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);

  // A missing folder and a picture without pixels are both errors.
  EXPECT_FALSE(store_picture(root.path / "missing", solid(10)).ok());
  EXPECT_FALSE(store_picture(root.path / "t", RgbaImage{}).ok());
}

}  // namespace
}  // namespace mv::shell
