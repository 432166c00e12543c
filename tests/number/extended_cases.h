// Cases for the software extended format: the operations, operands drawn where
// rounding and faults are hard (ties and near-ties, both ends of the exponent
// range, subnormals, signed zeros, infinities, NaNs), one line of text per case,
// and the outcome of the software type. On x86-64 the same case also runs on the
// x87 unit, the reference the software type is held to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "number/extended.h"

#if defined(__x86_64__)
#include <cfenv>
#include <cmath>
#endif

namespace dulk::test {

enum class Op {
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kCompare,
  kToSingle,
  kToDouble,
  kToInt16,
  kFromSingle,
  kFromDouble,
};
constexpr int kOpCount = 10;
constexpr const char* kOpNames[kOpCount] = {"add", "sub", "mul", "div", "cmp",
                                            "f32", "f64", "i16", "w32", "w64"};

// Operands and outcomes as (high, low) words: an extended value is its
// sign-and-exponent and its significand; a binary32 or binary64 operand or
// result, an int16 and an ordering sit in the low word.
struct Word {
  uint16_t high = 0;
  uint64_t low = 0;
  friend bool operator==(Word, Word) = default;
};

inline Word word(Extended v) { return {v.signExponent(), v.significand()}; }
inline Extended extended(Word w) { return Extended::fromBits(w.high, w.low); }

template <typename T>
T fromLow(Word w) {
  T value;
  std::memcpy(&value, &w.low, sizeof value);
  return value;
}

template <typename T>
Word toLow(T value) {
  Word w;
  std::memcpy(&w.low, &value, sizeof value);
  return w;
}

struct Case {
  Op op = Op::kAdd;
  Word a;
  Word b;
};

struct Outcome {
  Word value;
  ExtendedFlags flags;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline int orderingCode(Ordering o) { return static_cast<int>(o); }

inline Outcome software(const Case& c) {
  const Extended a = extended(c.a);
  const Extended b = extended(c.b);
  auto of = [](Flagged<Extended> r) { return Outcome{word(r.value), r.flags}; };
  switch (c.op) {
    case Op::kAdd:
      return of(add(a, b));
    case Op::kSubtract:
      return of(subtract(a, b));
    case Op::kMultiply:
      return of(multiply(a, b));
    case Op::kDivide:
      return of(divide(a, b));
    case Op::kCompare:
      return {Word{0, static_cast<uint64_t>(orderingCode(compare(a, b)))}, {}};
    case Op::kToSingle: {
      const Flagged<float> r = toSingle(a);
      return {toLow(r.value), r.flags};
    }
    case Op::kToDouble: {
      const Flagged<double> r = toDouble(a);
      return {toLow(r.value), r.flags};
    }
    case Op::kToInt16: {
      const Flagged<int16_t> r = toInt16(a);
      return {Word{0, static_cast<uint16_t>(r.value)}, r.flags};
    }
    case Op::kFromSingle:
      return of(Extended::fromSingle(fromLow<float>(c.a)));
    case Op::kFromDouble:
      return of(Extended::fromDouble(fromLow<double>(c.a)));
  }
  return {};
}

// ---- Text of a case ------------------------------------------------------------

// "op aaaa:aaaaaaaaaaaaaaaa bbbb:bbbbbbbbbbbbbbbb rrrr:rrrrrrrrrrrrrrrr izo", a
// flag shown by its letter or "-".
inline std::string formatCase(const Case& c, const Outcome& o) {
  char line[128];
  std::snprintf(line, sizeof line, "%s %04x:%016llx %04x:%016llx %04x:%016llx %c%c%c",
                kOpNames[static_cast<int>(c.op)], c.a.high,
                static_cast<unsigned long long>(c.a.low), c.b.high,
                static_cast<unsigned long long>(c.b.low), o.value.high,
                static_cast<unsigned long long>(o.value.low), o.flags.invalid ? 'i' : '-',
                o.flags.divideByZero ? 'z' : '-', o.flags.overflow ? 'o' : '-');
  return line;
}

inline std::optional<std::pair<Case, Outcome>> parseCase(const std::string& line) {
  char name[8];
  unsigned ah, bh, rh;
  unsigned long long al, bl, rl;
  char flags[4];
  if (std::sscanf(line.c_str(), "%7s %x:%llx %x:%llx %x:%llx %3s", name, &ah, &al, &bh, &bl, &rh,
                  &rl, flags) != 8) {
    return std::nullopt;
  }
  Case c;
  int op = 0;
  while (op < kOpCount && std::strcmp(kOpNames[op], name) != 0) ++op;
  if (op == kOpCount || std::strlen(flags) != 3) return std::nullopt;
  c.op = static_cast<Op>(op);
  c.a = {static_cast<uint16_t>(ah), al};
  c.b = {static_cast<uint16_t>(bh), bl};
  Outcome o;
  o.value = {static_cast<uint16_t>(rh), rl};
  o.flags.invalid = flags[0] == 'i';
  o.flags.divideByZero = flags[1] == 'z';
  o.flags.overflow = flags[2] == 'o';
  return std::make_pair(c, o);
}

// ---- Operands ------------------------------------------------------------------

// Deterministic on every platform: splitmix64.
class CaseSource {
 public:
  explicit CaseSource(uint64_t seed) : state_(seed) {}

