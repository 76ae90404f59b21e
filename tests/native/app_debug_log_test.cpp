/*
 * Tests the debug_log command by calling it through the dispatcher and reading pet.log back from
 * the fake platform's log folder. The cases cover creation of missing folders, the character limit
 * on a line, the size at which the file starts over, and failures of the file system. Records are
 * taken apart by parse_record, so the time and the text can be checked separately. Most cases use
 * a fresh FakePlatform, and so a log of their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/debug_log.hpp"
#include "app_command_call.hpp"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::call_command;
using test::FakePlatform;

std::string read_all(const fs::path& path) {
  // Binary mode keeps the bytes as written, which the size comparisons rely on.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Splits "<ms> <rest>\n" into its time and the text between the space and the final newline.
std::pair<std::int64_t, std::string> parse_record(const std::string& record) {
  auto space = record.find(' ');
  EXPECT_NE(space, std::string::npos);
  EXPECT_TRUE(record.ends_with('\n'));
  // The 2 stands for the space and the newline: "5 hi\n" has 5 characters with the space at 1, so
  // 5 - 1 - 2 leaves the 2 characters of "hi".
  return {std::stoll(record.substr(0, space)), record.substr(space + 1, record.size() - space - 2)};
}

TEST(DebugLog, FirstCallCreatesFoldersAndFileWithOneTimedLine) {
  FakePlatform fake;
  // Several levels are missing at once, so creating only the last folder would not be enough.
  fake.platform.dirs.log = fake.root / "state" / "deep" / "app";
  mode_t old_mask = umask(0);  // shows the creation modes themselves
  auto before = now_ms();
  auto reply = call_command(fake, "debug_log", {{"line", "air fallback"}});
  auto after = now_ms();
  // The mask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  umask(old_mask);
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(reply.value.is_null());

  const auto file = fake.platform.dirs.log / "pet.log";
  auto [ms, text] = parse_record(read_all(file));
  EXPECT_EQ(text, "air fallback");
  // The record's time is taken during the call, so it must lie between the two readings, ends
  // included.
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0666));
  EXPECT_EQ(fs::status(fake.platform.dirs.log).permissions(), fs::perms(0777));
}

TEST(DebugLog, LinesAreCutByCharactersAndWrittenUnescaped) {
  struct Case {
    const char* what;
    std::string line;
    std::string written;
  };
  // The limit is 300 characters: the 301st is dropped, while newlines, quotes and backslashes pass
  // through unchanged. An empty line still produces a record.
  const Case cases[] = {
      {"301 characters", repeat("a", 301), repeat("a", 300)},
      {"300 Chinese characters stay whole", repeat("猫", 300), repeat("猫", 300)},
      {"301 Chinese characters", repeat("猫", 301), repeat("猫", 300)},
      {"empty", "", ""},
      {"newline and quotes kept as they are", "a\nb \"c\" \\n", "a\nb \"c\" \\n"},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    ASSERT_TRUE(call_command(fake, "debug_log", {{"line", c.line}}).ok) << c.what;
    auto [ms, text] = parse_record(read_all(fake.platform.dirs.log / "pet.log"));
    EXPECT_EQ(text, c.written) << c.what;
  }
  // Shows that the Chinese cases tell characters from bytes: 300 of these take 900 bytes, so a
  // limit of 300 bytes would have cut them.
  EXPECT_EQ(repeat("猫", 300).size(), 900u);
}

TEST(DebugLog, FileIsEmptiedOnlyPastOneMebibyte) {
  struct Case {
    std::uintmax_t existing;
    bool emptied;
  };
  // The limit itself is still allowed: 1048576 existing bytes stay and the record is appended,
  // while one byte more empties the file first.
  for (const auto& c : {Case{1048576, false}, Case{1048577, true}, Case{5, false}}) {
    FakePlatform fake;
    fs::create_directories(fake.platform.dirs.log);
    const auto file = fake.platform.dirs.log / "pet.log";
    std::ofstream(file, std::ios::binary) << std::string(c.existing, 'x');
    ASSERT_TRUE(call_command(fake, "debug_log", {{"line", "next"}}).ok);
    auto content = read_all(file);
    // The old content is only x and a record starts with a digit, so the first other character
    // marks where the new record begins.
    auto tail = content.substr(content.find_first_not_of('x'));
    EXPECT_EQ(parse_record(tail).second, "next") << c.existing;
    // What precedes the record is the old content that survived: 5 bytes in the last case, none
    // after emptying.
    EXPECT_EQ(content.size() - tail.size(), c.emptied ? 0 : c.existing) << c.existing;
  }
}

TEST(DebugLog, FailuresReturnTheSystemText) {
  FakePlatform fake;
  // A file standing where the log folder should be.
  std::ofstream(fake.platform.dirs.log) << "not a folder";
  auto reply = call_command(fake, "debug_log", {{"line", "x"}});
  EXPECT_FALSE(reply.ok);
  ASSERT_TRUE(reply.value.is_string());
  EXPECT_FALSE(reply.value.get<std::string>().empty());
  // The file in the way must be left as it was, neither replaced nor written to.
  EXPECT_EQ(read_all(fake.platform.dirs.log), "not a folder");

  // A folder standing where pet.log should be.
  FakePlatform other;
  fs::create_directories(other.platform.dirs.log / "pet.log");
  auto blocked = call_command(other, "debug_log", {{"line", "x"}});
  EXPECT_FALSE(blocked.ok);
  // This is the system's own message for opening a folder for writing, passed on without
  // additions.
  EXPECT_EQ(blocked.value, "Is a directory");

  FakePlatform unknown;
  // With no known log folder the command must fail.
  unknown.platform.dirs.log.clear();
  EXPECT_FALSE(call_command(unknown, "debug_log", {{"line", "x"}}).ok);
}

TEST(DebugLog, RecordFormat) {
  EXPECT_EQ(log_record(1700000000123, "hi"), "1700000000123 hi\n");
  // The space stays even when the text is empty; parse_record depends on it.
  EXPECT_EQ(log_record(0, ""), "0 \n");
}

}  // namespace
}  // namespace mv
