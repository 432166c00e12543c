#include "sound/tone.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <limits>
#include <vector>

#include "recording_sink.h"

namespace dulk {
namespace {

using test::kStop;
using test::note;
using test::RecordingSink;
using test::SinkCall;
using Calls = std::vector<SinkCall>;

constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
constexpr long double kInfinity = std::numeric_limits<long double>::infinity();

struct ToneCase {
  const char* name;
  int16_t frequency;
  long double ticks;
  uint16_t error;
  Calls calls;
};

TEST(SoundTone, QueuesOneToneOrStopsOrFails) {
  const ToneCase cases[] = {
      // The program's durations, single-precision constants.
      {"0.8 ticks", 924, 0.8f, 0, {note(1291, 26)}},
      {"0.4 ticks", 965, 0.4f, 0, {note(1236, 13)}},
      {"0.2 ticks", 2042, 0.2f, 0, {note(584, 6)}},
      {"1047 Hz", 1047, 0.4f, 0, {note(1139, 13)}},
      // Rounding of duration x 32: to nearest, ties to even, 0 becomes 1.
      {"0.32 units", 1000, 0.01L, 0, {note(1193, 1)}},
      {"exactly 0.5 units", 1000, 1.0L / 64, 0, {note(1193, 1)}},
      {"exactly 1.5 units", 1000, 3.0L / 64, 0, {note(1193, 2)}},
      {"exactly 2.5 units", 1000, 5.0L / 64, 0, {note(1193, 2)}},
      {"just above 2.5 units", 1000, 0.078125000001L, 0, {note(1193, 3)}},
      {"longest", 1000, 67108864.0L, 0, {note(1193, 2147483648u)}},
      // Frequencies.
      {"37 Hz", 37, 1, 0, {note(32248, 32)}},
      {"32248 Hz", 32248, 1, 0, {note(37, 32)}},
      {"32249 Hz is silent", 32249, 1, 0, {note(36, 32)}},
      {"32767 Hz is silent", 32767, 1, 0, {note(36, 32)}},
      // A duration of 0 stops, whatever the frequency.
      {"0 Hz for 0", 0, 0, 0, {kStop}},
      {"negative Hz for 0", -300, 0, 0, {kStop}},
      {"minus zero", 1000, -0.0L, 0, {kStop}},
      // Bad arguments queue nothing.
      {"36 Hz", 36, 1, 5, {}},
      {"0 Hz", 0, 1, 5, {}},
      {"lowest 16-bit", INT16_MIN, 1, 5, {}},
      {"negative duration", 1000, -0.2L, 5, {}},
      {"smallest negative", 36, -std::numeric_limits<long double>::denorm_min(), 5, {}},
      {"above 2^26 ticks", 1000, 67108864.0L + 1.0L / 1024, 5, {}},
      {"infinite", 1000, kInfinity, 5, {}},
      {"NaN", 1000, kNaN, 5, {}},
  };
  for (const ToneCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    EXPECT_EQ(soundTone(sink, c.frequency, c.ticks), c.error);
    EXPECT_EQ(sink.calls, c.calls);
  }
}

TEST(SoundTone, RaisesNoArithmeticFlag) {
  // The program checks the arithmetic flags right after every tone.
  const long double durations[] = {0.8f, 0.01L, 0, -0.2L, 67108864.0L, 1e4000L, kInfinity, kNaN};
  for (long double ticks : durations) {
    for (int16_t frequency : {int16_t{0}, int16_t{37}, int16_t{32767}, int16_t{-32768}}) {
      SCOPED_TRACE(static_cast<double>(ticks));
      RecordingSink sink;
      std::feclearexcept(FE_ALL_EXCEPT);
      (void)soundTone(sink, frequency, ticks);
      EXPECT_EQ(std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW), 0);
    }
  }
}

}  // namespace
}  // namespace dulk
