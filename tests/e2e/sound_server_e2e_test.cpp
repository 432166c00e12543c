// The program's sound on a real PulseAudio, and on PipeWire, with a null sink,
// heard through the sink's monitor and compared with the program's own recording
// of the same run:
// the same samples, on one timeline, with no gap, from the moment the stream
// delivers; and the faults a desktop's sound server meets every day: a cold
// sink, a server that stops for a second, a server that never answers, and a
// program idle at a prompt that must leave the sink to suspend.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "sound_server_support.h"

namespace dulk::e2e {
namespace {

constexpr size_t kSilence = 400;  // quiet samples before a note begins a phrase
constexpr int kTolerance = 2;     // the server's conversion to 16 bits

bool matches(int16_t a, int16_t b) { return std::abs(int{a} - int{b}) <= kTolerance; }

// The last place where a phrase of sound begins after a silence.
long lastOnset(const std::vector<int16_t>& s) {
  size_t quiet = 0;
  long onset = -1;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) > kLoud) {
      if (quiet >= kSilence) onset = static_cast<long>(i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onset;
}

// The capture against the recording, lined up at the end of the last sound:
// where the recording's sound is heard unchanged from (every sample from there
// to its end is in the capture, within the conversion), or -1 when even its last
// sample is not.
struct Heard {
  long from = -1;
  std::string why;   // when from is -1
  int dropouts = 0;  // silences the sink inserted, stepped over
  long dropped = 0;  // their samples in all
};

// A dropout: the sink plays a silence of at most kMaxDropout samples (0.1 s)
// that the recording does not hold, and may lose up to as many of the
// recording's samples to catch up, under the silence or a few hundred samples
// later (PipeWire does both); before and after it the recording is heard as
// recorded. A silence in place of sound
// on the same timeline is no dropout: the sink played what it was given.
constexpr long kMaxDropout = 4800;
constexpr long kMinSilence = 32;    // zeros in a row: a square wave has at most a few
constexpr long kRealign = 480;      // samples that must match again before one
constexpr long kDenseRealign = 48;  // enough when the dropout before it is nearer

bool silent(int16_t v) { return std::abs(v) <= kTolerance; }

// How many samples before capture index `end` match the recording at `offset`,
// counting at most kRealign; *atSilence tells whether the count stopped at an
// earlier inserted silence.
long matchedBefore(const std::vector<int16_t>& capture, const std::vector<int16_t>& wav, long end,
                   long offset, bool* atSilence) {
  long n = 0;
  *atSilence = false;
  while (n < kRealign && end - 1 - n >= 0 && end - 1 - n - offset >= 0) {
    if (!matches(capture[end - 1 - n], wav[end - 1 - n - offset])) {
      *atSilence = silent(capture[end - 1 - n]);
      break;
    }
    ++n;
  }
  return n;
}

struct Dropout {
  long silenceStart = -1;  // capture index, -1 when none
  long length = 0;         // samples the silence moved the timeline on by, or took the place of
  long offset = 0;         // capture index minus recording index before it
};

// The dropout that ends the match at capture index `end` (exclusive, `offset`
// from the recording there), looked for among the silences of the kMaxDropout
// capture samples before it.
Dropout dropoutBefore(const std::vector<int16_t>& capture, const std::vector<int16_t>& wav,
                      long end, long offset, bool inPlace) {
  Dropout d;
  long q = end;  // the silence's end: the first one at or before `end`
  while (q > 0 && end - q <= kMaxDropout && !silent(capture[q - 1])) --q;
  long start = q;
  while (start > 0 && q - start <= kMaxDropout && silent(capture[start - 1])) --start;
  const long length = q - start;
  if (length < kMinSilence || length > kMaxDropout || end - q > kMaxDropout) return d;
  // Between the silence and `end` the sink played on from where it stopped
  // (offset + length), or, after dropping `lost` samples, at `offset` itself.
  for (long lost = 0; lost <= length; ++lost) {
    const long after = offset + lost;
    if (lost > 0 && end - q < kMinSilence) break;  // nothing shows what was lost
    bool played = true;
    for (long c = q; played && c < end; ++c) {
      played = c - after >= 0 && c - after < static_cast<long>(wav.size()) &&
               matches(capture[c], wav[c - after]);
    }
    if (!played) continue;
    // The silence moved the timeline on by `inserted`; the rest of it stands
    // where the recording's samples were lost.
    for (long inserted = length; inserted >= (inPlace ? 0 : 1); --inserted) {
      const long before = after - inserted;
      bool atSilence = false;
      const long n = matchedBefore(capture, wav, start, before, &atSilence);
      if (n >= kRealign || (atSilence && n >= kDenseRealign)) {
        d.silenceStart = start;
        d.length = inserted > 0 ? inserted : length;
        d.offset = before;
        return d;
      }
    }
  }
  return d;
}

// `dropouts`: how many dropouts to step over (each one the dropout bench
// measures on its own). `inPlace`: a silence in place of the recording's
// samples, on the same timeline, is one too. On PipeWire's own driver a
// callback too late for its cycle leaves the cycle silent and its samples are
// dropped; at the sink that is the same as a stream that rendered silence,
// which a test of the stream's own sound must not let pass.
Heard heardFrom(const std::vector<int16_t>& capture, const std::vector<int16_t>& wav,
                int dropouts = 0, bool inPlace = false) {
  Heard h;
  const long wavEnd = lastLoud(wav);
  const long capEnd = lastLoud(capture);
  if (wavEnd < 0 || capEnd < 0) {
    h.why = wavEnd < 0 ? "no sound in the recording's " + std::to_string(wav.size()) + " samples"
                       : "no sound in the capture's " + std::to_string(capture.size()) + " samples";
    return h;
  }
  long offset = capEnd - wavEnd;
  long from = wavEnd + 1;
  for (;;) {
    while (from > 0 && from - 1 + offset >= 0 &&
           matches(capture[from - 1 + offset], wav[from - 1])) {
      --from;
    }
    if (from == 0 || from > wavEnd || h.dropouts == dropouts) break;
    const Dropout d = dropoutBefore(capture, wav, from + offset, offset, inPlace);
    if (d.silenceStart < 0) break;
    offset = d.offset;
    from = d.silenceStart - offset;
    ++h.dropouts;
    h.dropped += d.length;
  }
  if (from > wavEnd) h.why = "the last sound differs";
  h.from = from > wavEnd ? -1 : from;
  return h;
}

// The judge itself, on a made-up recording: a square wave, its level stepping, that the "sink"
// plays with silences inserted (one, then one that PipeWire catches up on by
// dropping as many samples after it, one that covers lost samples, then
// several close together), or with a stretch
// replaced or silenced in place.
TEST(HeardFrom, StepsOverAsManyDropoutsAsAllowedAndNothingElse) {
  std::vector<int16_t> wav(20000, 0);
  for (size_t i = 1000; i < 19000; ++i) {
    // Loud throughout, and no stretch like another a few hundred samples away.
    const int level = 20000 - static_cast<int>(i % 97) * 10;
    wav[i] = static_cast<int16_t>((i / 37) % 2 != 0 ? level : -level);
  }
  std::vector<int16_t> dropout(wav);
  dropout.insert(dropout.begin() + 10000, 240, int16_t{0});
  std::vector<int16_t> caughtUp(wav);
  caughtUp.erase(caughtUp.begin() + 10300, caughtUp.begin() + 10540);
  caughtUp.insert(caughtUp.begin() + 10000, 240, int16_t{0});
  std::vector<int16_t> underSilence(wav);
  std::fill(underSilence.begin() + 10000, underSilence.begin() + 10100, int16_t{0});
  underSilence.insert(underSilence.begin() + 10000, 156, int16_t{0});
  std::vector<int16_t> dense(wav);
  for (long at : {12000, 11800, 11600, 11400}) {
    dense.insert(dense.begin() + at, 256, int16_t{0});
  }
  std::vector<int16_t> lost(wav);
  std::fill(lost.begin() + 10000, lost.begin() + 10240, int16_t{5000});
  std::vector<int16_t> silenced(wav);
  std::fill(silenced.begin() + 10000, silenced.begin() + 10240, int16_t{0});
  EXPECT_EQ(heardFrom(wav, wav).from, 0);
  EXPECT_EQ(heardFrom(dropout, wav).from, 10000) << "a dropout ends what was heard";
  const Heard stepped = heardFrom(dropout, wav, 1);
  EXPECT_EQ(stepped.from, 0);
  EXPECT_EQ(stepped.dropouts, 1);
  EXPECT_EQ(stepped.dropped, 240);
  const Heard caught = heardFrom(caughtUp, wav, 1);
  EXPECT_EQ(caught.from, 0) << caught.why;
  EXPECT_EQ(caught.dropouts, 1);
  EXPECT_EQ(heardFrom(caughtUp, wav).from, 10540) << "the samples dropped to catch up";
  const Heard under = heardFrom(underSilence, wav, 1);
  EXPECT_EQ(under.from, 0) << under.why;
  EXPECT_EQ(under.dropped, 156);
  const Heard many = heardFrom(dense, wav, 4);
  EXPECT_EQ(many.from, 0) << many.why;
  EXPECT_EQ(many.dropped, 4 * 256);
  EXPECT_GT(heardFrom(dense, wav, 3).from, 0) << "a dropout more than allowed";
  EXPECT_EQ(heardFrom(lost, wav, 1).from, 10240) << "replaced samples are no dropout";
  EXPECT_EQ(heardFrom(silenced, wav, 1).from, 10240) << "a silence in place is no dropout";
  const Heard inPlace = heardFrom(silenced, wav, 1, true);
  EXPECT_EQ(inPlace.from, 0) << "unless it is let pass as one";
  EXPECT_EQ(inPlace.dropped, 240);
}

// The harness itself: a test process started without a standard input opens its
// capture files on descriptor 0; the child's output must still reach them.
TEST(Child, WritesToAFileThisProcessHoldsOnDescriptorZero) {
  char path[] = "/tmp/dulk_child_XXXXXX";
  const int made = mkstemp(path);
  ASSERT_GE(made, 0);
  ::close(made);
  const int savedInput = dup(STDIN_FILENO);
  ASSERT_GE(savedInput, 0);
  ::close(STDIN_FILENO);
  const int out = ::open(path, O_WRONLY | O_CLOEXEC);
  const int status = Child({"sh", "-c", "echo heard"}, -1, out).wait(10);
  ::close(out);
  dup2(savedInput, STDIN_FILENO);
  ::close(savedInput);
  std::ifstream in(path);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::remove(path);
  ASSERT_EQ(out, STDIN_FILENO) << "the file did not land on descriptor 0";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text, "heard\n");
}

long firstLoud(const std::vector<int16_t>& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) > kLoud) return static_cast<long>(i);
  }
  return -1;
}

