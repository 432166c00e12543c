// The conversion screens' formulas computed through the arithmetic layer: the
// binary32 results (bit for bit) and their printed text, and the two tone sweeps.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console/number_format.h"
#include "runtime/arithmetic.h"

namespace dulk {
namespace {

// Takes the encoding itself, so no decimal parsing decides which of two neighbouring singles a
// constant becomes.
float single(uint32_t bits) { return std::bit_cast<float>(bits); }

// The program's decimal constants as binary32.
const float k2825 = single(0x4034CCCD);
const float k2352 = single(0x4016872B);
// This and the next constant hold the product with 100 already rounded to single. 282.5 is exact,
// whereas k2825 lies slightly above 2.825, so multiplying it by 100 at run time would not give
// quite the same value.
const float k2825x100 = single(0x438D4000);  // 282.5
const float k2352x100 = single(0x436B3333);  // 235.2
const float k083 = single(0x3F547AE1);
const float k12 = single(0x3F99999A);
const float k06213 = single(0x3F1F0D84);
const float k16093 = single(0x3FCDFD8B);
const float k102 = single(0x41233333);
const float k82 = single(0x41033333);
const float k02 = single(0x3E4CCCCD);
const float k04 = single(0x3ECCCCCD);

class ConversionFormulas : public ::testing::Test {
 protected:
  void SetUp() override { setArithmeticEnvironment(); }

