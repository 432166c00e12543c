/*
 * Checks recorded WAV files from the outside: writers and recorders produce a file or stream, and
 * the tests read its raw bytes back and decode header and samples with small helpers of their own.
 * The expected samples come either from passing the input floats through toPcm16, or from feeding
 * the same speaker changes straight to a SpeakerTrack and rendering that in one go. A recorder
 * must therefore match a direct rendering sample for sample, however its own writes were divided.
 * Several tests read the file while it is still being written, so the header has to agree with the
 * data before finish or close.
 */
#include "sound/wav_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "sound/speaker_track.h"
#include "sound/timeline.h"

namespace dulk {
namespace {

// A file that cannot be opened comes back as an empty vector, so callers check the size before
// they index the header.
std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}
// Little-endian, so bytes 2C 01 00 00 give 300. The top byte is widened before the shift because
// 128 or more shifted by 24 does not fit a signed int. There is no bounds check: at + 3 must lie
// inside b.
uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// A file shorter than the header gives no samples, and an odd last byte is left out.
std::vector<int16_t> pcmOf(const std::vector<unsigned char>& file) {
  std::vector<int16_t> pcm;
  for (size_t at = WavWriter::kHeaderBytes; at + 1 < file.size(); at += 2) {
    pcm.push_back(static_cast<int16_t>(le16(file, at)));
  }
  return pcm;
}

// The process id keeps test processes that run at the same time apart. Tests within one process
// share the name, so each has to remove its file before the next starts.
class WavFile : public testing::Test {
 protected:
  std::string path_ = testing::TempDir() + "dulk_wav_test_" + std::to_string(getpid()) + ".wav";
  void TearDown() override { std::remove(path_.c_str()); }
};

// The scale is 32767, not 32768: 0.25 gives 8191.75, rounded to 8192, and -1.0 gives -32767. Only
// input beyond full scale, such as -1.6, reaches -32768.
TEST(ToPcm16, RoundsAndClamps) {
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{0.0f, 0},      {0.5f, 16384},   {-0.5f, -16384}, {1.0f, 32767}, {-1.0f, -32767},
               {1.49f, 32767}, {-1.6f, -32768}, {1e-6f, 0},      {0.25f, 8192}, {-0.999f, -32734}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(toPcm16(c.in), c.out);
  }
}

TEST_F(WavFile, HeaderDescribesMono16BitPcmAndTheSizesArePatched) {
  std::string error;
  std::unique_ptr<WavWriter> writer = WavWriter::create(path_, 48000, &error);
  ASSERT_TRUE(writer) << error;
  std::vector<float> samples(1000);
  // A ramp from -1.25 to 1.2475, so the file also holds samples clamped at both ends.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (static_cast<float>(i) - 500) / 400;
  ASSERT_TRUE(writer->write(samples.data(), 600));
  ASSERT_TRUE(writer->write(samples.data() + 600, 400));
  EXPECT_EQ(writer->finish(), "");

  const std::vector<unsigned char> file = readFile(path_);
  ASSERT_EQ(file.size(), 44u + 2000u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus 1000 samples of
  // 2 bytes.
  EXPECT_EQ(le32(file, 4), 36u + 2000u);
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le32(file, 16), 16u);
  EXPECT_EQ(le16(file, 20), 1);  // PCM
  EXPECT_EQ(le16(file, 22), 1);  // mono
  EXPECT_EQ(le32(file, 24), 48000u);
  EXPECT_EQ(le32(file, 28), 96000u);
  EXPECT_EQ(le16(file, 32), 2);
  EXPECT_EQ(le16(file, 34), 16);
  EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
  EXPECT_EQ(le32(file, 40), 2000u);
  const std::vector<int16_t> pcm = pcmOf(file);
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(pcm[i], toPcm16(samples[i])) << i;
}