// The longest pause (quiet samples between loud ones) after the last rest of at
// least `rest` samples. A square wave at --volume=100 is quiet only at its edges,
// for a few samples.
size_t longestPauseAfterLastRest(const std::vector<int16_t>& s, size_t rest) {
  size_t longest = 0;
  size_t quiet = 0;
  bool loudSeen = false;
  for (int16_t v : s) {
    if (std::abs(v) <= kLoud) {
      ++quiet;
      continue;
    }
    if (loudSeen) longest = quiet >= rest ? 0 : std::max(longest, quiet);
    loudSeen = true;
    quiet = 0;
  }
  return longest;
}

class SoundServerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v pulseaudio >/dev/null") != 0) GTEST_SKIP() << "no pulseaudio";
    server_ = std::make_unique<PulseServer>();
    ASSERT_TRUE(server_->started()) << "the private PulseAudio did not start";
    wav_ = server_->dir() + "/run.wav";
  }
  std::unique_ptr<PulseServer> server_;
  std::string wav_;
};

TEST_F(SoundServerTest, TheSinkPlaysTheRecordingSampleForSampleWithNoGap) {
  MonitorCapture capture(*server_);
  ASSERT_TRUE(capture.ready());
  ProgramRun run({"--sound=sdl", "--volume=100", "--record=" + wav_});
  // Option 1, its sweep, the return tune and the menu tune again.
  run.keys("1\r10\r\r");
  run.endInput();
  const int status = run.wait(20);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << "\n"
      << (status == -1 ? run.stateReport() : run.screen());
  const std::vector<int16_t> heard = capture.finish();
  // A run that ended with status 0 leaves a whole, final recording.
  ASSERT_EQ(wavFault(wav_), "");
  const std::vector<int16_t> wav = readWav(wav_);
  const Heard h = heardFrom(heard, wav);
  ASSERT_GE(h.from, 0) << h.why;
  // The stream joins while the menu tune starts (the device opens on its own
  // thread meanwhile); from there on everything is heard.
  EXPECT_LE(h.from, firstLoud(wav) + 12000) << "the menu tune's second half was not heard";
  // The return tune's second half (after its rest of 0.225 s) runs straight on
  // into the menu tune, as with no device; the sink plays the same from h.from.
  EXPECT_LT(longestPauseAfterLastRest(wav, 9600), 48u) << "a gap between the tunes";
  for (int16_t v : heard) ASSERT_LT(std::abs(v), 32767) << "a sample clipped at the sink";
  for (int16_t v : wav) ASSERT_LT(std::abs(v), 32767) << "a sample clipped in the recording";
}

