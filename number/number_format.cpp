#include "number/number_format.h"

#include <array>
#include <cstdint>

namespace dulk {

namespace {

// A binary32 value is m × 2^e exactly (m below 2^24). Its decimal digits are
// found with exact integer arithmetic: v × 10^-k = m × 2^(e-k) × 5^-k is split
// into an integer part Q and the class of its fraction, which is all that the
// rounding to 18 digits needs.

constexpr uint64_t kPow10_17 = 100'000'000'000'000'000ULL;
constexpr uint64_t kPow10_18 = 1'000'000'000'000'000'000ULL;

// The largest power of five needed: the smallest subnormal, 2^-149, is scaled by 10^62.
constexpr int kMaxPow5 = 62;

// An unsigned 192-bit integer, least significant limb first.
struct U192 {
  std::array<uint64_t, 3> w{};
};

constexpr U192 multiplySmall(const U192& a, uint64_t b) {
  U192 r;
  unsigned __int128 carry = 0;
  for (int i = 0; i < 3; ++i) {
    const unsigned __int128 t = static_cast<unsigned __int128>(a.w[i]) * b + carry;
    r.w[i] = static_cast<uint64_t>(t);
    carry = t >> 64;
  }
  return r;
}

constexpr std::array<U192, kMaxPow5 + 1> makePowersOfFive() {
  std::array<U192, kMaxPow5 + 1> p{};
  p[0].w[0] = 1;
  for (int i = 1; i <= kMaxPow5; ++i) p[i] = multiplySmall(p[i - 1], 5);
  return p;
}

constexpr std::array<U192, kMaxPow5 + 1> kPow5 = makePowersOfFive();

// Bits t .. t+63 of n.
uint64_t bitsFrom(const U192& n, int t) {
  const int limb = t / 64;
  const int offset = t % 64;
  uint64_t r = limb < 3 ? n.w[limb] >> offset : 0;
  if (offset != 0 && limb + 1 < 3) r |= n.w[limb + 1] << (64 - offset);
  return r;
}

bool bitAt(const U192& n, int t) { return ((n.w[t / 64] >> (t % 64)) & 1) != 0; }

// Whether any of the bits 0 .. t-1 of n is set.
bool anyBelow(const U192& n, int t) {
  for (int i = 0; i < 3 && t > 0; ++i, t -= 64) {
    const uint64_t mask = t >= 64 ? ~0ULL : (1ULL << t) - 1;
    if ((n.w[i] & mask) != 0) return true;
  }
  return false;
}

enum class Fraction { kZero, kBelowHalf, kHalf, kAboveHalf };

struct Scaled {
  uint64_t integer;  // Q, the integer part of v × 10^-k
  Fraction fraction;
};

// v × 10^-k for v = m × 2^e.
Scaled scale(uint32_t m, int e, int k) {
  if (k > 0) {
    // Only values of 10^18 and more get here: e - k is positive and the
    // numerator stays below 2^127.
    const unsigned __int128 n = static_cast<unsigned __int128>(m) << (e - k);
    const uint64_t d = kPow5[k].w[0];
    const uint64_t rem = static_cast<uint64_t>(n % d);
    const unsigned __int128 twice = static_cast<unsigned __int128>(rem) * 2;
    Fraction f = rem == 0     ? Fraction::kZero
                 : twice < d  ? Fraction::kBelowHalf
                 : twice == d ? Fraction::kHalf
                              : Fraction::kAboveHalf;
    return {static_cast<uint64_t>(n / d), f};
  }
  const U192 n = multiplySmall(kPow5[-k], m);
  const int shift = e - k;
  if (shift >= 0) return {n.w[0] << shift, Fraction::kZero};
  const int t = -shift;
  const bool half = bitAt(n, t - 1);
  const bool sticky = anyBelow(n, t - 1);
  Fraction f = half ? (sticky ? Fraction::kAboveHalf : Fraction::kHalf)
                    : (sticky ? Fraction::kBelowHalf : Fraction::kZero);
  return {bitsFrom(n, t), f};
}

// floor(x × log10 2) for |x| up to a few hundred.
int floorLog10Pow2(int x) { return (x * 78913) >> 18; }

struct Digits18 {
  uint64_t r;  // 10^17 <= r < 10^18
  int p;       // the value is about r × 10^(p - 18)
};

// The exact value of m × 2^e rounded to 18 significant digits, ties to even.
Digits18 roundTo18(uint32_t m, int e) {
  const int bitLength = 32 - __builtin_clz(m);  // m is not zero
  // 10^q <= 2^(bitLength-1+e) <= v < 10^(q+2), so Q has 18 or 19 digits.
  const int q = floorLog10Pow2(bitLength - 1 + e);
  const int k = q - 17;
  const Scaled s = scale(m, e, k);
  uint64_t r = s.integer;
  int p = q + 1;
  bool up = false;
  if (r < kPow10_18) {
    up = s.fraction == Fraction::kAboveHalf || (s.fraction == Fraction::kHalf && (r & 1) != 0);
  } else {
    const uint64_t last = r % 10;
    r /= 10;
    ++p;
    if (last != 5) {
      up = last > 5;
    } else {
      up = s.fraction != Fraction::kZero || (r & 1) != 0;
    }
  }
  if (up && ++r == kPow10_18) {
    r = kPow10_17;
    ++p;
  }
  return {r, p};
}

char* writeRepeated(char* out, char c, int count) {
  for (int i = 0; i < count; ++i) *out++ = c;
  return out;
}

char* writeCopy(char* out, const char* from, int count) {
  for (int i = 0; i < count; ++i) *out++ = from[i];
  return out;
}

// The body for the significant digits s (n of them, no trailing zero) times 10^e.
char* writeBody(char* out, uint32_t s, int n, int e) {
  char digits[7] = {};
  for (int i = n - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + s % 10);
    s /= 10;
  }
  if (e >= 0 && n + e <= 7) {  // integer form
    out = writeCopy(out, digits, n);
    return writeRepeated(out, '0', e);
  }
  if (e < 0 && -e <= 7) {  // fixed form with f places after the point
    const int f = -e;
    if (n > f) {
      out = writeCopy(out, digits, n - f);
      *out++ = '.';
      return writeCopy(out, digits + (n - f), f);
    }
    *out++ = '.';
    out = writeRepeated(out, '0', f - n);
    return writeCopy(out, digits, n);
  }
  *out++ = digits[0];  // exponent form
  if (n > 1) {
    *out++ = '.';
    out = writeCopy(out, digits + 1, n - 1);
  }
  *out++ = 'E';
  const int x = n + e - 1;
  *out++ = x < 0 ? '-' : '+';
  const int magnitude = x < 0 ? -x : x;
  if (magnitude >= 10) *out++ = static_cast<char>('0' + magnitude / 10);
  *out++ = static_cast<char>('0' + magnitude % 10);
  return out;
}

}  // namespace