  // Must stay declared before a, which is constructed from it; faults raised through a are read
  // here.
  PendingError pending;
  Arithmetic a{pending};
};

TEST_F(ConversionFormulas, ResultsAreTheExpectedSingles) {
  struct Case {
    const char* name;
    // Returns long double, not float, so that narrowing to single and its overflow check are left
    // to the storeSingle around the call.
    std::function<long double(Arithmetic&, float)> formula;
    long double input;
    uint32_t bits;
    const char* text;
  };
  // Option 1 with 10: 100 / 10 = 10, and k2825 x 10 is about 28.2500005, which rounds to the
  // single 28.25, 0x41E20000.
  const Case cases[] = {
      {"option 1 imperial",
       [](Arithmetic& x, float l) { return x.multiply(k2825, x.divide(100, l)); }, 10, 0x41E20000,
       " 28.25 "},
      {"option 1 US", [](Arithmetic& x, float l) { return x.multiply(k2352, x.divide(100, l)); },
       10, 0x41BC28F6, " 23.52 "},
      {"option 1 negative",
       [](Arithmetic& x, float l) { return x.multiply(k2825, x.divide(100, l)); }, -10, 0xC1E20000,
       "-28.25 "},
      {"option 2", [](Arithmetic& x, float m) { return x.divide(k2825x100, m); }, 40, 0x40E20000,
       " 7.0625 "},
      {"option 3", [](Arithmetic& x, float m) { return x.divide(k2352x100, m); }, 40, 0x40BC28F6,
       " 5.88 "},
      {"option 4", [](Arithmetic& x, float m) { return x.multiply(k083, m); }, 30, 0x41C73333,
       " 24.9 "},
      {"option 5", [](Arithmetic& x, float m) { return x.multiply(k12, m); }, 30, 0x42100000,
       " 36 "},
      {"option 6", [](Arithmetic& x, float km) { return x.multiply(k06213, km); }, 100, 0x4278851E,
       " 62.13 "},
      {"option 7", [](Arithmetic& x, float mi) { return x.multiply(k16093, mi); }, 100, 0x4320EE15,
       " 160.93 "},
      {"option 4 with 0", [](Arithmetic& x, float m) { return x.multiply(k083, m); }, 0, 0, " 0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pending.clear();
    const float input = a.storeSingle(c.input);
    const float result = a.storeSingle(c.formula(a, input));
    // Comparing encodings also tells +0 from -0, which are equal as floats.
    EXPECT_EQ(std::bit_cast<uint32_t>(result), c.bits);
    EXPECT_EQ(formatNumber(result), std::optional<std::string>(c.text));
    EXPECT_FALSE(pending.pending());
  }
}

TEST_F(ConversionFormulas, FaultsAtTheFirstComputation) {
  struct Case {
    const char* name;
    long double input;
    uint16_t expected;
  };
  // 1e-50 is stored as 0 without a fault, so the division then gives 11. 1e-40 survives as a
  // subnormal; the product, about 2.8e42, fits the extended format but not a single, hence 6. 1e39
  // already overflows when the input is stored, and that first fault is the one kept.
  const Case cases[] = {
      {"0 divides by zero", 0, 11},
      {"a tiny input becomes zero", 1e-50L, 11},
      {"a subnormal input gives a quotient too large", 1e-40L, 6},
      {"an input too large for single", 1e39L, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pending.clear();
    const float l = a.storeSingle(c.input);
    a.storeSingle(a.multiply(k2825, a.divide(100, l)));
    EXPECT_EQ(pending.number(), c.expected);
  }
}

// The largest single, about 3.4028e38, divided by 1.6093 is about 2.11e38. So 2.2e38 can be
// stored, but its product, about 3.54e38, cannot.
TEST_F(ConversionFormulas, Option7OverflowsAbove2Point1E38) {
  const float miles = a.storeSingle(2.2e38L);
  EXPECT_FALSE(pending.pending());
  a.storeSingle(a.multiply(k16093, miles));
  EXPECT_EQ(pending.number(), 6);
}

using TonePair = std::pair<int16_t, int16_t>;

TEST_F(ConversionFormulas, Option1SweepMakes11PassesOf2Tones) {
  const float end = k82;
  const float step = -k02;
  float x = k102;
  std::vector<TonePair> tones;
  std::vector<uint32_t> xs;
  // x counts down and the loop stops at the first x below end. The eleventh x, 0x41033335, is two
  // units in the last place above end, 0x41033333, so it still gets a pass; the next, about 8.0,
  // does not.
  while (!a.less(x, end)) {
    xs.push_back(std::bit_cast<uint32_t>(x));
    const int16_t tanTone = a.storeInt16(a.multiply(25, a.add(36, a.tangent(x))));
    const int16_t sinTone = a.storeInt16(a.multiply(50, a.add(20, a.sine(x))));
    tones.emplace_back(tanTone, sinTone);
    x = a.storeSingle(a.add(step, x));
  }
  // Has to end the test on failure, because front, back and the indexes into xs below need these
  // elements.
  ASSERT_EQ(tones.size(), 11u);
  EXPECT_EQ(tones.front(), TonePair(924, 965));
  EXPECT_EQ(tones.back(), TonePair(831, 1047));
  EXPECT_EQ(xs[1], 0x41200000u);   // 10.0
  EXPECT_EQ(xs[2], 0x411CCCCDu);   // 9.8000002
  EXPECT_EQ(xs[10], 0x41033335u);  // 8.2000017
  EXPECT_FALSE(pending.pending());
}

TEST_F(ConversionFormulas, Option2SweepMakes73Tones) {
  float x = 1;
  std::vector<int16_t> tones;
  uint32_t lastX = 0;
  while (!a.greater(x, 30)) {
    lastX = std::bit_cast<uint32_t>(x);
    tones.push_back(a.storeInt16(a.multiply(50, a.add(40, a.sine(x)))));
    // Rounding to single on every pass lets the error build up: 72 steps of 0.4 from 1 end at
    // 29.79998, not 29.8.
    x = a.storeSingle(a.add(k04, x));
  }
  ASSERT_EQ(tones.size(), 73u);
  EXPECT_EQ(tones.front(), 2042);
  EXPECT_EQ(tones.back(), 1950);
  // A sine lies between -1 and 1, so 50 x (40 + sine) stays within 1950 and 2050.
  for (int16_t t : tones) {
    EXPECT_GE(t, 1950);
    EXPECT_LE(t, 2050);
  }
  EXPECT_EQ(lastX, 0x41EE665Cu);                       // 29.79998
  EXPECT_EQ(std::bit_cast<uint32_t>(x), 0x41F1998Fu);  // 30.19998
  EXPECT_FALSE(pending.pending());
}

}  // namespace
}  // namespace dulk
