// The recording under what a user can do to it: a second program recording to
// the same file, a FIFO with and without a reader, a disk that fills up. Each
// leaves a file whose header describes what it holds, or is refused before
// anything is drawn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "fault_support.h"
#include "screens_e2e_support.h"
#include "tests/support/program_under_test.h"

namespace dulk::e2e {
namespace {

const std::string kDulk = shellQuoted(::dulk::test::programUnderTest());
// Option 6 once, then the farewell: more than 64 KiB of sound.
const std::string kSession = "printf '6\\r100\\r\\r-1\\r' | ";

TEST(RecordingFaults, ASecondRecorderOfTheSameFileIsRefusedAndTheFirstIsKept) {
  ScratchDir dir;
  const std::string wav = dir.file("take.wav");
  Session first({"--sound=none", "--record=" + wav});
  ASSERT_TRUE(waitForMenu(first));
  const ShellOutcome second =
      runShell(kDulk + " --sound=none --record=" + shellQuoted(wav) + " 2>&1 >/dev/null");
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(second.out,
            "dulk: cannot write the recording '" + wav + "': another program is recording to it\n");
  select(first, "-1");
  EXPECT_TRUE(endsCleanly(first));
  WavSizes sizes;
  EXPECT_TRUE(wavAgreesWithItsSize(wav, &sizes));
  EXPECT_GT(sizes.frames(), 0u);
}

TEST(RecordingFaults, AFifoThatNobodyReadsIsRefusedAtOnce) {
  ScratchDir dir;
  const std::string fifo = dir.file("fifo.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // timeout: a program waiting for a reader would show as 124.
  const ShellOutcome o = runShell(
      "timeout 60 " + kDulk + " --sound=none --record=" + shellQuoted(fifo) + " 2>&1 >/dev/null");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "dulk: cannot write the recording '" + fifo +
                       "': it is a FIFO that no program is reading\n");
}

// Everything that comes through the FIFO until its last writer closes it.
std::string drainFifo(int fd) {
  std::string data;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;  // a minute without a byte: given up
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      break;  // the writer has gone (POLLHUP)
    }
  }
  return data;
}

TEST(RecordingFaults, AFifoWithAReaderIsStreamedWithSizesNotKnown) {
  ScratchDir dir;
  const std::string fifo = dir.file("fifo.wav");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string stream;
  std::thread drain([&] { stream = drainFifo(reader); });
  const ShellOutcome o =
      runShell(kSession + kDulk + " --sound=none --record=" + shellQuoted(fifo) + " >/dev/null");
  drain.join();
  close(reader);
  EXPECT_EQ(o.status, 0);
  ASSERT_GT(stream.size(), 44u);
  EXPECT_EQ(stream.substr(0, 4), "RIFF");
  EXPECT_EQ(stream.substr(4, 4), std::string(4, '\xff'));
  EXPECT_EQ(stream.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(stream.substr(36, 4), "data");
  EXPECT_EQ(stream.substr(40, 4), std::string(4, '\xff'));
  EXPECT_GT(stream.size() - 44, 65536u);
  EXPECT_EQ(stream.size() % 2, 0u);
}

// A 64 KiB tmpfs on a folder of its own, unmounted at the end.
class SmallDisk {
 public:
  SmallDisk() {
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted_) why_ = std::string("mount: ") + std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) umount(dir_.path().c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  ScratchDir dir_;
  bool mounted_ = false;
  std::string why_;
};

// A recording that could not be written on: the program ends with status 1 and the
// line that says why, after a blank line so that it starts on a line of its own
// below the screen; the file is a valid WAV file of what came before. Returns its
// sizes.
WavSizes expectTheLineAndAValidFile(const ShellOutcome& o, const std::string& wav,
                                    const std::string& reason) {
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(
      o.out.rfind("\ndulk: recording '" + wav + "': " + reason + "; the recording holds its first ",
                  0),
      0u)
      << o.out;
  WavSizes sizes;
  EXPECT_TRUE(wavAgreesWithItsSize(wav, &sizes));
  EXPECT_GT(sizes.frames(), 0u);
  return sizes;
}

TEST(RecordingFaults, AFullDiskLeavesAValidFileAndSaysSo) {
  SmallDisk disk;
  if (!disk.mounted()) {
    // CI runs as root, where the mount works: there this is a failure.
    if (std::getenv("CI") != nullptr) FAIL() << "cannot mount a small tmpfs: " << disk.why();
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root): " << disk.why();
  }
  const std::string wav = disk.file("take.wav");
  const ShellOutcome o = runShell(kSession + kDulk + " --sound=none --record=" + shellQuoted(wav) +
                                  " 2>&1 >/dev/null");
  expectTheLineAndAValidFile(o, wav, "No space left on device");
}

TEST(RecordingFaults, AFileSizeLimitLeavesAValidFileAndSaysSo) {
  ScratchDir dir;
  const std::string wav = dir.file("take.wav");
  // 100 blocks (of 512 bytes in sh): the write past them fails (EFBIG) instead
  // of a SIGXFSZ.
  const ShellOutcome o =
      runShell("ulimit -f 100; " + kSession + kDulk + " --sound=none --record=" + shellQuoted(wav) +
               " 2>&1 >/dev/null");
  const WavSizes sizes = expectTheLineAndAValidFile(o, wav, "File too large");
  EXPECT_LE(sizes.fileBytes, 100u * 1024);
}

}  // namespace
}  // namespace dulk::e2e