std::optional<std::string> formatNumber(float value) {
  const auto bits = __builtin_bit_cast(uint32_t, value);
  const uint32_t biased = (bits >> 23) & 0xFF;
  const uint32_t fraction = bits & 0x7FFFFF;
  if (biased == 0xFF) return std::nullopt;
  if (biased == 0 && fraction == 0) return std::string(" 0 ");

  const uint32_t m = biased == 0 ? fraction : fraction | 0x800000;
  const int e = biased == 0 ? -149 : static_cast<int>(biased) - 150;
  const Digits18 r18 = roundTo18(m, e);

  // Seven digits; the eighth alone decides the rounding.
  constexpr uint64_t kPow10_10 = 10'000'000'000ULL;
  uint32_t d = static_cast<uint32_t>(r18.r / (kPow10_10 * 10));
  int p = r18.p;
  if ((r18.r / kPow10_10) % 10 >= 5 && ++d == 10'000'000) {
    d = 1'000'000;
    ++p;
  }
  int n = 7;
  while (d % 10 == 0) {
    d /= 10;
    --n;
  }

  char text[16];
  char* out = text;
  *out++ = (bits >> 31) != 0 ? '-' : ' ';
  out = writeBody(out, d, n, p - n);
  *out++ = ' ';
  return std::string(text, out);
}

}  // namespace dulk
