// The number reader against an exact reference built on GMP: 10^n correctly
// rounded, and M x 10^k as one rounded multiplication or division by it.
#include "console/number_parser.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace dulk {
namespace {

// x86 extended: 10 bytes of value, 6 of padding.
bool identical(long double a, long double b) { return std::memcmp(&a, &b, 10) == 0; }

std::string bits(long double v) {
  unsigned char b[10];
  std::memcpy(b, &v, 10);
  char text[64];
  std::snprintf(text, sizeof text, "%.21Lg [%02x%02x %02x%02x%02x%02x%02x%02x%02x%02x]", v, b[9],
                b[8], b[7], b[6], b[5], b[4], b[3], b[2], b[1], b[0]);
  return text;
}

// ---- GMP reference -----------------------------------------------------------

class Mpz {
 public:
  Mpz() { mpz_init(v_); }
  explicit Mpz(unsigned long value) { mpz_init_set_ui(v_, value); }
  Mpz(const Mpz& other) { mpz_init_set(v_, other.v_); }
  Mpz& operator=(const Mpz&) = delete;
  ~Mpz() { mpz_clear(v_); }
  mpz_ptr get() { return v_; }
  mpz_srcptr get() const { return v_; }

 private:
  mpz_t v_;
};

Mpz fromU64(uint64_t value) {
  Mpz z;
  mpz_import(z.get(), 1, 1, sizeof value, 0, 0, &value);
  return z;
}

Mpz pow10(unsigned n) {
  Mpz z;
  mpz_ui_pow_ui(z.get(), 10, n);
  return z;
}

// The positive rational num / den rounded to nearest, ties to even, to the
// extended format (64-bit significand, ulp never below 2^-16445).
long double roundRational(const Mpz& num, const Mpz& den) {
  long e = static_cast<long>(mpz_sizeinbase(num.get(), 2)) -
           static_cast<long>(mpz_sizeinbase(den.get(), 2)) - 64;
  Mpz q, r;
  for (;;) {
    if (e < -16445) e = -16445;
    Mpz n(num), d(den);
    if (e >= 0) {
      mpz_mul_2exp(d.get(), d.get(), static_cast<mp_bitcnt_t>(e));
    } else {
      mpz_mul_2exp(n.get(), n.get(), static_cast<mp_bitcnt_t>(-e));
    }
    mpz_fdiv_qr(q.get(), r.get(), n.get(), d.get());
    if (mpz_sizeinbase(q.get(), 2) > 64) {
      ++e;
      continue;
    }
    if (e > -16445 && mpz_sizeinbase(q.get(), 2) < 64) {
      --e;
      continue;
    }
    mpz_mul_2exp(r.get(), r.get(), 1);
    const int c = mpz_cmp(r.get(), d.get());
    if (c > 0 || (c == 0 && mpz_odd_p(q.get()))) mpz_add_ui(q.get(), q.get(), 1);
    break;
  }
  if (mpz_sizeinbase(q.get(), 2) > 64) {
    mpz_fdiv_q_2exp(q.get(), q.get(), 1);
    ++e;
  }
  uint64_t s = 0;
  size_t count = 0;
  mpz_export(&s, &count, 1, sizeof s, 0, 0, q.get());
  return std::ldexp(static_cast<long double>(s), static_cast<int>(e));
}

long double referencePowerOfTen(unsigned n) { return roundRational(pow10(n), Mpz(1)); }

// The extended value's exact rational (it is a dyadic number).
void exactRational(long double v, Mpz& num, Mpz& den) {
  int e = 0;
  const long double f = std::frexp(v, &e);  // v = f x 2^e, 0.5 <= f < 1
  const auto s = static_cast<uint64_t>(std::ldexp(f, 64));
  e -= 64;
  Mpz n = fromU64(s);
  mpz_set(num.get(), n.get());
  mpz_set_ui(den.get(), 1);
  if (e >= 0) {
    mpz_mul_2exp(num.get(), num.get(), static_cast<mp_bitcnt_t>(e));
  } else {
    mpz_mul_2exp(den.get(), den.get(), static_cast<mp_bitcnt_t>(-e));
  }
}

// M x 10^k as the reader forms it, with exact arithmetic: 10^|k| rounded, then
// one rounded multiplication or division; below 10^-4932 the exact value rounded.
long double referenceValue(uint64_t m, long k) {
  const Mpz mz = fromU64(m);
  if (k < -4932) return roundRational(mz, pow10(static_cast<unsigned>(-k)));
  const long double p = referencePowerOfTen(static_cast<unsigned>(std::labs(k)));
  Mpz pn, pd;
  exactRational(p, pn, pd);
  if (k >= 0) {
    Mpz n;
    mpz_mul(n.get(), mz.get(), pn.get());
    return roundRational(n, pd);
  }
  Mpz n, d;
  mpz_mul(n.get(), mz.get(), pd.get());
  mpz_set(d.get(), pn.get());
  return roundRational(n, d);
}

// ---- powerOfTen ----------------------------------------------------------------

TEST(PowerOfTen, CorrectlyRoundedForEveryExponent) {
  for (int n = 0; n <= 4932; ++n) {
    const long double expected = referencePowerOfTen(static_cast<unsigned>(n));
    const long double got = powerOfTen(n);
    ASSERT_TRUE(identical(got, expected))
        << "n=" << n << " got " << bits(got) << " expected " << bits(expected);
  }
}

TEST(PowerOfTen, ExactWhileFiveToTheNFitsTheSignificand) {
  long double exact = 1;
  for (int n = 0; n <= 27; ++n) {
    EXPECT_TRUE(identical(powerOfTen(n), exact)) << n;
    exact *= 10;
  }
}

TEST(PowerOfTen, OutsideTheRangeIsNotANumber) {
  EXPECT_TRUE(std::isnan(powerOfTen(-1)));
  EXPECT_TRUE(std::isnan(powerOfTen(4933)));
}

// ---- The text: what is read, where reading stops --------------------------------

// "$" marks where the read position must stand afterwards (the end when absent).
struct TextCase {
  const char* marked;
  long double expected;
};

void expectParse(std::string marked, long double expected) {
  SCOPED_TRACE(marked);
  size_t stop = marked.find('$');
  if (stop == std::string::npos) {
    stop = marked.size();
  } else {
    marked.erase(stop, 1);
  }
  const ParsedNumber got = parseNumber(marked);
  EXPECT_TRUE(identical(got.value, expected))
      << "got " << bits(got.value) << " expected " << bits(expected);
  EXPECT_EQ(got.end, stop);
}

TEST(ParseNumber, TextForms) {
  const TextCase cases[] = {
      // Nothing there
      {"", 0.0L},

      {"$abc", 0.0L},
      {".$x", 0.0L},
      {"-", -0.0L},
      {"-0", -0.0L},
      {"0.000", 0.0L},
      {"-0.000", -0.0L},
      {"- $5", -0.0L},
      {"+$-5", 0.0L},
      {"E5", 0.0L},
      {"-E5", -0.0L},
      {"-$&H10", -0.0L},
      // Blanks and the comma
      {"  42  ", 42.0L},
      {"\t5", 5.0L},
      {"\n 7", 7.0L},
      {"1,$000", 1.0L},
      {"1 , $000", 1.0L},
      {"1, $,2", 1.0L},
      {"12$abc", 12.0L},
      {"12$!", 12.0L},
      {"12$#", 12.0L},
      {"12$%", 12.0L},
      {"12$&", 12.0L},
      // Points
      {"1.2$.3", 1.2L},
      {".5", 0.5L},
      {"5.", 5.0L},
      {"0.005", 0.005L},
      {"5.25", 5.25L},
      // Exponents
      {"1e3", 1000.0L},
      {"1E3", 1000.0L},
      {"1d3", 1000.0L},
      {"1D+3", 1000.0L},
      {"1000", 1000.0L},
      {"1E", 1.0L},
      {"1E+", 1.0L},
      {"1E-", 1.0L},
      {"2E-2", 0.02L},
      {"12.5E3", 12500.0L},
      {"1E$E", 1.0L},
      {"1.5e1$.5", 15.0L},
      {"3E0000000000000000000002", 300.0L},
      // Sign
      {"+7", 7.0L},
      {"-7", -7.0L},
      {"-.25", -0.25L},
      // Radix forms
      {"&HFF", 255.0L},
      {"&hff", 255.0L},
      {"&HFFFF", -1.0L},
      {"&H8000", -32768.0L},
      {"&H7FFF", 32767.0L},
      {"&H10000", 0.0L},
      {"&H1000F", 0.0L},
      {"&777", 511.0L},
      {"&O777", 511.0L},
      {"&o777", 511.0L},
      {"&Q777", 511.0L},
      {"&17$9", 15.0L},
      {"&B101$2", 5.0L},
      {"&O$8", 0.0L},
      {"&$8", 0.0L},
      {"&", 0.0L},
      {"&H", 0.0L},
      {"&H$ZZ", 0.0L},
      {"&H1$g", 1.0L},
      {"&hAbC$g", 2748.0L},
      {" &H10 , $x", 16.0L},
      // Beyond the range
      {"1E5000", 0x1p127L},
      {"-1E5000", -0x1p127L},
      {"1E4932", 0x1p127L},
      {"1E-5000", 0.0L},
      {"-1E-5000", -0.0L},
      {"1E-4934", 0.0L},
  };
  for (const TextCase& c : cases) expectParse(c.marked, c.expected);
  // Code 0 (a key without a character) ends the number.
  expectParse(std::string("12$\0"
                          "3",
                          5),
              12.0L);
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
    const long double expected = referenceValue(c.m, c.k);
    const ParsedNumber got = parseNumber(c.text);
    EXPECT_TRUE(identical(got.value, expected))
        << "got " << bits(got.value) << " expected " << bits(expected);
    EXPECT_EQ(got.end, std::strlen(c.text));
    const ParsedNumber negative = parseNumber(std::string("-") + c.text);
    EXPECT_TRUE(identical(negative.value, -expected)) << "negative: got " << bits(negative.value);
  }
}

