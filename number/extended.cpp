#include "number/extended.h"

#include <algorithm>
#include <cstring>

namespace dulk {

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
constexpr uint64_t kQuietBit = uint64_t{1} << 62;

// A binary format as the rounding sees it: a finite value is q x 2^ulp with
// q below 2^precision; normal values have bit precision-1 of q set and the
// biased exponent ulp + ulpBias; below that, ulp stays at minUlp (subnormals).
struct Format {
  int precision;
  int64_t minUlp;
  int maxBiased;  // the biased exponent of the infinities
  int64_t ulpBias;
};

constexpr Format kExtendedFormat{64, -16445, 0x7FFF, 16446};
constexpr Format kDoubleFormat{53, -1074, 0x7FF, 1075};
constexpr Format kSingleFormat{24, -149, 0xFF, 150};

int bitLength(u128 s) {
  const auto high = static_cast<uint64_t>(s >> 64);
  if (high != 0) return 128 - __builtin_clzll(high);
  const auto low = static_cast<uint64_t>(s);
  return low == 0 ? 0 : 64 - __builtin_clzll(low);
}

// (s + a sticky part below the last bit) / 2^d, rounded to an integer, ties to
// even. s is a whole number; sticky says that the true value lies a little above it.
u128 shiftRightRounded(u128 s, int64_t d, bool sticky) {
  if (d <= 0) return s;
  u128 q = 0;
  bool roundBit = false;
  if (d > 128) {
    sticky = sticky || s != 0;
  } else if (d == 128) {
    roundBit = (s >> 127) != 0;
    sticky = sticky || (s << 1) != 0;
  } else {
    q = s >> d;
    roundBit = ((s >> (d - 1)) & 1) != 0;
    sticky = sticky || (s & ((u128{1} << (d - 1)) - 1)) != 0;
  }
  if (roundBit && (sticky || (q & 1) != 0)) ++q;
  return q;
}

struct Packed {
  bool overflow = false;
  int biased = 0;  // biased exponent; 0 for a subnormal or zero
  uint64_t q = 0;  // the significand, with the leading bit of a normal value
};

// s x 2^exponent (plus a sticky part, if set, below the last bit of s), rounded
// to the format. s is not zero.
Packed roundToFormat(u128 s, int64_t exponent, bool sticky, const Format& f) {
  const int length = bitLength(s);
  int64_t ulp = std::max<int64_t>(exponent + length - f.precision, f.minUlp);
  u128 q = ulp >= exponent ? shiftRightRounded(s, ulp - exponent, sticky) : s << (exponent - ulp);
  if (q >> f.precision != 0) {  // rounded up to the next power of two
    q >>= 1;
    ++ulp;
  }
  Packed p;
  p.q = static_cast<uint64_t>(q);
  if (q == 0) return p;
  if (((q >> (f.precision - 1)) & 1) != 0) {
    const int64_t biased = ulp + f.ulpBias;
    if (biased >= f.maxBiased) {
      p.overflow = true;
      p.biased = f.maxBiased;
      p.q = 0;
      return p;
    }
    p.biased = static_cast<int>(biased);
  }
  return p;
}

Flagged<Extended> packExtended(bool negative, u128 s, int64_t exponent, bool sticky) {
  const uint16_t sign = negative ? 0x8000 : 0;
  if (s == 0 && !sticky) return {Extended::fromBits(sign, 0), {}};
  const Packed p = roundToFormat(s, exponent, sticky, kExtendedFormat);
  if (p.overflow) {
    ExtendedFlags flags;
    flags.overflow = true;
    return {Extended::infinity(negative), flags};
  }
  return {Extended::fromBits(static_cast<uint16_t>(sign | p.biased), p.q), {}};
}

// A finite nonzero value as sig x 2^exponent with bit 63 of sig set.
struct Unpacked {
  bool negative;
  int64_t exponent;
  uint64_t sig;
};

Unpacked unpack(Extended v) {
  Unpacked u{v.negative(), 0, v.significand()};
  if (v.biasedExponent() == 0) {
    const int shift = __builtin_clzll(u.sig);
    u.sig <<= shift;
    u.exponent = kExtendedFormat.minUlp - shift;
  } else {
    u.exponent = v.biasedExponent() - kExtendedFormat.ulpBias;
  }
  return u;
}

Extended quieted(Extended v) {
  return Extended::fromBits(v.signExponent(), v.significand() | kQuietBit);
}

ExtendedFlags invalidFlag() {
  ExtendedFlags flags;
  flags.invalid = true;
  return flags;
}

// The result of an operation with at least one NaN operand.
Flagged<Extended> propagateNaN(Extended a, Extended b) {
  ExtendedFlags flags;
  flags.invalid = a.isSignalingNaN() || b.isSignalingNaN();
  Extended chosen = a.isNaN() ? a : b;
  if (a.isNaN() && b.isNaN()) {
    if (a.isSignalingNaN() != b.isSignalingNaN()) {
      chosen = a.isSignalingNaN() ? b : a;
    } else if (b.significand() != a.significand()) {
      chosen = b.significand() > a.significand() ? b : a;
    } else {
      chosen = a.negative() ? b : a;  // equal significands: the positive one, if any
    }
  }
  return {quieted(chosen), flags};
}

Flagged<Extended> defaultNaNResult() { return {Extended::defaultNaN(), invalidFlag()}; }

// A value of the narrower format f, given by its fields, exactly. A NaN keeps
// its sign and leading fraction bits and is quieted; a signaling one raises
// invalid.
Flagged<Extended> widen(bool negative, uint64_t biased, uint64_t fraction, const Format& f) {
  if (biased == static_cast<uint64_t>(f.maxBiased)) {
    if (fraction == 0) return {Extended::infinity(negative), {}};
    ExtendedFlags flags;
    flags.invalid = (fraction & (uint64_t{1} << (f.precision - 2))) == 0;
    const uint64_t sig = kIntegerBit | kQuietBit | (fraction << (64 - f.precision));
    return {Extended::fromBits(negative ? 0xFFFF : 0x7FFF, sig), flags};
  }
  if (biased == 0) return {packExtended(negative, fraction, f.minUlp, false).value, {}};
  const uint64_t sig = fraction | (uint64_t{1} << (f.precision - 1));
  return {packExtended(negative, sig, static_cast<int64_t>(biased) - f.ulpBias, false).value, {}};
}

Extended zero(bool negative) { return Extended::fromBits(negative ? 0x8000 : 0, 0); }

}  // namespace

