/*
 * Runs installation_id against real folders and checks both halves of its contract: the id it
 * returns and what it leaves in the "installation-id" file of the data folder. A test first shapes
 * dirs.data of a FakePlatform (absent, holding some content, or blocked), then makes the call and
 * reads the file back raw. Comparing the file with the result shows whether a later call can find
 * the same id again. The failure cases expect an error in place of an id.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_platform.hpp"
#include "service/installation_id.hpp"

namespace mv {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing id file shows up as a
// mismatch in the comparison and not as an exception.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folder is made first because ofstream does not create parents. The stream is a temporary, so
// it is closed and flushed by the end of the statement, before installation_id looks at the file.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// 35 characters are the 3 of "dp-" and 32 lower-case hex digits. The length is tested first, so
// substr(3) cannot run past the end.
bool is_generated_id(const std::string& id) {
  if (id.size() != 35 || !id.starts_with("dp-")) return false;
  for (char c : id.substr(3))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The iterator's order is unspecified. Callers here expect exactly one name, so the list needs no
// sorting.
std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(InstallationId, FirstCallMakesAndStoresAnIdThatLaterCallsReturn) {
  test::FakePlatform fake;
  // The test creates neither "deep" nor "data", so the call has to make the whole chain of
  // folders.
  fake.platform.dirs.data = fake.root / "deep" / "data";
  // The umask belongs to the whole process. It is pinned so that 0666 & ~022 = 0644 holds on every
  // machine, and put back before the first assertion that could leave the test.
  mode_t old_mask = umask(022);
  auto first = installation_id(fake.app);
  umask(old_mask);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(is_generated_id(*first)) << *first;
  const fs::path file = fake.platform.dirs.data / "installation-id";
  EXPECT_EQ(read_text(file), *first);  // no line break written
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 less the umask, like a plain create
  // Comparing the whole listing also catches a temporary file left beside the id.
  EXPECT_EQ(folder_entries(fake.platform.dirs.data), std::vector<std::string>{"installation-id"});

  auto second = installation_id(fake.app);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  test::FakePlatform other;
  EXPECT_NE(*installation_id(other.app), *first);  // random per installation
}

TEST(InstallationId, StoredContentIsKeptOrReplaced) {
  // Both ends of the accepted length, 16 and 128 (3 + 125). The long one also carries an
  // upper-case letter, a digit and a hyphen; one more "q" makes the 129 that is refused.
  const std::string ok16(16, 'a'), ok128 = "A-9" + std::string(125, 'z');
  struct Case {
    const char* what;
    std::string content;
    std::string kept;  // empty: replaced by a new id
  };
  const Case cases[] = {
      {"trailing newline", "abcdef0123456789-XY\n", "abcdef0123456789-XY"},
      {"surrounding blanks", " \t abcdef0123456789-XY \r\n", "abcdef0123456789-XY"},
      {"unicode spaces", "\u3000\u00A0abcdef0123456789-XY\u2029", "abcdef0123456789-XY"},
      {"exactly 16", ok16, ok16},
      {"exactly 128", ok128, ok128},
      {"15 characters", std::string(15, 'a'), ""},
      {"129 characters", ok128 + "q", ""},
      {"underscore", "abcdefghij_klmnopqrs", ""},
      {"dot", "abcdefghij.klmnopqrs", ""},
      {"inner space", "abcdefghij klmnopqrs", ""},
      {"not utf-8", "abcdefghijklmnopqr\xFF", ""},
      {"non-ascii letter", "abcdefghijklmnopqr\u00E9", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    // A new platform for each case, so an id stored by one case cannot be found by the next.
    test::FakePlatform fake;
    const fs::path file = fake.platform.dirs.data / "installation-id";
    write_text(file, c.content);
    auto id = installation_id(fake.app);
    ASSERT_TRUE(id.ok()) << c.what << ": " << id.error();
    // Blanks are trimmed from the result but stay in the file: "abcdef0123456789-XY\n" returns 19
    // characters while the file keeps its 20 bytes.
    if (!c.kept.empty()) {
      EXPECT_EQ(*id, c.kept) << c.what;
      EXPECT_EQ(read_text(file), c.content) << c.what << ": a valid file is not rewritten";
    } else {
      EXPECT_TRUE(is_generated_id(*id)) << c.what << ": " << *id;
      EXPECT_EQ(read_text(file), *id) << c.what;
    }
  }
}

TEST(InstallationId, ConcurrentFirstCallsAgreeOnOneId) {
  test::FakePlatform fake;
  // Sized before the threads start: they hold references to their own slots, which a growing
  // vector would invalidate.
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (auto& slot : ids)
    threads.emplace_back([&fake, &slot] {
      auto id = installation_id(fake.app);
      slot = id.ok() ? *id : "failed: " + id.error();
    });
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  // Eight identical failure texts would pass the comparison above; matching the stored file proves
  // that the shared value is a real id.
  EXPECT_EQ(read_text(fake.platform.dirs.data / "installation-id"), ids[0]);
}

TEST(InstallationId, StorageFailuresReportTheSystemErrorAndReturnNoId) {
  {
    test::FakePlatform fake;
    write_text(fake.root / "blocker", "a file where a folder must go");
    // A path below a regular file cannot be created, whatever rights the test runs with, which
    // permission bits would not ensure for root.
    fake.platform.dirs.data = fake.root / "blocker" / "data";
    auto id = installation_id(fake.app);
    ASSERT_FALSE(id.ok());
    EXPECT_FALSE(id.error().empty());
  }
  {
    // The id cannot be stored: handing it out would give this installation a new identity on
    // every call.
    test::FakePlatform fake;
    // A folder occupies the file's own name, so it can neither be read as an id nor be overwritten
    // or replaced by a file.
    fs::create_directories(fake.platform.dirs.data / "installation-id");
    auto id = installation_id(fake.app);
    ASSERT_FALSE(id.ok());
    EXPECT_FALSE(id.error().empty());
    EXPECT_EQ(folder_entries(fake.platform.dirs.data), std::vector<std::string>{"installation-id"})
        << "no temporary file is left behind";
  }
  {
    test::FakePlatform fake;
    // Joined to an empty path, the file name alone would be a relative path and the id would land
    // in the working directory.
    fake.platform.dirs.data.clear();
    EXPECT_FALSE(installation_id(fake.app).ok());
  }
}

}  // namespace
}  // namespace mv