TEST_F(WavFile, TheSizesAgreeWithTheDataAfterEveryWriteAndAtASignal) {
  std::string error;
  std::unique_ptr<WavWriter> writer = WavWriter::create(path_, 48000, &error);
  ASSERT_TRUE(writer) << error;
  std::vector<float> samples(3000, 0.25f);
  // The values are running totals: the second pass adds 2000 samples to the first 1000.
  for (size_t written : {1000u, 3000u}) {
    SCOPED_TRACE(written);
    ASSERT_TRUE(writer->write(samples.data(), written == 1000u ? 1000 : 2000));
    const std::vector<unsigned char> file = readFile(path_);  // read while still open
    ASSERT_EQ(file.size(), 44u + 2 * written);
    EXPECT_EQ(le32(file, 4), 36u + 2 * written);
    EXPECT_EQ(le32(file, 40), 2u * written);
  }
  // A torn write at an ending: the odd byte goes, the header follows the disk.
  { std::ofstream(path_, std::ios::binary | std::ios::app) << "xyz"; }
  finishRecordingAtSignal();
  const std::vector<unsigned char> file = readFile(path_);
  // Three stray bytes make 6003 bytes of data; dropping one leaves 6002, a whole number of 16-bit
  // samples.
  ASSERT_EQ(file.size(), 44u + 6000u + 2u);
  EXPECT_EQ(le32(file, 4), 36u + 6002u);
  EXPECT_EQ(le32(file, 40), 6002u);
}

TEST_F(WavFile, AFileBeingRecordedIsRefusedToASecondWriter) {
  std::string error;
  std::unique_ptr<WavWriter> first = WavWriter::create(path_, 48000, &error);
  ASSERT_TRUE(first) << error;
  std::vector<float> samples(100, 0.5f);
  ASSERT_TRUE(first->write(samples.data(), samples.size()));
  // The refusal has to come before the file is truncated, or the first recording would be lost;
  // the size check below shows that it does.
  EXPECT_FALSE(WavWriter::create(path_, 48000, &error));
  EXPECT_NE(error.find("another program is recording to it"), std::string::npos) << error;
  EXPECT_EQ(readFile(path_).size(), 44u + 200u);  // left as it was
  EXPECT_EQ(first->finish(), "");
}

TEST_F(WavFile, APipeIsStreamedWithSizesNotKnown) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string error;
  std::unique_ptr<WavWriter> writer =
      WavWriter::create("/dev/fd/" + std::to_string(fds[1]), 48000, &error);
  ASSERT_TRUE(writer) << error;
  // The writer must hold a descriptor of its own, since the write below still has to succeed after
  // this close.
  close(fds[1]);
  std::vector<float> samples(100, 0.5f);
  ASSERT_TRUE(writer->write(samples.data(), samples.size()));
  EXPECT_EQ(writer->finish(), "");
  std::vector<unsigned char> stream(1024);
  // One read is enough: the 244 bytes fit in the pipe's buffer, so the writer finished without a
  // reader and everything is already waiting.
  const ssize_t n = read(fds[0], stream.data(), stream.size());
  close(fds[0]);
  ASSERT_EQ(n, 44 + 200);
  // A pipe cannot be rewound to patch the header, so both size fields keep the all-ones value.
  EXPECT_EQ(le32(stream, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le32(stream, 40), 0xFFFFFFFFu);
}

TEST_F(WavFile, AFileThatCannotBeWrittenIsReported) {
  std::string error;
  const std::string bad = "/nonexistent-dir-for-dulk/take.wav";
  EXPECT_FALSE(WavWriter::create(bad, 48000, &error));
  EXPECT_NE(error.find(bad), std::string::npos) << error;
  error.clear();
  EXPECT_FALSE(WavRecorder::open(bad, 0.5f, &error));
  EXPECT_NE(error.find("cannot write the recording"), std::string::npos) << error;
}

