/*
 * Gives the fault tests a temporary folder, a shell runner and a check of WAV headers. A test
 * makes a ScratchDir, puts quoted paths from it into a command for runShell, then reads back the
 * files the command left. A failing mkdtemp or popen is recorded as a gtest failure and the test
 * goes on.
 */
#include "fault_support.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace dulk::e2e {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "dulk-faults-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name only after this call.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

ShellOutcome runShell(const std::string& command) {
  ShellOutcome outcome;
  const std::string full = "exec </dev/null; " + command;
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen failed for " << command;
    return outcome;
  }
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.out.append(buffer, n);
  const int status = pclose(pipe);
  // A command ended by SIGTERM (15) gives 143, as a shell would report it.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

testing::AssertionResult wavAgreesWithItsSize(const std::string& path, WavSizes* sizes) {
  const std::string b = readWhole(path);
  if (b.size() < 44)
    return testing::AssertionFailure() << path << " holds " << b.size() << " bytes";
  auto le = [&b](size_t at, int bytes) {
    uint32_t v = 0;
    // Little-endian, taken from the highest byte down: 80 BB 00 00 gives 0xBB80, which is 48000.
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  WavSizes found{b.size(), le(4, 4), le(40, 4)};
  if (sizes != nullptr) *sizes = found;
  if (b.compare(0, 4, "RIFF") != 0 || b.compare(8, 8, "WAVEfmt ") != 0 ||
      b.compare(36, 4, "data") != 0 || le(20, 2) != 1 || le(22, 2) != 1 || le(24, 4) != 48000 ||
      le(34, 2) != 16) {
    return testing::AssertionFailure() << path << " has no 48 kHz 16-bit mono PCM header";
  }
  // A file of 1044 bytes must say RIFF 1036 and data 1000.
  if (found.riffSize != b.size() - 8 || found.dataSize != b.size() - 44) {
    return testing::AssertionFailure()
           << path << ": " << b.size() << " bytes, but the header says RIFF " << found.riffSize
           << " and data " << found.dataSize;
  }
  return testing::AssertionSuccess();
}

}  // namespace dulk::e2e
