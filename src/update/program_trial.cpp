/*
 * Decides whether an unpacked program can run here, and also holds the answer that a program gives
 * when it is started for such a trial. prove_program_runs first compares the ELF header of the new
 * file with that of this process, then starts the file with TRIAL_RUN_VARIABLE set and compares
 * its output with the offered version. The started program replies through answer_trial_run, so
 * the variable and the bare version line are a contract between the running version and the new
 * one.
 */
#include "update/program_trial.hpp"

#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "build_settings.hpp"
#include "common/text.hpp"
#include "shell/timed_run.hpp"

namespace mv::update {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t TRIAL_OUTPUT_MAX_BYTES = 4096;
constexpr std::size_t SHOWN_OUTPUT_MAX_CHARS = 300;

// e_ident, e_type and e_machine sit at the same offsets in 32- and 64-bit headers.
constexpr std::size_t HEADER_BYTES = 20;
constexpr std::size_t TYPE_AT = 16, MACHINE_AT = 18;

std::optional<std::array<unsigned char, HEADER_BYTES>> elf_header(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<unsigned char, HEADER_BYTES> header{};
  // A file that cannot be opened or has fewer than 20 bytes fails here and counts as no ELF file.
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
  if (header[EI_MAG0] != ELFMAG0 || header[EI_MAG1] != ELFMAG1 || header[EI_MAG2] != ELFMAG2 ||
      header[EI_MAG3] != ELFMAG3)
    return std::nullopt;
  return header;
}

// A two-byte field in the header's own byte order.
unsigned field(const std::array<unsigned char, HEADER_BYTES>& header, std::size_t at) {
  // The bytes 3e 00 are 62 in a little-endian header and 15872 in a big-endian one.
  return header[EI_DATA] == ELFDATA2MSB ? header[at] << 8 | header[at + 1]
                                        : header[at + 1] << 8 | header[at];
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

void answer_trial_run() {
  if (!std::getenv(TRIAL_RUN_VARIABLE)) return;
  std::printf("%s\n", build::APP_VERSION);
  // _exit does not flush stdio, so without this a line written to a pipe would be lost.
  std::fflush(stdout);
  ::_exit(0);
}

Status check_built_for_this_machine(const fs::path& program) {
  auto own = elf_header("/proc/self/exe");
  if (!own) return fail("cannot read this program's own header");
  auto theirs = elf_header(program);
  if (!theirs) return fail("the new program is not a program for this machine (not an ELF file)");
  unsigned type = field(*theirs, TYPE_AT);
  // Position-independent executables are ET_DYN, as shared libraries are, so a library passes this
  // test and is left for the trial run to refuse.
  if (type != ET_EXEC && type != ET_DYN)
    return fail("the new program is not an executable (ELF type " + std::to_string(type) + ")");
  if ((*theirs)[EI_CLASS] != (*own)[EI_CLASS] || (*theirs)[EI_DATA] != (*own)[EI_DATA] ||
      field(*theirs, MACHINE_AT) != field(*own, MACHINE_AT))
    return fail("the new program is built for another machine (ELF class " +
                std::to_string((*theirs)[EI_CLASS]) + ", machine " +
                std::to_string(field(*theirs, MACHINE_AT)) + "; this one: class " +
                std::to_string((*own)[EI_CLASS]) + ", machine " +
                std::to_string(field(*own, MACHINE_AT)) + ")");
  return done();
}

Status prove_program_runs(const fs::path& program, std::string_view version) {
  // Comes first so that a package for another machine is named as such instead of merely failing
  // to start.
  if (auto built = check_built_for_this_machine(program); !built) return built;
  auto run =
      shell::run_with_time_limit({program.string()}, {std::string(TRIAL_RUN_VARIABLE) + "=1"},
                                 TRIAL_RUN_TIME_LIMIT, TRIAL_OUTPUT_MAX_BYTES);
  if (!run) return fail("the new program does not start here: " + run.error());
  // One text serves both the messages and the comparison: "1.0.10\n" becomes "1.0.10".
  std::string said = cut_code_points(trimmed(run->output), SHOWN_OUTPUT_MAX_CHARS);
  // WEXITSTATUS has a meaning only after a normal exit, so an end by signal is ruled out first.
  if (!WIFEXITED(run->wait_status) || WEXITSTATUS(run->wait_status) != 0)
    return fail("the new program does not start here: " + said);
  if (said != version)
    return fail("the new program reports version \"" + said + "\" where " + std::string(version) +
                " is offered");
  return done();
}

}  // namespace mv::update
