// Shared pieces of the tests of faults a user can cause: a private folder, a
// shell command's outcome, and a WAV file checked against its own size.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace dulk::e2e {

// A private folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The text in single quotes for sh (it holds no quote itself).
std::string shellQuoted(const std::string& text);

struct ShellOutcome {
  int status = -1;  // the exit status of the command (sh's), 128 + N for signal N
  std::string out;  // its standard output
};
// Runs the command with sh -c, no standard input, and reads its output to the end.
ShellOutcome runShell(const std::string& command);

std::string readWhole(const std::string& path);

// What a WAV file's header says, against the file.
struct WavSizes {
  uint64_t fileBytes = 0;
  uint32_t riffSize = 0;  // bytes 4..7
  uint32_t dataSize = 0;  // bytes 40..43
  uint64_t frames() const { return dataSize / 2; }
};
// The file is a 48 kHz 16-bit mono WAV whose two sizes match its length.
testing::AssertionResult wavAgreesWithItsSize(const std::string& path, WavSizes* sizes = nullptr);

}  // namespace dulk::e2e
