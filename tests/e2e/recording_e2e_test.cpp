// The sound of the real program, heard through its WAV recording: keys from a
// pipe, the timer clock (--sound=none, real time) and --record. The recording is
// cut into runs of sound and silence; each note is then measured on the unit
// grid from its zero crossings: its pitch from the period, and where it starts
// from its first falling edge, which comes (d + 1) / 2 input-clock ticks after
// a new pitch starts high.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/swept_frequencies.h"
#include "tests/support/menu_tune.h"
#include "tests/support/program_under_test.h"

namespace dulk::e2e {
namespace {

constexpr double kPit = 1193182.0;
constexpr uint32_t kRate = 48000;
constexpr double kSamplesPerUnit = 2048.0 * kRate / kPit;  // 82.388
constexpr double kTicksPerSample = kPit / kRate;
constexpr double kDelay = 16.0;          // the renderer's band-limited edges come 16 samples late
constexpr double kLevel = 0.63 * 32767;  // the square wave's level at --volume=100
constexpr size_t kMinSilence = 16;       // samples below half the level; a gap is at least 82

// Where unit k begins, in samples (exact; the program's sample is its rounding).
double unitStart(uint64_t unit) { return static_cast<double>(unit) * kSamplesPerUnit; }

// Runs the program with `keys` written to its stdin and returns the recording's
// samples, after checking the exit status and the WAV header.
std::vector<int16_t> record(const std::string& keys) {
  const std::string path = testing::TempDir() + "dulk_rec_" + std::to_string(getpid()) + "_" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav";
  const std::string command = "'" + ::dulk::test::programUnderTest() +
                              "' --sound=none --volume=100 --record='" + path + "' >/dev/null";
  FILE* pipe = popen(command.c_str(), "w");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return {};
  EXPECT_EQ(std::fwrite(keys.data(), 1, keys.size(), pipe), keys.size());
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> b(std::istreambuf_iterator<char>(in), {});
  std::remove(path.c_str());
  auto le = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
  };
  std::vector<int16_t> samples;
  EXPECT_GE(b.size(), 44u);
  if (b.size() < 44) return samples;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le(4, 4), b.size() - 8);
  EXPECT_EQ(le(20, 2), 1u);  // PCM
  EXPECT_EQ(le(22, 2), 1u);  // mono
  EXPECT_EQ(le(24, 4), kRate);
  EXPECT_EQ(le(34, 2), 16u);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(le(40, 4), b.size() - 44);
  for (size_t at = 44; at + 1 < b.size(); at += 2) {
    samples.push_back(static_cast<int16_t>(le(at, 2)));
  }
  return samples;
}

// A run of sound between two silences: the edges (where the level passes half
// its height), in samples, with the renderer's delay taken off.
struct Run {
  double begin;
  double end;
};

std::vector<Run> soundRuns(const std::vector<int16_t>& s) {
  const auto loud = [&](size_t i) { return std::abs(s[i]) > kLevel / 2; };
  // Where |s| passes half the level between samples i and i + 1.
  const auto edge = [&](size_t i) {
    const double a = std::abs(s[i]);
    const double b = std::abs(s[i + 1]);
    return static_cast<double>(i) + (kLevel / 2 - a) / (b - a) - kDelay;
  };
  std::vector<Run> runs;
  size_t quiet = kMinSilence;  // quiet samples since the last loud one
  for (size_t i = 1; i < s.size(); ++i) {
    if (!loud(i)) {
      if (++quiet == kMinSilence) runs.back().end = edge(i - kMinSilence);
      continue;
    }
    if (quiet >= kMinSilence) runs.push_back({edge(i - 1), 0.0});
    quiet = 0;
  }
  if (quiet < kMinSilence && !runs.empty()) runs.back().end = static_cast<double>(s.size());
  return runs;
}

// One note measured from its falling zero crossings inside its units.
struct Measured {
  double divisor = 0.0;       // from the mean period, or from the start when one edge falls
  double startDivisor = 0.0;  // 2 x (first falling edge - start of the unit) - 1, in ticks
  double jitter = 0.0;        // largest departure of one period from the mean, samples
};

Measured measure(const std::vector<int16_t>& s, uint64_t from, uint64_t units) {
  const double begin = unitStart(from) + kDelay;
  const double end = unitStart(from + units) + kDelay;
  std::vector<double> falls;
  for (auto i = static_cast<size_t>(begin + 1); i + 1 < s.size() && i + 1 < end - 1; ++i) {
    if (s[i] >= 0 && s[i + 1] < 0) {
      falls.push_back(static_cast<double>(i) + s[i] / static_cast<double>(s[i] - s[i + 1]));
    }
  }
  Measured m;
  if (falls.empty()) return m;
  m.startDivisor = 2.0 * (falls.front() - begin) * kTicksPerSample - 1.0;
  m.divisor = m.startDivisor;
  if (falls.size() >= 2) {
    const double period = (falls.back() - falls.front()) / static_cast<double>(falls.size() - 1);
    m.divisor = period * kTicksPerSample;
    for (size_t i = 1; i < falls.size(); ++i) {
      m.jitter = std::max(m.jitter, std::abs(falls[i] - falls[i - 1] - period));
    }
  }
  return m;
}

struct Note {
  uint16_t divisor;
  uint32_t sounding;  // units
  uint32_t gap;       // units
};
using Phrase = std::vector<Note>;

struct Span {
  uint64_t begin;  // units
  uint64_t end;
  friend bool operator==(const Span&, const Span&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Span& s) {
    return os << "[" << s.begin << ", " << s.end << ")";
  }
};

