// Installing packages into a per-user layout in a temporary folder: the new folder and the
// swapped link on success; on every refusal no folder is left and `current` is untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "fake_https.hpp"
#include "update/install.hpp"
#include "update/updater.hpp"
#include "update_fixture.hpp"

namespace mv::update {
namespace {

namespace fs = std::filesystem;

// A small installation in its own temporary folder: version 1.0.9-old with a program file, and
// `current` pointing at it. The callbacks in `io` capture `this`, so an instance must stay where
// it was constructed; a copy would go on recording into the original.
struct TempLayout {
  fs::path top;
  InstallLayout layout;
  // The trial run of the unpacked program is recorded; its own tests run real programs.
  std::vector<std::pair<fs::path, std::string>> tried;
  std::vector<std::string> logged;
  // Syncing is real by default, while the trial run and the log only record their calls. Tests
  // that need a step to fail replace `sync` or `try_program` on this object before they install.
  InstallIo io{sync_to_disk,
               [this](const fs::path& program, std::string_view version) {
                 tried.emplace_back(program, version);
                 return done();
               },
               [this](const std::string& line) { logged.push_back(line); }};
  TempLayout() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string of its own.
    std::string tmpl = (fs::temp_directory_path() / "mvupdate-XXXXXX").string();
    top = mkdtemp(tmpl.data());
    layout.root = top / "app";
    fs::create_directories(layout.versions() / "1.0.9-old");
    std::ofstream(layout.versions() / "1.0.9-old" / "mivora-pet") << "old";
    // The link target is relative and resolves from the root folder that holds `current`, the same
    // form the tests expect after an install.
    fs::create_directory_symlink("versions/1.0.9-old", layout.current());
  }
  ~TempLayout() {
    // With an error_code, remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(top, ec);
  }
  // Lists whatever lies in the versions folder, hidden names included, so a forgotten staging
  // folder shows up. Directory order is unspecified, hence the sort; it compares text, which puts
  // "1.0.10-" before "1.0.9-".
  std::vector<std::string> versions() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(layout.versions())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Does the same for the root, where a temporary link that was never renamed over `current` would
  // appear.
  std::vector<std::string> root_entries() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(layout.root)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  mode_t mode_of(const fs::path& path) const {
    // lstat looks at the entry itself, not at what a link points to. The mask 07777 keeps the
    // set-id and sticky bits along with the nine permission bits.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
};

// Mode 04775 carries set-user-id and group write on purpose, so that a test can see both removed:
// 04775 is expected to end as 0755.
const test::TarEntry PROGRAM{"./mivora-pet", "#!/bin/sh\n", AE_IFREG, 04775};

// Follows one good package from archive to switched link, then prunes twice. The modes in the
// package are looser than those expected on disk: the icon goes in as 0666 and must come out as
// 0644.
TEST(UpdateInstall, UnpacksIntoANewFolderAndSwapsCurrent) {
  TempLayout t;
  auto package = test::make_tar_gz({{"./", "", AE_IFDIR, 0755},
                                    PROGRAM,
                                    {"./icons", "", AE_IFDIR, 0755},
                                    {"./icons/32x32.png", "png", AE_IFREG, 0666},
                                    {"./bin", "", AE_IFLNK, 0777, "icons"}});
  auto folder = install_package(t.layout, "1.0.10", package, t.io);
  ASSERT_TRUE(folder.ok()) << folder.error();
  // `current` must hold a path relative to the root, not the absolute folder that install_package
  // returns.
  EXPECT_EQ(fs::read_symlink(t.layout.current()), fs::path("versions") / folder->filename());
  EXPECT_TRUE(folder->filename().string().starts_with("1.0.10-"));
  struct stat info {};
  ASSERT_EQ(::stat((*folder / "mivora-pet").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755) << "set-id and group write bits are dropped";
  ASSERT_EQ(::stat((*folder / "icons/32x32.png").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644);
  EXPECT_EQ(fs::read_symlink(*folder / "bin"), "icons");
  // The program was tried where it was unpacked, before it got its final name.
  ASSERT_EQ(t.tried.size(), 1u);
  EXPECT_EQ(t.tried[0].second, "1.0.10");
  EXPECT_EQ(t.tried[0].first.filename(), "mivora-pet");
  EXPECT_TRUE(t.tried[0].first.parent_path().filename().string().starts_with(".staging-"));
  EXPECT_EQ(t.layout.stable_executable(), t.layout.root / "current" / "mivora-pet");
  // Unpacking keeps the old folder; pruning removes it unless it is the running one.
  EXPECT_EQ(t.versions().size(), 2u);
  // The new folder survives this call although it is not the one passed as running; `current`
  // names it by now. The second call passes the new folder, and then 1.0.9-old has nothing left to
  // keep it.
  prune_versions(t.layout, t.layout.versions() / "1.0.9-old");
  EXPECT_EQ(t.versions().size(), 2u);
  prune_versions(t.layout, *folder);
  EXPECT_EQ(t.versions(), std::vector<std::string>{folder->filename().string()});
}

TEST(UpdateInstall, RefusedPackagesLeaveNothingBehind) {
  // Pairs an archive with a piece of the error it must cause. Where PROGRAM comes first, the
  // archive has a valid program, so the refusal must come from the entry after it. The three "no
  // program file" cases have none that counts: it is absent, not executable, or a link. In the
  // last case the two sparse files declare 600 MiB each, 1200 MiB together, while storing four
  // bytes apiece.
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
      // The cap counts declared sizes: sparse entries carry almost no data.
      {{PROGRAM, test::sparse_file("big", 50ull << 30)}, "more than it may"},
      {{PROGRAM, test::sparse_file("a", 600ull << 20), test::sparse_file("b", 600ull << 20)},
       "more than it may"},
  };
  for (const auto& [entries, expected] : cases) {
    // Each case gets a fresh layout, so what one case leaves behind cannot affect the next.
    TempLayout t;
    auto r = install_package(t.layout, "1.0.10", test::make_tar_gz(entries), t.io);
    ASSERT_FALSE(r.ok()) << expected;
    EXPECT_NE(r.error().find(expected), std::string::npos) << r.error();
    // The listing must match exactly, so a staging folder, a half-made version or a stray file
    // beside them would fail here.
    EXPECT_EQ(t.versions(), std::vector<std::string>{"1.0.9-old"}) << expected;
    EXPECT_EQ(fs::read_symlink(t.layout.current()), "versions/1.0.9-old");
    EXPECT_FALSE(fs::exists(t.top / "escaped"));
  }
  // This path lies outside the temporary layouts, so it is checked on its own.
  EXPECT_FALSE(fs::exists("/tmp/mv-update-test-absolute"));
  TempLayout t;
  auto r = install_package(t.layout, "1.0.10", "this is not a tar.gz", t.io);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(t.versions(), std::vector<std::string>{"1.0.9-old"});
}

// Moving `current` is the one commit: a step that fails before it leaves the layout as it
// was, with no staging folder; a failure after it keeps the folder `current` names.
TEST(UpdateInstall, OnlyTheSwitchOfCurrentCommits) {
  // The package holds a file besides the program, so that the sync of one ordinary file can be
  // made to fail.
  const auto package = test::make_tar_gz(
      {PROGRAM, {"./icons", "", AE_IFDIR, 0755}, {"./icons/32x32.png", "png", AE_IFREG, 0644}});
  // In sorted order, to compare equal to root_entries().
  const std::vector<std::string> untouched_root{"current", "versions"};
  using FailsOn = std::function<bool(const fs::path&, const InstallLayout&)>;
  // Each predicate picks the path whose sync fails, going from a single file to the staging folder
  // to the versions folder. In the last case the folder already has its final name, so the install
  // has to remove it under that name and not as a staging folder.
  const std::pair<const char*, FailsOn> syncs_failing_before[] = {
      {"a file",
       [](const fs::path& p, const InstallLayout&) { return p.filename() == "32x32.png"; }},
      {"the unpacked folder",
       [](const fs::path& p, const InstallLayout&) {
         return p.filename().string().starts_with(".staging-");
       }},
      {"the versions folder after the rename",
       [](const fs::path& p, const InstallLayout& l) { return p == l.versions(); }},
  };
  for (const auto& [what, fails_on] : syncs_failing_before) {
    TempLayout t;
    // The init-capture gives the callback its own copy of the predicate from the structured
    // binding. Paths the predicate does not pick succeed at once without touching the disk.
    t.io.sync = [&, fails_on = fails_on](const fs::path& p) {
      return fails_on(p, t.layout) ? Status(fail(p.string() + ": Input/output error")) : done();
    };
    auto r = install_package(t.layout, "1.0.10", package, t.io);
    ASSERT_FALSE(r.ok()) << what;
    EXPECT_NE(r.error().find("Input/output error"), std::string::npos) << r.error();
    EXPECT_EQ(t.versions(), std::vector<std::string>{"1.0.9-old"}) << what;
    EXPECT_EQ(t.root_entries(), untouched_root) << what;
    EXPECT_EQ(fs::read_symlink(t.layout.current()), "versions/1.0.9-old") << what;
  }
  {
    TempLayout t;
    // A failed trial run is a refusal like the others: its message must reach the caller, and the
    // unpacked folder must go.
    t.io.try_program = [](const fs::path&, std::string_view) {
      return Status(fail("the new program does not start here: libgtk-3.so.0: not found"));
    };
    auto r = install_package(t.layout, "1.0.10", package, t.io);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("libgtk-3.so.0"), std::string::npos) << r.error();
    EXPECT_EQ(t.versions(), std::vector<std::string>{"1.0.9-old"});
    EXPECT_EQ(t.root_entries(), untouched_root);
  }
  TempLayout t;
  // The root folder holds the `current` link, so its sync belongs to the time after the switch. A
  // failure there can no longer undo the install: the result stays a success and the error goes to
  // the log.
  t.io.sync = [&t](const fs::path& p) {
    return p == t.layout.root ? Status(fail(p.string() + ": Input/output error")) : done();
  };
  auto r = install_package(t.layout, "1.0.10", package, t.io);
  ASSERT_TRUE(r.ok()) << "installed once `current` names the folder: " << r.error();
  EXPECT_EQ(fs::read_symlink(t.layout.current()), fs::path("versions") / r->filename());
  // The path goes through `current`, so this also shows that the link does not dangle.
  EXPECT_TRUE(fs::is_regular_file(t.layout.stable_executable()));
  ASSERT_EQ(t.logged.size(), 1u);
  EXPECT_NE(t.logged[0].find("Input/output error"), std::string::npos) << t.logged[0];
}

// Modes from the package are not copied as they are. Folders of mode 0 and 0555 both become 0755;
// otherwise an ordinary user could not create the files that follow inside them. A file of mode
// 0600 becomes 0644, and one of 0500, which its owner may execute, becomes 0755.
TEST(UpdateInstall, FoldersUnpackOpenToTheirOwner) {
  TempLayout t;
  auto package = test::make_tar_gz({PROGRAM,
                                    {"./locked", "", AE_IFDIR, 0},
                                    {"./locked/a", "x", AE_IFREG, 0600},
                                    {"./read-only", "", AE_IFDIR, 0555},
                                    {"./read-only/b", "x", AE_IFREG, 0500}});
  auto folder = install_package(t.layout, "1.0.10", package, t.io);
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(t.mode_of(*folder / "locked"), 0755u);
  EXPECT_EQ(t.mode_of(*folder / "read-only"), 0755u);
  EXPECT_EQ(t.mode_of(*folder / "locked/a"), 0644u);
  EXPECT_EQ(t.mode_of(*folder / "read-only/b"), 0755u);
}

TEST(UpdateInstall, PruningClearsWhatInterruptedInstallsLeft) {
  TempLayout t;
  // A crash mid-install: a staging folder holding a folder of mode 0, and the new link not
  // yet renamed over `current`; an older version with a read-only folder.
  fs::create_directories(t.layout.versions() / ".staging-abc/locked");
  std::ofstream(t.layout.versions() / ".staging-abc/locked/a") << "x";
  // The file has to be written before the mode is taken away. Pruning must then open the folder up
  // again, because an ordinary user cannot list or empty a folder of mode 0.
  fs::permissions(t.layout.versions() / ".staging-abc/locked", fs::perms::none);
  fs::create_directories(t.layout.versions() / "1.0.8-x/read-only");
  std::ofstream(t.layout.versions() / "1.0.8-x/read-only/b") << "x";
  fs::permissions(t.layout.versions() / "1.0.8-x/read-only",
                  fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_directory_symlink("versions/.staging-abc", t.layout.root / ".current-abc");
  auto left = prune_versions(t.layout, t.layout.versions() / "1.0.9-old");
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_EQ(t.versions(), std::vector<std::string>{"1.0.9-old"});
  EXPECT_EQ(t.root_entries(), (std::vector<std::string>{"current", "versions"}));

  if (::geteuid() == 0) return;  // the superuser removes anything: nothing to report then
  fs::create_directories(t.layout.versions() / "1.0.7-y");
  // Without write permission on the versions folder an ordinary user cannot remove its entries, so
  // 1.0.7-y has to be reported as left over.
  fs::permissions(t.layout.versions(), fs::perms::owner_read | fs::perms::owner_exec);
  left = prune_versions(t.layout, t.layout.versions() / "1.0.9-old");
  // Restored before the checks, since a failing ASSERT returns at once and the destructor must
  // still be able to delete the folder.
  fs::permissions(t.layout.versions(), fs::perms::owner_all);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("1.0.7-y"), std::string::npos) << left[0];
}

// The 6-hourly re-install of the same offer must not add a folder each time.
TEST(UpdateInstall, EachInstallPrunesWhatNothingRuns) {
  TempLayout t;
  test::TestKey key;
  test::FakeHttps https;
  AppConfig config;
  config.version = "1.0.9";
  config.update_endpoints = {"https://updates.example/latest.json"};
  config.update_pubkey = key.public_file_base64();
  // This stays the running folder in all rounds, as when the old program goes on running after an
  // install.
  const fs::path running = t.layout.versions() / "1.0.9-old";
  auto updater = Updater::build(config, https, InstallTarget{t.layout, running, t.io});
  ASSERT_TRUE(updater.ok()) << updater.error();
  const Offer offer{"1.0.10", std::nullopt, "1.0.9", {}};
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(updater->install(offer, test::make_tar_gz({PROGRAM})).ok());
    auto kept = t.versions();
    // Two folders remain after each round: the running one and the newest. The sort is by text,
    // and "1.0.10-" comes before "1.0.9-" because '1' is less than '9', so kept[0] is the new
    // folder.
    ASSERT_EQ(kept.size(), 2u) << round;
    EXPECT_TRUE(kept[0].starts_with("1.0.10-")) << kept[0];
    EXPECT_EQ(kept[1], "1.0.9-old") << "the running folder";
    EXPECT_EQ(fs::read_symlink(t.layout.current()), fs::path("versions") / kept[0]);
  }
}

// A path belongs to an installation only if it has the right shape and file name and the root has
// a `current` link. The last check repeats the first path with the link removed and expects no
// layout.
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