TEST(ParseNumber, HalfwayCasesRoundToEven) {
  // 147573952589676413 x 10^3 = (2^64 + 9) x 2^3: halfway between (2^64 + 8) x 2^3
  // and (2^64 + 10) x 2^3; the even significand is 2^63 + 4.
  EXPECT_TRUE(identical(parseNumber("147573952589676413000").value, (0x1p64L + 8) * 8));
  // (2^64 + 259) x 2^3: the even neighbour is above.
  EXPECT_TRUE(identical(parseNumber("147573952589676415000").value, (0x1p64L + 260) * 8));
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
    const long e = s.k + std::min<long>(static_cast<long>(std::to_string(s.m).size()), 18);
    long double expected;
    if (e >= 4933) {
      expected = 0x1p127L;
    } else if (e <= -4933) {
      expected = 0.0L;
    } else {
      expected = referenceValue(s.m, s.k);
    }
    const ParsedNumber got = parseNumber(s.text);
    ASSERT_TRUE(identical(got.value, expected))
        << "got " << bits(got.value) << " expected " << bits(expected);
    ASSERT_EQ(got.end, s.text.size());
  }
}

// Where 10^|k| is exact (|k| <= 27) the one rounding is the correct rounding,
// which glibc's strtold also gives: an oracle that shares nothing with ours.
TEST(ParseNumber, AgreesWithStrtoldWhenThePowerIsExact) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const uint64_t m = std::uniform_int_distribution<uint64_t>(1, 999999999999999999)(rng);
    const int k = std::uniform_int_distribution<int>(-27, 27)(rng);
    const std::string text = std::to_string(m) + "E" + std::to_string(k);
    SCOPED_TRACE(text);
    const long double expected = std::strtold(text.c_str(), nullptr);
    ASSERT_TRUE(identical(parseNumber(text).value, expected))
        << "got " << bits(parseNumber(text).value) << " expected " << bits(expected);
  }
}

}  // namespace
}  // namespace dulk