// Checks the recording against phrases played one after the other: the first
// begins with the first sound, each later one where the sound goes on after the
// one before it ends (with or without silence between). Every note sounds its
// pitch for its units from its unit boundary on, and every gap is silent.
void expectPlayed(const std::vector<int16_t>& s, const std::vector<Phrase>& phrases) {
  const std::vector<Run> runs = soundRuns(s);
  ASSERT_FALSE(runs.empty()) << "nothing was heard";
  std::vector<Span> heard;
  double edgeError = 0.0;  // samples
  for (const Run& run : runs) {
    const Span span{static_cast<uint64_t>(std::llround(run.begin / kSamplesPerUnit)),
                    static_cast<uint64_t>(std::llround(run.end / kSamplesPerUnit))};
    if (run.end < static_cast<double>(s.size())) {
      edgeError = std::max(edgeError, std::abs(run.end - unitStart(span.end)));
    }
    edgeError = std::max(edgeError, std::abs(run.begin - unitStart(span.begin)));
    heard.push_back(span);
  }
  EXPECT_LT(edgeError, 1.0) << "sound starts and stops on unit boundaries";
  EXPECT_EQ(heard.front().begin % 32, 1u) << "the first note starts one unit after a clock tick";

  // Where each phrase starts, and the sound that the phrases make.
  std::vector<Span> expected;
  std::vector<uint64_t> starts;
  uint64_t at = heard.front().begin;
  for (const Phrase& phrase : phrases) {
    const auto next =
        std::find_if(heard.begin(), heard.end(), [&](const Span& h) { return h.end > at; });
    ASSERT_NE(next, heard.end()) << "phrase " << starts.size() << " was not heard";
    at = std::max(at, next->begin);
    starts.push_back(at);
    for (const Note& note : phrase) {
      if (!expected.empty() && expected.back().end == at) {
        expected.back().end = at + note.sounding;
      } else {
        expected.push_back({at, at + note.sounding});
      }
      at += note.sounding + note.gap;
    }
  }
  EXPECT_EQ(heard, expected);
  EXPECT_GE(static_cast<double>(s.size()), unitStart(at)) << "the program ends after the last gap";

  for (size_t p = 0; p < phrases.size(); ++p) {
    uint64_t unit = starts[p];
    uint16_t before = 0;
    for (size_t i = 0; i < phrases[p].size(); ++i) {
      const Note& note = phrases[p][i];
      SCOPED_TRACE(testing::Message() << "phrase " << p << ", note " << i << ", divisor "
                                      << note.divisor << ", unit " << unit);
      const Measured m = measure(s, unit, note.sounding);
      const double error = std::abs(m.divisor - note.divisor) / note.divisor;
      EXPECT_LT(error, 0.001) << "measured divisor " << m.divisor;
      EXPECT_LT(m.jitter, 1.0) << "one pitch throughout";
      if (note.divisor != before) {  // a new pitch starts high at its unit
        EXPECT_NEAR(m.startDivisor, note.divisor, 16.0);
      }
      before = note.gap == 0 ? note.divisor : 0;
      unit += note.sounding + note.gap;
    }
  }
}

Phrase legato(const std::vector<uint16_t>& divisors, uint32_t units) {
  Phrase phrase;
  for (uint16_t d : divisors) phrase.push_back({d, units, 0});
  return phrase;
}

const Phrase kMenuTune = legato(test::menuTuneDivisors(), test::kMenuTuneNoteUnits);

uint16_t divisorOf(int16_t hz) { return static_cast<uint16_t>(1193182 / hz); }

// The end of input at the return prompt ends the program as endProgram does:
// what is queued plays out first. So each run is the menu tune and one screen.

TEST(RecordingTest, MenuTuneAtStartUp) {
  const auto s = record("-1\r");
  ASSERT_FALSE(s.empty());
  expectPlayed(s, {kMenuTune});
}

TEST(RecordingTest, OptionOneSweepFollowsTheMenuTune) {
  // The tangent and sine tones alternate: 26 and 13 sound units.
  Phrase sweep;
  for (const test::SweptTone& t : test::kOption1Tones) {
    sweep.push_back({divisorOf(t.hz), t.sweep == test::Sweep::kTan ? 26u : 13u, 0});
  }
  ASSERT_EQ(sweep.size(), 22u);
  EXPECT_EQ(sweep[0].divisor, 1291);   // 924 Hz
  EXPECT_EQ(sweep[1].divisor, 1236);   // 965 Hz
  EXPECT_EQ(sweep[20].divisor, 1435);  // 831 Hz
  EXPECT_EQ(sweep[21].divisor, 1139);  // 1047 Hz
  const auto s = record("1\r10\r");
  ASSERT_FALSE(s.empty());
  expectPlayed(s, {kMenuTune, sweep});
}

TEST(RecordingTest, OptionTwoSweepFollowsTheMenuTune) {
  Phrase sweep;
  for (const test::SweptTone& t : test::kOption2Tones) sweep.push_back({divisorOf(t.hz), 6, 0});
  ASSERT_EQ(sweep.size(), 73u);
  EXPECT_EQ(sweep.front().divisor, 584);  // 2042 Hz
  EXPECT_EQ(sweep.back().divisor, 611);   // 1950 Hz
  const auto s = record("2\r40\r");
  ASSERT_FALSE(s.empty());
  expectPlayed(s, {kMenuTune, sweep});
}

TEST(RecordingTest, OptionThreePlaysStaccatoTuneOne) {
  const Phrase staccato = {{602, 7, 7},  {753, 7, 7},  {903, 7, 7},   {1129, 7, 7},
                           {1355, 7, 7}, {1694, 7, 7}, {2008, 29, 29}};
  const auto s = record("3\r40\r");
  ASSERT_FALSE(s.empty());
  expectPlayed(s, {kMenuTune, staccato});
}

}  // namespace
}  // namespace dulk::e2e