Extended Extended::fromInt64(int64_t value) {
  const bool negative = value < 0;
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return packExtended(negative, magnitude, 0, false).value;  // exact
}

Flagged<Extended> Extended::fromSingle(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return widen((bits >> 31) != 0, (bits >> 23) & 0xFF, bits & 0x7FFFFF, kSingleFormat);
}

Flagged<Extended> Extended::fromDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return widen((bits >> 63) != 0, (bits >> 52) & 0x7FF, bits & ((uint64_t{1} << 52) - 1),
               kDoubleFormat);
}

Flagged<Extended> Extended::fromScaled(bool negative, uint64_t m, int64_t exponent) {
  return packExtended(negative, m, exponent, false);
}

Flagged<Extended> add(Extended a, Extended b) {
  if (a.isNaN() || b.isNaN()) return propagateNaN(a, b);
  if (a.isInfinity()) {
    if (b.isInfinity() && a.negative() != b.negative()) return defaultNaNResult();
    return {a, {}};
  }
  if (b.isInfinity()) return {b, {}};
  if (a.isZero()) return {b.isZero() ? zero(a.negative() && b.negative()) : b, {}};
  if (b.isZero()) return {a, {}};

  Unpacked hi = unpack(a);
  Unpacked lo = unpack(b);
  if (lo.exponent > hi.exponent) std::swap(hi, lo);
  // 62 bits below each significand: the smaller operand keeps every bit up to
  // a shift of 62, and beyond that its lost bits are jammed into the lowest one,
  // far below the rounding position even after one bit of cancellation.
  constexpr int kGuard = 62;
  const u128 big = u128{hi.sig} << kGuard;
  const u128 small = u128{lo.sig} << kGuard;
  const int64_t d = hi.exponent - lo.exponent;
  u128 aligned;
  if (d >= 128) {
    aligned = 1;
  } else {
    aligned = small >> d;
    if (d > 0 && (small & ((u128{1} << d) - 1)) != 0) aligned |= 1;
  }
  const int64_t exponent = hi.exponent - kGuard;
  if (hi.negative == lo.negative) return packExtended(hi.negative, big + aligned, exponent, false);
  if (big == aligned) return {zero(false), {}};
  if (big > aligned) return packExtended(hi.negative, big - aligned, exponent, false);
  return packExtended(lo.negative, aligned - big, exponent, false);
}

Flagged<Extended> subtract(Extended a, Extended b) {
  if (a.isNaN() || b.isNaN()) return propagateNaN(a, b);
  return add(a, b.negated());
}

Flagged<Extended> multiply(Extended a, Extended b) {
  if (a.isNaN() || b.isNaN()) return propagateNaN(a, b);
  const bool negative = a.negative() != b.negative();
  if (a.isInfinity() || b.isInfinity()) {
    if (a.isZero() || b.isZero()) return defaultNaNResult();
    return {Extended::infinity(negative), {}};
  }
  if (a.isZero() || b.isZero()) return {zero(negative), {}};
  const Unpacked x = unpack(a);
  const Unpacked y = unpack(b);
  return packExtended(negative, u128{x.sig} * y.sig, x.exponent + y.exponent, false);
}

