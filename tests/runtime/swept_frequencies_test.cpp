// The 95 swept tones of options 1 and 2 through the arithmetic layer, formed as
// the screens form them, against the values the x87 unit computes.
#include "swept_frequencies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/arithmetic.h"

#if defined(__x86_64__)
#include "tests/number/extended_cases.h"
#endif

namespace dulk::test {
namespace {

uint32_t bitsOf(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

float singleOf(uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

struct Formed {
  uint32_t x;
  Extended value;  // before the rounding to an integer
  int16_t hz;
};

Extended tone(Arithmetic& a, Sweep sweep, float x) {
  switch (sweep) {
    case Sweep::kTan:
      return a.multiply(25, a.add(36, a.tangent(x)));
    case Sweep::kSin20:
      return a.multiply(50, a.add(20, a.sine(x)));
    case Sweep::kSin40:
      return a.multiply(50, a.add(40, a.sine(x)));
  }
  return {};
}

// The software's value may differ from the x87 unit's in its last places (the
// sine and tangent come from binary64); every pinned value lies far further
// than that from a half, where the rounding to an integer would change.
constexpr double kTolerance = 1e-9;
constexpr double kMargin = 1e-6;

void expectPinned(const std::vector<Formed>& formed, const SweptTone* pinned, size_t count) {
  ASSERT_EQ(formed.size(), count);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const SweptTone& p = pinned[i];
    const Extended x87 = Extended::fromBits(p.signExponent, p.significand);
    EXPECT_EQ(formed[i].x, p.x);
    EXPECT_EQ(formed[i].hz, p.hz);
    const double difference = toDouble(subtract(formed[i].value, x87).value).value;
    EXPECT_LT(std::fabs(difference), kTolerance);
    const double v = toDouble(x87).value;
    EXPECT_GT(std::fabs(v - (std::floor(v) + 0.5)), kMargin);
  }
}

TEST(SweptFrequencies, Option1MatchesTheX87Values) {
  PendingError pending;
  Arithmetic a{pending};
  const float end = singleOf(0x41033333);   // 8.2
  const float step = singleOf(0xBE4CCCCD);  // -0.2
  std::vector<Formed> formed;
  for (float x = singleOf(0x41233333); !a.less(x, end); x = a.storeSingle(a.add(step, x))) {
    for (Sweep sweep : {Sweep::kTan, Sweep::kSin20}) {
      const Extended v = tone(a, sweep, x);
      formed.push_back({bitsOf(x), v, a.storeInt16(v)});
    }
  }
  expectPinned(formed, kOption1Tones, std::size(kOption1Tones));
  EXPECT_FALSE(pending.pending());
}

TEST(SweptFrequencies, Option2MatchesTheX87Values) {
  PendingError pending;
  Arithmetic a{pending};
  const float step = singleOf(0x3ECCCCCD);  // 0.4
  std::vector<Formed> formed;
  for (float x = 1; !a.greater(x, 30); x = a.storeSingle(a.add(step, x))) {
    const Extended v = tone(a, Sweep::kSin40, x);
    formed.push_back({bitsOf(x), v, a.storeInt16(v)});
  }
  expectPinned(formed, kOption2Tones, std::size(kOption2Tones));
  EXPECT_FALSE(pending.pending());
}

#if defined(__x86_64__)
// The pinned values are what this machine's x87 unit computes.
TEST(SweptFrequencies, PinnedValuesAreTheX87s) {
  auto check = [](const SweptTone& p) {
    volatile long double x = singleOf(p.x);
    long double v = 0;
    switch (p.sweep) {
      case Sweep::kTan:
        v = 25.0L * (36.0L + tanl(x));
        break;
      case Sweep::kSin20:
        v = 50.0L * (20.0L + sinl(x));
        break;
      case Sweep::kSin40:
        v = 50.0L * (40.0L + sinl(x));
        break;
    }
    EXPECT_EQ(fromLongDouble(v), Extended::fromBits(p.signExponent, p.significand)) << p.x;
    EXPECT_EQ(static_cast<int16_t>(nearbyintl(v)), p.hz) << p.x;
  };
  for (const SweptTone& p : kOption1Tones) check(p);
  for (const SweptTone& p : kOption2Tones) check(p);
}
#endif

}  // namespace
}  // namespace dulk::test