  uint64_t bits() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  uint64_t below(uint64_t n) { return bits() % n; }
  bool coin() { return (bits() & 1) != 0; }

  Case next(Op op) {
    Case c;
    c.op = op;
    switch (op) {
      case Op::kAdd:
      case Op::kSubtract:
        pairForSum(c);
        break;
      case Op::kMultiply:
      case Op::kDivide:
        pairForProduct(c);
        break;
      case Op::kCompare:
        c.a = word(anyValue());
        c.b = coin() ? c.a : word(below(3) == 0 ? anyValue() : near(extended(c.a)));
        if (below(8) == 0) c.b = word(extended(c.a).negated());
        break;
      case Op::kToSingle:
        c.a = word(forNarrowing(24, -149, 127));
        break;
      case Op::kToDouble:
        c.a = word(forNarrowing(53, -1074, 1023));
        break;
      case Op::kToInt16:
        c.a = word(forInteger());
        break;
      case Op::kFromSingle:
        c.a = toLow(static_cast<uint32_t>(below(4) == 0 ? specialSingle() : bits()));
        break;
      case Op::kFromDouble:
        c.a = toLow(below(4) == 0 ? specialDouble() : bits());
        break;
    }
    return c;
  }

  // A sum or difference that is a near-tie: the smaller operand's half-unit bit
  // on the rounding point of the larger, a few units of its lowest bit to either
  // side, and those lowest bits shifted beyond the guard bits the sum keeps, so
  // that only the bits it jams into one decide the rounding.
  Case nearTieSum(Op op) {
    Case c;
    c.op = op;
    const Extended a = make({coin(), static_cast<int>(70 + below(0x7FFE - 70)), bits()});
    const int distance = static_cast<int>(62 + below(3));
    const uint64_t half = uint64_t{1} << (distance - 1);
    const uint64_t mask = distance == 64 ? ~uint64_t{0} : (uint64_t{1} << distance) - 1;
    const uint64_t low = half + below(5) - 1;
    c.a = word(a);
    c.b = word(make({coin(), a.biasedExponent() - distance, (bits() & ~mask) | low}));
    if (coin()) std::swap(c.a, c.b);
    return c;
  }

 private:
  // The encoding `step` units of the last place away from v (finite, nonzero,
  // and not at the ends of the range).
  static Extended stepped(Extended v, int step) {
    int biased = v.biasedExponent();
    uint64_t sig = v.significand();
    for (; step > 0; --step) {
      if (++sig == 0) {
        sig = uint64_t{1} << 63;
        ++biased;
      }
    }
    for (; step < 0; ++step) {
      if (sig == uint64_t{1} << 63 && biased > 1) {
        sig = ~uint64_t{0};
        --biased;
      } else {
        --sig;
      }
    }
    return make({v.negative(), biased, sig});
  }

  // The parts of a value, drawn left to right (a braced list fixes the order
  // in which its elements are evaluated; a function's arguments have none).
  struct Parts {
    bool negative;
    int biased;
    uint64_t sig;
  };

  static Extended make(Parts p) {
    const bool negative = p.negative;
    const int biased = p.biased;
    uint64_t sig = p.sig;
    // Canonical: the integer bit is set exactly for a nonzero biased exponent.
    sig = biased == 0 ? sig & ~(uint64_t{1} << 63) : sig | (uint64_t{1} << 63);
    return Extended::fromBits(static_cast<uint16_t>((negative ? 0x8000 : 0) | biased), sig);
  }