// The menu tune plays, the server stops for a second and goes on; what follows is
// heard from the moment the new stream delivers (the stream closed while nothing
// played and opens again on a cold sink, which may take a second to pull) to the end.
// Option 1 is chosen three times, so that the last sweep starts well after any
// cold start and must be heard whole. *heard gets what the sink played.
void expectPlaysOnAfterAStoppedSecond(const PulseServer& server, const std::string& wav,
                                      const std::string& sound, std::vector<int16_t>* heard) {
  MonitorCapture capture(server);
  ASSERT_TRUE(capture.ready());
  ProgramRun run({sound, "--volume=100", "--record=" + wav});
  ASSERT_TRUE(waitUntil([&] { return server.sinkState() == "RUNNING"; }, 5));
  server.stop();
  usleep(1000000);  // the fault itself: a server that does not run for a second
  server.continue_();
  run.keys("1\r10\r\r1\r10\r\r1\r10\r");
  run.endInput();
  const int status = run.wait(20);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << "\n"
      << (status == -1 ? run.stateReport() : run.screen());
  *heard = capture.finish();
  ASSERT_EQ(wavFault(wav), "");
  const std::vector<int16_t> recorded = readWav(wav);
  // Dropouts are let pass: under load the sink may play silences of a few
  // milliseconds, inserted or in place of the stream's samples, several in a
  // second on PipeWire's own driver (the dropout bench counts them); this
  // judges that the stream plays on after the stopped second, every sample in
  // its place between them, to the end.
  const Heard h = heardFrom(*heard, recorded, std::numeric_limits<int>::max(), true);
  ASSERT_GE(h.from, 0) << h.why;
  // The tunes and sweeps run straight on into one another, so the last sweep
  // is judged by its last half second.
  EXPECT_LE(h.from, lastLoud(recorded) - 24000)
      << "the last sweep's end was not heard (" << h.dropouts << " dropouts of " << h.dropped
      << " samples in all stepped over)";
}

