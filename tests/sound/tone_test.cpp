/*
 * Checks soundTone against a table: each row gives a frequency, a duration in ticks, the error
 * code expected back and the calls expected in the sink. A good row leaves one note or a stop in
 * the RecordingSink; a bad one returns 5 and leaves it empty. Many rows sit just inside or just
 * outside a limit.
 */
#include "sound/tone.h"

#include <gtest/gtest.h>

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

// NaN compares false with every number, so a range check that only rejects values outside its
// bounds would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct ToneCase {
  const char* name;
  int16_t frequency;
  double ticks;
  uint16_t error;
  Calls calls;
};

TEST(SoundTone, QueuesOneToneOrStopsOrFails) {
  // A note's second number is the duration x 32, rounded: 0.8 gives 25.6, so 26 units, and 0.2
  // gives 6.4, so 6. The longest row reaches 2^26 x 32 = 2^31, which needs an unsigned 32-bit
  // count.
  const ToneCase cases[] = {
      // The program's durations, single-precision constants.
      {"0.8 ticks", 924, 0.8f, 0, {note(1291, 26)}},
      {"0.4 ticks", 965, 0.4f, 0, {note(1236, 13)}},
      {"0.2 ticks", 2042, 0.2f, 0, {note(584, 6)}},
      {"1047 Hz", 1047, 0.4f, 0, {note(1139, 13)}},
      // Rounding of duration x 32: to nearest, ties to even, 0 becomes 1.
      {"0.32 units", 1000, 0.01, 0, {note(1193, 1)}},
      {"exactly 0.5 units", 1000, 1.0 / 64, 0, {note(1193, 1)}},
      {"exactly 1.5 units", 1000, 3.0 / 64, 0, {note(1193, 2)}},
      {"exactly 2.5 units", 1000, 5.0 / 64, 0, {note(1193, 2)}},
      {"just above 2.5 units", 1000, 0.078125000001, 0, {note(1193, 3)}},
      {"longest", 1000, 67108864.0, 0, {note(1193, 2147483648u)}},
      // Frequencies.
      {"37 Hz", 37, 1, 0, {note(32248, 32)}},
      {"32248 Hz", 32248, 1, 0, {note(37, 32)}},
      {"32249 Hz is silent", 32249, 1, 0, {note(36, 32)}},
      {"32767 Hz is silent", 32767, 1, 0, {note(36, 32)}},
      // A duration of 0 stops, whatever the frequency.
      {"0 Hz for 0", 0, 0, 0, {kStop}},
      {"negative Hz for 0", -300, 0, 0, {kStop}},
      {"minus zero", 1000, -0.0, 0, {kStop}},
      // Bad arguments queue nothing.
      {"36 Hz", 36, 1, 5, {}},
      {"0 Hz", 0, 1, 5, {}},
      {"lowest 16-bit", INT16_MIN, 1, 5, {}},
      {"negative duration", 1000, -0.2, 5, {}},
      {"smallest negative", 36, -std::numeric_limits<double>::denorm_min(), 5, {}},
      {"above 2^26 ticks", 1000, 67108864.0 + 1.0 / 1024, 5, {}},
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

}  // namespace
}  // namespace dulk