  // A significand whose low bits are a rounding pattern: just below half,
  // half, just above half of a unit in bit `below`.
  uint64_t patterned(int below) {
    uint64_t sig = bits();
    if (below <= 0 || below > 63) return sig;
    const uint64_t mask = (uint64_t{1} << below) - 1;
    const uint64_t half = uint64_t{1} << (below - 1);
    uint64_t low;
    switch (this->below(6)) {
      case 0:
        low = half;  // a tie
        break;
      case 1:
        low = half + 1;
        break;
      case 2:
        low = half - 1;
        break;
      case 3:
        low = 0;  // exact
        break;
      case 4:
        low = mask;  // just below the next unit
        break;
      default:
        low = bits() & mask;
        break;
    }
    return (sig & ~mask) | low;
  }

  Extended special() {
    const bool negative = coin();
    switch (below(14)) {
      case 0:
        return make({negative, 0, 0});  // zero
      case 1:
        return make({negative, 0x7FFF, 0});  // infinity
      case 2:
        return make(
            {negative, 0x7FFF, (uint64_t{3} << 62) | (coin() ? 0 : bits() >> 2)});  // quiet NaN
      case 3:
        return make({negative, 0x7FFF, (bits() >> 2) | 1});  // signaling NaN
      case 4:
        return make({negative, 0, 1});  // the smallest subnormal
      case 5:
        return make({negative, 0, ~uint64_t{0} >> 1});  // the largest subnormal
      case 6:
        return make({negative, 1, 0});  // the smallest normal
      case 7:
        return make({negative, 0x7FFE, ~uint64_t{0}});  // the largest finite
      case 8:
        return make({negative, 16383, 0});  // 1
      case 9:
        return make({negative, 0, bits() >> (1 + below(63))});  // a subnormal
      case 10:
        return make({negative, static_cast<int>(1 + below(80)), bits()});  // near the bottom
      case 11:
        return make({negative, static_cast<int>(0x7FFE - below(80)), bits()});  // near the top
      case 12:
        return Extended(static_cast<int32_t>(static_cast<int16_t>(bits())));
      default:
        return make({negative, static_cast<int>(1 + below(0x7FFE)), 0});  // a power of two
    }
  }

  Extended anyValue() {
    switch (below(6)) {
      case 0:
        return special();
      case 1:
        return Extended(fromLow<float>(toLow(static_cast<uint32_t>(bits()))));
      case 2:
        return Extended(fromLow<double>(toLow(bits())));
      case 3:  // a mid-range magnitude
        return make({coin(), static_cast<int>(16383 - 64 + below(128)), bits()});
      default:  // any canonical encoding
        return make({coin(), static_cast<int>(below(0x8000)), bits()});
    }
  }

  // A value a few units away from v, or with an exponent near v's.
  Extended near(Extended v) {
    int biased = v.biasedExponent();
    uint64_t sig = v.significand();
    if (coin()) {
      sig += below(5) - 2;
    } else {
      biased += static_cast<int>(below(5)) - 2;
      sig = bits();
    }
    if (biased < 0 || biased > 0x7FFF) biased = v.biasedExponent();
    return make({v.negative() != (below(4) == 0), biased, sig});
  }

  void pairForSum(Case& c) {
    switch (below(5)) {
      case 0: {  // the smaller operand's bits fall below the rounding point
        const Extended a = make({coin(), static_cast<int>(70 + below(0x7FFE - 70)), bits()});
        const int distance = static_cast<int>(1 + below(70));
        c.a = word(a);
        c.b = word(make({coin(), a.biasedExponent() - distance, patterned(distance)}));
        break;
      }
      case 1: {  // cancellation: close magnitudes
        const Extended a = anyValue();
        c.a = word(a);
        c.b = word(near(a).negated());
        break;
      }
      case 2: {  // subnormal sums
        c.a = word(make({coin(), static_cast<int>(below(3)), bits()}));
        c.b = word(make({coin(), static_cast<int>(below(3)), bits()}));
        break;
      }
      default:
        c.a = word(anyValue());
        c.b = word(coin() ? anyValue() : near(extended(c.a)));
        break;
    }
    if (coin()) std::swap(c.a, c.b);
  }