Flagged<Extended> divide(Extended a, Extended b) {
  if (a.isNaN() || b.isNaN()) return propagateNaN(a, b);
  const bool negative = a.negative() != b.negative();
  if (a.isInfinity()) {
    if (b.isInfinity()) return defaultNaNResult();
    return {Extended::infinity(negative), {}};
  }
  if (b.isInfinity()) return {zero(negative), {}};
  if (b.isZero()) {
    if (a.isZero()) return defaultNaNResult();
    ExtendedFlags flags;
    flags.divideByZero = true;
    return {Extended::infinity(negative), flags};
  }
  if (a.isZero()) return {zero(negative), {}};
  const Unpacked x = unpack(a);
  const Unpacked y = unpack(b);
  // (x.sig x 2^64) / y.sig lies between 2^63 and 2^65; one more bit is taken
  // when it is below 2^64, so that a rounding bit is always there.
  const u128 numerator = u128{x.sig} << 64;
  u128 q = numerator / y.sig;
  u128 r = numerator % y.sig;
  int64_t exponent = x.exponent - y.exponent - 64;
  if (q >> 64 == 0) {
    r <<= 1;
    q <<= 1;
    if (r >= y.sig) {
      r -= y.sig;
      q |= 1;
    }
    --exponent;
  }
  return packExtended(negative, q, exponent, r != 0);
}

Ordering compare(Extended a, Extended b) {
  if (a.isNaN() || b.isNaN()) return Ordering::kUnordered;
  if (a.isZero() && b.isZero()) return Ordering::kEqual;
  if (a.negative() != b.negative()) return a.negative() ? Ordering::kLess : Ordering::kGreater;
  // For canonical encodings the magnitude grows with (exponent, significand).
  const u128 ka = (u128{static_cast<uint64_t>(a.biasedExponent())} << 64) | a.significand();
  const u128 kb = (u128{static_cast<uint64_t>(b.biasedExponent())} << 64) | b.significand();
  if (ka == kb) return Ordering::kEqual;
  return (ka < kb) != a.negative() ? Ordering::kLess : Ordering::kGreater;
}

namespace {

// The narrowing of v to a binary format, as sign, biased exponent and the
// fraction bits below the leading one.
struct Narrowed {
  bool negative;
  uint64_t biased;
  uint64_t fraction;
  ExtendedFlags flags;
};

Narrowed narrow(Extended v, const Format& f) {
  const uint64_t fractionMask = (uint64_t{1} << (f.precision - 1)) - 1;
  Narrowed n{v.negative(), 0, 0, {}};
  if (v.isNaN()) {
    n.flags.invalid = v.isSignalingNaN();
    n.biased = static_cast<uint64_t>(f.maxBiased);
    // The leading fraction bits, quiet.
    n.fraction = ((v.significand() >> (64 - f.precision)) & fractionMask) |
                 (uint64_t{1} << (f.precision - 2));
    return n;
  }
  if (v.isInfinity()) {
    n.biased = static_cast<uint64_t>(f.maxBiased);
    return n;
  }
  if (v.isZero()) return n;
  const Unpacked u = unpack(v);
  const Packed p = roundToFormat(u.sig, u.exponent, false, f);
  n.flags.overflow = p.overflow;
  n.biased = static_cast<uint64_t>(p.biased);
  n.fraction = p.q & fractionMask;
  return n;
}

}  // namespace

Flagged<float> toSingle(Extended v) {
  const Narrowed n = narrow(v, kSingleFormat);
  const auto bits =
      static_cast<uint32_t>((uint64_t{n.negative} << 31) | (n.biased << 23) | n.fraction);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return {f, n.flags};
}

Flagged<double> toDouble(Extended v) {
  const Narrowed n = narrow(v, kDoubleFormat);
  const uint64_t bits = (uint64_t{n.negative} << 63) | (n.biased << 52) | n.fraction;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return {d, n.flags};
}

Flagged<int16_t> toInt16(Extended v) {
  constexpr Flagged<int16_t> kInvalid{INT16_MIN, {true, false, false}};
  if (!v.isFinite()) return kInvalid;
  if (v.isZero()) return {0, {}};
  const Unpacked u = unpack(v);
  // |v| = sig x 2^exponent; from 2^16 on it is out of range whatever the rounding.
  if (u.exponent + 63 >= 16) return kInvalid;
  const u128 magnitude = shiftRightRounded(u.sig, -u.exponent, false);
  if (magnitude > (u.negative ? 32768u : 32767u)) return kInvalid;
  const auto m = static_cast<int32_t>(magnitude);
  return {static_cast<int16_t>(u.negative ? -m : m), {}};
}

}  // namespace dulk