TEST_F(SoundServerTest, AServerStoppedForASecondPlaysOnAfterwards) {
  std::vector<int16_t> heard;
  expectPlaysOnAfterAStoppedSecond(*server_, wav_, "--sound=auto", &heard);
}

// With a server that gives no stream: the program draws and runs on its timer at
// once, and records its sound; --sound=sdl gives up after its deadline, naming
// the driver that did not answer.
void expectNothingIsHeld(const std::string& wav, const std::string& driver) {
  {
    // The whole run goes by without a stream.
    ProgramRun run({"--sound=auto", "--volume=100", "--record=" + wav});
    run.keys("1\r10\r");
    run.endInput();
    const int status = run.wait(20);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << "\n"
        << (status == -1 ? run.stateReport() : run.screen());
    EXPECT_NE(run.screen().find("Dulk"), std::string::npos) << run.screen();
    EXPECT_EQ(wavFault(wav), "");
    EXPECT_GE(lastOnset(readWav(wav)), 0) << "the recording holds no sound";
  }
  // No keys: a program that found a device anyway ends at once at the menu
  // (and the screen shows it) instead of waiting there for a key.
  ProgramRun insist({"--sound=sdl"});
  insist.endInput();
  const int status = insist.wait(20);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2)
      << status << "\n"
      << (status == -1 ? insist.stateReport() : "") << insist.screen();
  EXPECT_EQ(insist.screen(),
            "dulk: no audio device could be opened (" + driver + ": no answer within 2 s)\n");
}