  void pairForProduct(Case& c) {
    const bool dividing = c.op == Op::kDivide;
    switch (below(5)) {
      case 0: {  // scaling by a power of two into the subnormals, with a
                 // rounding pattern in the bits that fall off the bottom
        const int s = static_cast<int>(1 + below(66));
        const int biasedA = static_cast<int>(1 + below(16383 - s));
        // The result is sig x 2^(-16445 - s): b = 2^t with t = 1 - s - biasedA.
        const int t = 1 - s - biasedA;
        c.a = word(make({coin(), biasedA, patterned(s)}));
        c.b = word(make({coin(), dividing ? 16383 - t : 16383 + t, 0}));
        break;
      }
      case 1: {  // exact ties: two short odd significands whose product has 65 bits
        const uint64_t x = ((bits() >> 31) | (uint64_t{1} << 32) | 1) << 31;
        const uint64_t y = ((bits() >> 32) | (uint64_t{1} << 31) | 1) << 32;
        const int ea = static_cast<int>(1 + below(0x7FFE));
        const int eb = static_cast<int>(16383 - (ea - 16383) + static_cast<int>(below(200)) - 100);
        c.a = word(make({coin(), ea, x}));
        c.b = word(make({coin(), eb < 1 ? 1 : eb > 0x7FFE ? 0x7FFE : eb, y}));
        if (dividing) {  // the product divided by one factor
          const Flagged<Extended> p = multiply(extended(c.a), extended(c.b));
          c.a = word(p.value);
        }
        break;
      }
      case 2: {  // results near the top and the bottom of the range
        const int ea = static_cast<int>(1 + below(0x7FFE));
        const int offset = static_cast<int>(below(200)) - 100;
        const int target = coin() ? 0x7FFE + offset : offset - 30;  // the result's biased exponent
        const int eb = dividing ? ea + 16383 - target : target - ea + 16383;
        c.a = word(make({coin(), ea, bits()}));
        c.b = word(make({coin(), eb < 1 ? 1 : eb > 0x7FFE ? 0x7FFE : eb, bits()}));
        break;
      }
      default:
        c.a = word(anyValue());
        c.b = word(anyValue());
        break;
    }
  }

  // Values around the ties, the largest finite number and the subnormals of a
  // narrower format with p significand bits, subnormal ulp 2^minUlp and largest
  // exponent maxExponent.
  Extended forNarrowing(int p, int minUlp, int maxExponent) {
    const bool negative = coin();
    switch (below(6)) {
      case 0: {  // normal range of the narrow format
        const int exponent =
            static_cast<int>(below(static_cast<uint64_t>(2 * maxExponent))) - maxExponent + 1;
        return make({negative, exponent + 16383, patterned(64 - p)});
      }
      case 1: {  // around the largest finite value and the overflow threshold
        const int exponent = maxExponent + static_cast<int>(below(2));
        const uint64_t top = ~uint64_t{0} << (64 - p);
        uint64_t sig = patterned(64 - p);
        if (coin()) sig |= top;
        return make({negative, exponent + 16383, sig});
      }
      case 2: {  // subnormal range: s bits fall below the subnormal ulp
        const int s = static_cast<int>(1 + below(64 + 2));
        // The value sig x 2^(minUlp - s) with bit 63 of sig set.
        const int exponent = minUlp - s + 63;
        return make({negative, exponent + 16383, patterned(s)});
      }
      case 3: {  // just around the smallest normal of the narrow format
        const int exponent = minUlp + p - 2 + static_cast<int>(below(3));
        return make({negative, exponent + 16383, patterned(64 - p + static_cast<int>(below(3)))});
      }
      default:
        return anyValue();
    }
  }

  // Around the halves, the ends of the 16-bit range and beyond.
  Extended forInteger() {
    switch (below(4)) {
      case 0: {  // k + 1/2 and its neighbours
        const int k = static_cast<int>(below(70000)) - 35000;
        const Extended half = add(Extended(k), Extended(0.5)).value;
        return stepped(half, static_cast<int>(below(3)) - 1);
      }
      case 1: {  // the ends: -32768.5, 32767.5, 32768 and around them
        const double ends[] = {-32768.5, 32767.5, -32769.0, 32768.0, -32768.0, 32767.0, 65536.0};
        const Extended end(ends[below(7)]);
        return stepped(end, static_cast<int>(below(3)) - 1);
      }
      case 2:  // small magnitudes: below 1, tiny, subnormal
        return make(
            {coin(), static_cast<int>(below(16384)), patterned(static_cast<int>(below(64)))});
      default:
        return anyValue();
    }
  }

