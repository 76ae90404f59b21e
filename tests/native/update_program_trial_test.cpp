// The trial run an install gives the unpacked program: the built program itself passes, and
// copies of it made for another machine, missing a library or of another version do not.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "build_settings.hpp"
#include "shell/timed_run.hpp"
#include "update/program_trial.hpp"

namespace mv::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the built program into memory for each test, so that a case can change a few bytes and
// write the result as a new file without touching the original.
class ProgramTrial : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "mvtrial-XXXXXX").string();
    top = ::mkdtemp(tmpl.data());
    std::ifstream in(MV_BUILT_PROGRAM, std::ios::binary);
    program.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and stops the test here. The size also covers
    // the header offsets patched below, the highest of which is 19.
    ASSERT_GT(program.size(), 64u);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
  // An executable file holding bytes.
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = top / name;
    // The temporary stream closes at the end of the statement. That matters because Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  fs::path top;
  std::string program;
};

TEST_F(ProgramTrial, TheBuiltProgramAnswersWithItsVersion) {
  EXPECT_TRUE(prove_program_runs(MV_BUILT_PROGRAM, build::APP_VERSION).ok());
  // The same program now fails only because a different version is expected, and the error must
  // quote both versions.
  auto other = prove_program_runs(MV_BUILT_PROGRAM, "99.0.0");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "the new program reports version \"" + std::string(build::APP_VERSION) +
                               "\" where 99.0.0 is offered");
}

TEST_F(ProgramTrial, ProgramsThatCannotRunHereAreRefused) {
  std::string other_machine = program;
  // Bytes 18 and 19 of an ELF header hold the machine number, low byte first, so the high byte is
  // cleared as well.
  other_machine[18] = static_cast<char>(other_machine[18] == 62 ? 183 : 62);  // x86-64 <-> AArch64
  other_machine[19] = 0;
  std::string other_class = program;
  // Byte 4 is the ELF class: 1 for 32 bits, 2 for 64.
  other_class[4] = other_class[4] == 2 ? 1 : 2;  // 32 <-> 64 bits
  std::string not_executable = program;
  not_executable[16] = 1, not_executable[17] = 0;  // a relocatable object
  // A library the loader cannot find: one name in the list of needed libraries changed.
  std::string missing_library = program;
  // Index 10 of this name is the digit '1', so the patched name reads libsecret-9.so.0. The length
  // is unchanged, which keeps the other offsets in the file valid. The loop changes each
  // occurrence, as the name may stand in more than one place.
  const std::string needed = "libsecret-1.so.0";
  std::size_t found = 0;
  for (auto at = missing_library.find(needed); at != std::string::npos;
       at = missing_library.find(needed, at + 1), ++found)
    missing_library[at + 10] = '9';
  // With no occurrence the copy would equal the original and run normally, so the case would test
  // nothing.
  ASSERT_GT(found, 0u) << "the program no longer needs " << needed;

  // The script prints the right version and is still refused, so a correct answer alone does not
  // pass a file that is not ELF.
  const std::pair<std::string, const char*> cases[] = {
      {"#!/bin/sh\necho " + std::string(build::APP_VERSION) + "\n", "not an ELF file"},
      {program.substr(0, 10), "not an ELF file"},
      {other_machine, "built for another machine"},
      {other_class, "built for another machine"},
      {not_executable, "not an executable"},
      {missing_library, "libsecret-9.so.0"},
  };
  int n = 0;
  for (const auto& [bytes, expected] : cases) {
    auto r = prove_program_runs(write("case-" + std::to_string(n++), bytes), build::APP_VERSION);
    ASSERT_FALSE(r.ok()) << expected;
    EXPECT_NE(r.error().find(expected), std::string::npos) << r.error();
  }
}

TEST(TimedRun, CollectsOutputAndStatusAndStopsWhatOverruns) {
  // Checks that the extra variable reaches the child, that standard output and standard error land
  // in one text, and that a non-zero exit is still a result, not an error.
  auto r = shell::run_with_time_limit(
      {"/bin/sh", "-c", "echo \"$MV_PROBE_TEST\"; echo oops >&2; exit 3"}, {"MV_PROBE_TEST=given"},
      5000ms, 1024);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->output, "given\noops\n");
  ASSERT_TRUE(WIFEXITED(r->wait_status));
  EXPECT_EQ(WEXITSTATUS(r->wait_status), 3);

  // The child writes 100000 bytes against a limit of 100: the surplus is dropped and the run still
  // succeeds.
  auto flood =
      shell::run_with_time_limit({"/bin/sh", "-c", "head -c 100000 /dev/zero"}, {}, 5000ms, 100);
  ASSERT_TRUE(flood.ok()) << flood.error();
  EXPECT_EQ(flood->output.size(), 100u);

  // exec replaces the shell, so the process that overruns is the direct child.
  auto stuck = shell::run_with_time_limit({"/bin/sh", "-c", "exec sleep 30"}, {}, 300ms, 1024);
  ASSERT_FALSE(stuck.ok());
  EXPECT_NE(stuck.error().find("did not end within 300 ms"), std::string::npos) << stuck.error();

  // A program that cannot be started is an error, unlike one that starts and exits with a failure.
  EXPECT_FALSE(shell::run_with_time_limit({"/nonexistent/program"}, {}, 1000ms, 1024).ok());
}

}  // namespace
}  // namespace mv::update