// A server that accepts the connection and then never answers.
TEST_F(SoundServerTest, AServerThatNeverAnswersHoldsNothing) {
  server_->stop();
  expectNothingIsHeld(wav_, "pulseaudio");
  server_->continue_();
}

// The first sound that begins after at least `quiet` quiet samples.
long onsetAfterSilence(const std::vector<int16_t>& s, size_t quiet) {
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) > kLoud) {
      if (run >= quiet) return static_cast<long>(i);
      run = 0;
    } else {
      ++run;
    }
  }
  return -1;
}

// The stream closes while the program waits at a prompt, the sink suspends
// (read back before the next sound); the next tune wakes it, and is heard from
// its first sample on, whole: a stream that opens on a cold sink renders the
// notes the timer carried meanwhile, late, rather than dropping them.
void expectTheTuneAfterTheSinkSuspendedHeardFromItsFirstSample(const PulseServer& server,
                                                               const std::string& wavPath) {
  PipeSinkCapture sink(server);
  ASSERT_TRUE(sink.ready()) << "no pipe sink";
  ASSERT_TRUE(waitUntil([&] { return sink.state() == "SUSPENDED"; }, 5))
      << "the pipe sink does not suspend while its output is read";
  ProgramRun run({"--sound=sdl", "--volume=100", "--record=" + wavPath});
  ASSERT_TRUE(waitUntil([&] { return sink.state() == "RUNNING"; }, 5)) << run.screen();
  run.keys("1\r");  // the menu tune, option 1's sweep, then its prompt
  ASSERT_TRUE(waitUntil([&] { return sink.state() == "SUSPENDED"; }, 10))
      << "the sink did not suspend at the prompt";
  run.keys("10\r\r");  // the answer, the return prompt, the return and menu tunes
  run.endInput();
  const int status = run.wait(20);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << "\n"
      << (status == -1 ? run.stateReport() : run.screen());
  const std::vector<int16_t> heard = sink.finish();
  // A run that ended with status 0 leaves a whole, final recording.
  ASSERT_EQ(wavFault(wavPath), "");
  const std::vector<int16_t> wav = readWav(wavPath);
  const long after = onsetAfterSilence(wav, 48000);
  ASSERT_GE(after, 0) << "no sound after the pause in the recording";
  const Heard h = heardFrom(heard, wav);
  ASSERT_GE(h.from, 0) << h.why;
  EXPECT_LE(h.from, after) << "the first " << h.from - after
                           << " samples after the sink woke were not heard";
}

TEST_F(SoundServerTest, AfterTheSinkSuspendedAgainTheNextTuneIsHeardFromItsFirstSample) {
  expectTheTuneAfterTheSinkSuspendedHeardFromItsFirstSample(*server_, wav_);
}

// The context switches of every thread of a process so far.
long contextSwitches(pid_t pid) {
  long total = 0;
  const std::string tasks = output("cat /proc/" + std::to_string(pid) +
                                   "/task/*/status 2>/dev/null | grep ctxt_switches");
  std::istringstream in(tasks);
  std::string name;
  long count = 0;
  while (in >> name >> count) total += count;
  return total;
}