  uint64_t specialSingle() {
    const uint32_t sign = coin() ? 0x80000000u : 0;
    const uint32_t choices[] = {0, 0x7F800000, 0x7FC00000, 0x7F800001, 0x7FBFFFFF,
                                1, 0x7FFFFF,   0x800000,   0x7F7FFFFF};
    return sign | choices[below(9)];
  }

  uint64_t specialDouble() {
    const uint64_t sign = coin() ? uint64_t{1} << 63 : 0;
    const uint64_t choices[] = {
        0, 0x7FF0000000000000, 0x7FF8000000000000, 0x7FF0000000000001, 0x7FF7FFFFFFFFFFFF,
        1, 0x000FFFFFFFFFFFFF, 0x0010000000000000, 0x7FEFFFFFFFFFFFFF};
    return sign | choices[below(9)];
  }

  uint64_t state_;
};

// ---- The x87 unit --------------------------------------------------------------

#if defined(__x86_64__)

inline long double toLongDouble(Extended v) {
  unsigned char bytes[sizeof(long double)] = {};
  const uint64_t sig = v.significand();
  const uint16_t se = v.signExponent();
  std::memcpy(bytes, &sig, 8);
  std::memcpy(bytes + 8, &se, 2);
  long double x;
  std::memcpy(&x, bytes, sizeof x);
  return x;
}

inline Extended fromLongDouble(long double x) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &x, sizeof x);
  uint64_t sig;
  uint16_t se;
  std::memcpy(&sig, bytes, 8);
  std::memcpy(&se, bytes + 8, 2);
  return Extended::fromBits(se, sig);
}

inline ExtendedFlags hardwareFlags() {
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  ExtendedFlags f;
  f.invalid = (raised & FE_INVALID) != 0;
  f.divideByZero = (raised & FE_DIVBYZERO) != 0;
  f.overflow = (raised & FE_OVERFLOW) != 0;
  return f;
}

// The operands pass through volatile objects after the flags are cleared, and
// the result is stored to one before they are read, so that the operation runs
// at that place, on the x87 unit, at its 64-bit precision.
inline Outcome hardware(const Case& c) {
  volatile long double x = toLongDouble(extended(c.a));
  volatile long double y = toLongDouble(extended(c.b));
  std::feclearexcept(FE_ALL_EXCEPT);
  Outcome o;
  auto extendedResult = [&](long double r) {
    volatile long double stored = r;
    o.flags = hardwareFlags();
    o.value = word(fromLongDouble(stored));
  };
  switch (c.op) {
    case Op::kAdd:
      extendedResult(x + y);
      break;
    case Op::kSubtract:
      extendedResult(x - y);
      break;
    case Op::kMultiply:
      extendedResult(x * y);
      break;
    case Op::kDivide:
      extendedResult(x / y);
      break;
    case Op::kCompare: {
      const long double u = x;
      const long double w = y;
      const Ordering r = std::isunordered(u, w) ? Ordering::kUnordered
                         : u < w                ? Ordering::kLess
                         : u == w               ? Ordering::kEqual
                                                : Ordering::kGreater;
      o.value = Word{0, static_cast<uint64_t>(orderingCode(r))};
      break;
    }
    case Op::kToSingle: {
      volatile float r = static_cast<float>(x);
      o.flags = hardwareFlags();
      o.value = toLow(static_cast<float>(r));
      break;
    }
    case Op::kToDouble: {
      volatile double r = static_cast<double>(x);
      o.flags = hardwareFlags();
      o.value = toLow(static_cast<double>(r));
      break;
    }
    case Op::kToInt16: {
      const long double v = x;
      volatile long double r = nearbyintl(v);
      const long double rounded = r;
      const bool inRange = rounded >= -32768.0L && rounded <= 32767.0L;
      o.value = Word{0, static_cast<uint16_t>(inRange ? static_cast<int16_t>(rounded) : INT16_MIN)};
      o.flags.invalid = !inRange;
      break;
    }
    case Op::kFromSingle: {
      volatile float f = fromLow<float>(c.a);
      std::feclearexcept(FE_ALL_EXCEPT);
      extendedResult(static_cast<long double>(f));
      break;
    }
    case Op::kFromDouble: {
      volatile double d = fromLow<double>(c.a);
      std::feclearexcept(FE_ALL_EXCEPT);
      extendedResult(static_cast<long double>(d));
      break;
    }
  }
  std::feclearexcept(FE_ALL_EXCEPT);
  return o;
}

#endif

}  // namespace dulk::test
