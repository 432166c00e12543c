// The number reader against an exact reference built on GMP: 10^n correctly
// rounded, and M x 10^k as one rounded multiplication or division by it.
#include "number/number_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "tests/number/number_reference.h"

#if defined(__x86_64__)
#include "tests/number/extended_cases.h"
#endif

namespace dulk {
namespace {

using test::bits;
using test::referencePowerOfTen;
using test::referenceReading;
using test::referenceValue;

// ---- powerOfTen ----------------------------------------------------------------

TEST(PowerOfTen, CorrectlyRoundedForEveryExponent) {
  for (int n = 0; n <= 4932; ++n) {
    const Extended expected = referencePowerOfTen(static_cast<unsigned>(n));
    const Extended got = powerOfTen(n);
    ASSERT_EQ(got, expected) << "n=" << n << " got " << bits(got) << " expected " << bits(expected);
  }
}

TEST(PowerOfTen, ExactWhileFiveToTheNFitsTheSignificand) {
  // 10^n = 5^n x 2^n, with 5^27 below 2^64.
  uint64_t five = 1;
  for (int n = 0; n <= 27; ++n) {
    const Extended exact = Extended::fromScaled(false, five, n).value;
    EXPECT_EQ(powerOfTen(n), exact) << n << ": " << bits(powerOfTen(n));
    five *= 5;
  }
}

TEST(PowerOfTen, OutsideTheRangeIsNotANumber) {
  EXPECT_TRUE(powerOfTen(-1).isNaN());
  EXPECT_TRUE(powerOfTen(4933).isNaN());
}

// ---- The text: what is read, where reading stops --------------------------------

// "$" marks where the read position must stand afterwards (the end when absent).
struct TextCase {
  const char* marked;
  Extended expected;
};

// M x 10^k as the reader must form it.
Extended decimal(uint64_t m, long k) { return referenceValue(m, k); }

void expectParse(std::string marked, Extended expected) {
  SCOPED_TRACE(marked);
  size_t stop = marked.find('$');
  if (stop == std::string::npos) {
    stop = marked.size();
  } else {
    marked.erase(stop, 1);
  }
  const ParsedNumber got = parseNumber(marked);
  EXPECT_EQ(got.value, expected) << "got " << bits(got.value) << " expected " << bits(expected);
  EXPECT_EQ(got.end, stop);
}

TEST(ParseNumber, TextForms) {
  const TextCase cases[] = {
      // Nothing there
      {"", 0.0},

      {"$abc", 0.0},
      {".$x", 0.0},
      {"-", -0.0},
      {"-0", -0.0},
      {"0.000", 0.0},
      {"-0.000", -0.0},
      {"- $5", -0.0},
      {"+$-5", 0.0},
      {"E5", 0.0},
      {"-E5", -0.0},
      {"-$&H10", -0.0},
      // Blanks and the comma
      {"  42  ", 42.0},
      {"\t5", 5.0},
      {"\n 7", 7.0},
      {"1,$000", 1.0},
      {"1 , $000", 1.0},
      {"1, $,2", 1.0},
      {"12$abc", 12.0},
      {"12$!", 12.0},
      {"12$#", 12.0},
      {"12$%", 12.0},
      {"12$&", 12.0},
      // Points
      {"1.2$.3", decimal(12, -1)},
      {".5", 0.5},
      {"5.", 5.0},
      {"0.005", decimal(5, -3)},
      {"5.25", 5.25},
      // Exponents
      {"1e3", 1000.0},
      {"1E3", 1000.0},
      {"1d3", 1000.0},
      {"1D+3", 1000.0},
      {"1000", 1000.0},
      {"1E", 1.0},
      {"1E+", 1.0},
      {"1E-", 1.0},
      {"2E-2", decimal(2, -2)},
      {"12.5E3", 12500.0},
      {"1E$E", 1.0},
      {"1.5e1$.5", 15.0},
      {"3E0000000000000000000002", 300.0},
      // Sign
      {"+7", 7.0},
      {"-7", -7.0},
      {"-.25", -0.25},
      // Radix forms
      {"&HFF", 255.0},
      {"&hff", 255.0},
      {"&HFFFF", -1.0},
      {"&H8000", -32768.0},
      {"&H7FFF", 32767.0},
      {"&H10000", 0.0},
      {"&H1000F", 0.0},
      {"&777", 511.0},
      {"&O777", 511.0},
      {"&o777", 511.0},
      {"&Q777", 511.0},
      {"&17$9", 15.0},
      {"&B101$2", 5.0},
      {"&O$8", 0.0},
      {"&$8", 0.0},
      {"&", 0.0},
      {"&H", 0.0},
      {"&H$ZZ", 0.0},
      {"&H1$g", 1.0},
      {"&hAbC$g", 2748.0},
      {" &H10 , $x", 16.0},
      // Beyond the range
      {"1E5000", 0x1p127},
      {"-1E5000", -0x1p127},
      {"1E4932", 0x1p127},
      {"1E-5000", 0.0},
      {"-1E-5000", -0.0},
      {"1E-4934", 0.0},
  };
  for (const TextCase& c : cases) expectParse(c.marked, c.expected);
  // Code 0 (a key without a character) ends the number.
  expectParse(std::string("12$\0"
                          "3",
                          5),
              12.0);
}

// ---- Values against the reference -------------------------------------------------

struct ValueCase {
  const char* text;
  uint64_t m;  // the first (at most 18) significant digits
  long k;      // the value is M x 10^k
};

TEST(ParseNumber, ValuesMatchTheReference) {
  const ValueCase cases[] = {
      {"0.1", 1, -1},
      {"1E39", 1, 39},
      {"1E400", 1, 400},
      {"3.4028235E38", 34028235, 31},
      {"1.7976931348623157E308", 17976931348623157, 292},
      {"123456789012345678999", 123456789012345678, 3},
      {"1234567890123456789.5", 123456789012345678, 1},
      {"0.000123456789012345678999", 123456789012345678, -21},
      // Exactly halfway between two extended values: ties to even, down and up.
      {"147573952589676413000", 147573952589676413, 3},
      {"147573952589676415000", 147573952589676415, 3},
      // The 19th digit is dropped, not rounded: still halfway, still down.
      {"1475739525896764139000", 147573952589676413, 4},
      // Largest and smallest decimal exponents that still give a value.
      {"999999999999999999E4914", 999999999999999999, 4914},
      {"1E4931", 1, 4931},
      {"1E-4931", 1, -4931},
      {"1E-4932", 1, -4932},
      {"5E-4932", 5, -4932},
      {"1E-4933", 1, -4933},
      // Below 10^-4932: the exact value rounded, subnormal or normal.
      {"123456789012345678E-4950", 123456789012345678, -4950},
      {"999999999999999999E-4950", 999999999999999999, -4950},
      {"123456789012345678E-4932", 123456789012345678, -4932},
      {"123456789012345678E-4940", 123456789012345678, -4940},
      {"0.00000000000000000012E-4913", 12, -4933},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Extended expected = referenceValue(c.m, c.k);
    const ParsedNumber got = parseNumber(c.text);
    EXPECT_EQ(got.value, expected) << "got " << bits(got.value) << " expected " << bits(expected);
    EXPECT_EQ(got.end, std::strlen(c.text));
    const ParsedNumber negative = parseNumber(std::string("-") + c.text);
    EXPECT_EQ(negative.value, expected.negated()) << "negative: got " << bits(negative.value);
  }
}

TEST(ParseNumber, HalfwayCasesRoundToEven) {
  // 147573952589676413 x 10^3 = (2^64 + 9) x 2^3: halfway between (2^64 + 8) x 2^3
  // and (2^64 + 10) x 2^3; the even significand is 2^63 + 4.
  EXPECT_EQ(parseNumber("147573952589676413000").value,
            Extended::fromScaled(false, (uint64_t{1} << 63) + 4, 4).value);
  // (2^64 + 259) x 2^3: the even neighbour is above.
  EXPECT_EQ(parseNumber("147573952589676415000").value,
            Extended::fromScaled(false, (uint64_t{1} << 63) + 130, 4).value);
}

// A random decimal text with its M and k worked out from how it was built.
struct Sample {
  std::string text;
  uint64_t m = 0;
  long k = 0;
  bool zero = false;
};

Sample randomSample(std::mt19937_64& rng) {
  auto pick = [&rng](int lo, int hi) {
    return static_cast<int>(std::uniform_int_distribution<int>(lo, hi)(rng));
  };
  Sample s;
  std::string digits;
  const int leadingZeros = pick(0, 3);
  const int significant = pick(1, 24);
  digits.append(static_cast<size_t>(leadingZeros), '0');
  digits += static_cast<char>('1' + pick(0, 8));
  for (int i = 1; i < significant; ++i) digits += static_cast<char>('0' + pick(0, 9));
  // Point somewhere (or nowhere) among the digits.
  const int point = pick(-1, static_cast<int>(digits.size()));
  const long pointPos = point < 0 ? static_cast<long>(digits.size()) : point;
  // P: significant digits before the point, or minus the zeros after it.
  const long p = pointPos - leadingZeros;
  const int exponent = pick(-4960, 4960) - static_cast<int>(p);
  const int m = std::min(significant, 18);
  for (int i = 0; i < m; ++i)
    s.m = s.m * 10 + static_cast<uint64_t>(digits[leadingZeros + i] - '0');
  s.k = p + exponent - m;
  std::string text = digits;
  if (point >= 0) text.insert(static_cast<size_t>(point), ".");
  text += "eEdD"[pick(0, 3)];
  text += std::to_string(exponent);
  s.text = text;
  return s;
}

TEST(ParseNumber, RandomTextsMatchTheReference) {
  std::mt19937_64 rng(20240917);
  for (int i = 0; i < 3000; ++i) {
    const Sample s = randomSample(rng);
    SCOPED_TRACE(s.text);
    const Extended expected = referenceReading(s.m, s.k);
    const ParsedNumber got = parseNumber(s.text);
    ASSERT_EQ(got.value, expected) << "got " << bits(got.value) << " expected " << bits(expected);
    ASSERT_EQ(got.end, s.text.size());
  }
}

#if defined(__x86_64__)
// Where 10^|k| is exact (|k| <= 27) the one rounding is the correct rounding,
// which glibc's strtold on x86-64 also gives: an oracle that shares nothing with
// ours. (Elsewhere strtold reads into a wider format.)
TEST(ParseNumber, AgreesWithStrtoldWhenThePowerIsExact) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const uint64_t m = std::uniform_int_distribution<uint64_t>(1, 999999999999999999)(rng);
    const int k = std::uniform_int_distribution<int>(-27, 27)(rng);
    const std::string text = std::to_string(m) + "E" + std::to_string(k);
    SCOPED_TRACE(text);
    const Extended expected = test::fromLongDouble(std::strtold(text.c_str(), nullptr));
    ASSERT_EQ(parseNumber(text).value, expected)
        << "got " << bits(parseNumber(text).value) << " expected " << bits(expected);
  }
}
#endif

}  // namespace
}  // namespace dulk