TEST_F(SoundServerTest, IdleAtAPromptTheSinkSuspendsAndNothingWakes) {
  ProgramRun run({"--sound=sdl"});
  // While the menu tune plays: the names a mixer shows.
  ASSERT_TRUE(waitUntil([&] { return server_->sinkState() == "RUNNING"; }, 5));
  const std::string inputs = output("pactl list sink-inputs");
  EXPECT_NE(inputs.find("application.name = \"Dulk\""), std::string::npos) << inputs;
  EXPECT_NE(inputs.find("media.name = \"Tunes and tones\""), std::string::npos) << inputs;
  EXPECT_NE(inputs.find("media.role = \"music\""), std::string::npos) << inputs;
  run.keys("1\r");  // option 1's sweep, then its prompt
  ASSERT_TRUE(waitUntil([&] { return server_->sinkState() == "SUSPENDED"; }, 10))
      << "the sink did not suspend";
  EXPECT_EQ(output("pactl list short sink-inputs"), "") << "a stream is still open";
  const long before = contextSwitches(run.pid());
  ASSERT_GT(before, 0);
  usleep(2000000);  // the measurement's window
  EXPECT_EQ(contextSwitches(run.pid()), before) << "the program woke up while idle";
  run.keys("10\r");
  run.endInput();
  const int status = run.wait(20);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The same server faults on PipeWire with its session manager, reached through
// SDL's pipewire driver, and on a PipeWire without one (no sink, nothing linked).
class PipeWireServerTest : public testing::Test {
 protected:
  void start(ServerKind kind) {
    if (system("command -v pipewire >/dev/null && command -v wireplumber >/dev/null") != 0) {
      GTEST_SKIP() << "no pipewire";
    }
    server_ = std::make_unique<PulseServer>(kind);
    ASSERT_TRUE(server_->started()) << "the private PipeWire did not start";
    wav_ = server_->dir() + "/run.wav";
  }
  std::unique_ptr<PulseServer> server_;
  std::string wav_;
};

TEST_F(PipeWireServerTest, TheSinkPlaysTheRecordingAndPlaysOnAfterTheServerStoppedForASecond) {
  ASSERT_NO_FATAL_FAILURE(start(ServerKind::kPipeWire));
  if (IsSkipped()) return;
  std::vector<int16_t> heard;
  ASSERT_NO_FATAL_FAILURE(expectPlaysOnAfterAStoppedSecond(*server_, wav_, "--sound=sdl", &heard));
  for (int16_t v : heard) ASSERT_LT(std::abs(v), 32767) << "a sample clipped at the sink";
}

// On PipeWire's own driver and, as a PipeWire desktop gives by default, on
// SDL's pulseaudio driver through pipewire-pulse (two cases, which run side
// by side: each waits twice for the sink to suspend).
TEST_F(PipeWireServerTest, AfterTheSinkSuspendedAgainTheNextTuneIsHeardFromItsFirstSample) {
  ASSERT_NO_FATAL_FAILURE(start(ServerKind::kPipeWire));
  if (IsSkipped()) return;
  expectTheTuneAfterTheSinkSuspendedHeardFromItsFirstSample(*server_, wav_);
}

TEST_F(PipeWireServerTest, ThroughPipeWirePulseTheTuneAfterTheSinkSuspendedIsHeardWhole) {
  ASSERT_NO_FATAL_FAILURE(start(ServerKind::kPipeWire));
  if (IsSkipped()) return;
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  expectTheTuneAfterTheSinkSuspendedHeardFromItsFirstSample(*server_, wav_);
}

TEST_F(PipeWireServerTest, WithoutASessionManagerNothingIsHeld) {
  ASSERT_NO_FATAL_FAILURE(start(ServerKind::kPipeWireWithoutSessionManager));
  if (IsSkipped()) return;
  expectNothingIsHeld(wav_, "pipewire");
}

}  // namespace
}  // namespace dulk::e2e