TEST_F(WavFile, RecorderRendersTheSpeakerOnTheTimelineUntilClose) {
  const std::pair<uint64_t, uint16_t> changes[] = {{10, 36}, {11, 1129}, {19, 602},    {27, 36},
                                                   {64, 0},  {300, 36},  {301, 18078}, {900, 0}};
  std::string error;
  std::unique_ptr<WavRecorder> recorder = WavRecorder::open(path_, 0.5f, &error);
  ASSERT_TRUE(recorder) << error;
  for (auto [unit, divisor] : changes) recorder->speakerChanged(unit, divisor);
  // The last change is at unit 900, so the file must go on for 100 silent units to reach the end
  // given here.
  EXPECT_EQ(recorder->close(1000), "");

  // The same changes rendered directly on one 48 kHz stream.
  const BlepTable table(48000);
  SpeakerTrack track(table, 0.5f, 64);
  for (auto [unit, divisor] : changes) track.speakerChanged(unit, divisor);
  std::vector<float> expected(unitStartSample(1000, 48000));
  track.render(expected.data(), expected.size());

  const std::vector<int16_t> pcm = pcmOf(readFile(path_));
  ASSERT_EQ(pcm.size(), expected.size());
  for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], toPcm16(expected[i])) << i;
  // Divisor 36 at unit 10 must render as exact silence; the first tone starts at unit 11, about
  // 906 samples in.
  for (size_t i = 0; i < unitStartSample(11, 48000); ++i) ASSERT_EQ(pcm[i], 0) << i;
  // Two silent renderings would also match each other, so this proves there is a tone. The
  // threshold lies just under half of full scale, 16384.
  int loud = 0;
  for (int16_t v : pcm) loud += v > 16000 || v < -16000;
  EXPECT_GT(loud, 1000);
}

// The file once its header says it holds at least `samples` samples and the
// writer is between writes (the header agrees with the size), or after 10 s
// whatever it holds then.
std::vector<unsigned char> waitForSamples(const std::string& path, uint64_t samples) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::vector<unsigned char> file = readFile(path);
    // The size test comes first because le32 reads bytes 40 to 43, which a file just created may
    // not have yet.
    const bool enough = file.size() >= WavWriter::kHeaderBytes && le32(file, 40) >= 2 * samples &&
                        le32(file, 40) == file.size() - WavWriter::kHeaderBytes;
    if (enough || std::chrono::steady_clock::now() > deadline) return file;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// One note held for 800 units (1.37 s), with no speaker change after it starts:
// the file holds it as it sounds, a tick behind the clock, and its header says
// so; close then ends it exactly where it is told, cutting back what the writer
// had written past it.
TEST_F(WavFile, ALongNoteIsOnDiskWhileItSoundsAndTheEndIsWhereCloseSays) {
  std::string error;
  std::unique_ptr<WavRecorder> recorder = WavRecorder::open(path_, 0.5f, &error);
  ASSERT_TRUE(recorder) << error;
  recorder->speakerChanged(10, 1129);
  uint64_t unit = 0;
  const uint64_t steps[] = {300, 583, 800};  // units handled: 0.51 s, 1.00 s, 1.37 s
  for (const uint64_t until : steps) {
    SCOPED_TRACE(until);
    // The counter carries over between steps, so units 0 to 799 are each handed over once and in
    // order.
    for (; unit < until; ++unit) recorder->unitHandled(unit);
    // Written at most 256 units back, a tick behind the clock.
    const uint64_t atLeast = unitStartSample(until - until % 256 - 32, kRecordRate);
    const std::vector<unsigned char> file = waitForSamples(path_, atLeast);
    // The wait may have timed out with a short file, and the header reads below need all 44 bytes.
    ASSERT_GE(file.size(), WavWriter::kHeaderBytes);
    EXPECT_EQ(le32(file, 40), file.size() - WavWriter::kHeaderBytes);
    EXPECT_EQ(le32(file, 4), file.size() - 8);
    EXPECT_GE(le32(file, 40), 2 * atLeast);
    EXPECT_LE(le32(file, 40), 2 * unitStartSample(until, kRecordRate));
  }
  // By now the file reaches at least unit 736, so ending at 600 means shortening it as well as
  // patching the sizes.
  EXPECT_EQ(recorder->close(600), "");

  const BlepTable table(kRecordRate);
  SpeakerTrack track(table, 0.5f, 64);
  track.speakerChanged(10, 1129);
  std::vector<float> expected(unitStartSample(600, kRecordRate));
  track.render(expected.data(), expected.size());
  const std::vector<unsigned char> file = readFile(path_);
  EXPECT_EQ(le32(file, 40), file.size() - WavWriter::kHeaderBytes);
  const std::vector<int16_t> pcm = pcmOf(file);
  ASSERT_EQ(pcm.size(), expected.size());
  for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], toPcm16(expected[i])) << i;
}

}  // namespace
}  // namespace dulk
