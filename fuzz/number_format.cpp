// The stores and the number format: an extended value (any canonical encoding)
// stored into binary32, binary64 and the 16-bit integer against an integer
// reference of rounding to nearest, ties to even, with the error each store must
// leave pending; then the stored binary32 value's text against the GMP reference
// of the number format.
#include "number/number_format.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "runtime/arithmetic.h"
#include "runtime/pending_error.h"
#include "tests/number/format_reference.h"

namespace {

using dulk::Extended;

[[noreturn]] void fail(const char* what, Extended v) {
  std::fprintf(stderr, "stores: %s for %04x:%016llx\n", what, v.signExponent(),
               static_cast<unsigned long long>(v.significand()));
  std::abort();
}

// A finite extended value as significand x 2^exponent.
struct Exact {
  bool negative;
  uint64_t significand;
  int exponent;
};

// Rounds significand x 2^exponent (nonzero) to a binary format with `digits`
// significand bits whose smallest ulp is 2^minUlp, to nearest, ties to even.
// Gives the result as r x 2^q; overflow when it reaches 2^maxExponent.
struct Rounded {
  uint64_t r;
  int q;
  bool overflow;
};

Rounded roundTo(uint64_t significand, int exponent, int digits, int minUlp, int maxExponent) {
  const int length = 64 - std::countl_zero(significand);
  int q = exponent + length - digits;
  if (q < minUlp) q = minUlp;
  uint64_t r;
  if (q <= exponent) {
    r = significand << (exponent - q);  // exact: fewer than `digits` bits
  } else {
    const int shift = q - exponent;
    if (shift >= 64) {
      // Below half the smallest ulp unless exactly at it (shift 64 and the top bit).
      r = shift == 64 && (significand >> 63) != 0 && (significand << 1) != 0 ? 1 : 0;
    } else {
      r = significand >> shift;
      const uint64_t rest = significand & ((uint64_t{1} << shift) - 1);
      const uint64_t half = uint64_t{1} << (shift - 1);
      if (rest > half || (rest == half && (r & 1) != 0)) ++r;
    }
  }
  const int top = r == 0 ? 0 : q + (64 - std::countl_zero(r));  // r x 2^q < 2^top
  return {r, q, top > maxExponent};
}

void checkStores(Extended v, const Exact& x) {
  {  // binary32
    dulk::PendingError pending;
    dulk::Arithmetic arithmetic(pending);
    const float got = arithmetic.storeSingle(v);
    if (x.significand == 0) {
      if (got != 0 || std::signbit(got) != x.negative || pending.pending()) fail("single zero", v);
    } else {
      const Rounded e = roundTo(x.significand, x.exponent, 24, -149, 128);
      if (e.overflow) {
        if (pending.number() != 6) fail("single overflow not pending as 6", v);
      } else {
        const float expected = std::ldexp(static_cast<float>(e.r), e.q) * (x.negative ? -1 : 1);
        if (std::bit_cast<uint32_t>(got) != std::bit_cast<uint32_t>(expected)) {
          fail("single rounded wrongly", v);
        }
        if (pending.pending()) fail("single store left an error pending", v);
      }
    }
  }
  {  // binary64
    dulk::PendingError pending;
    dulk::Arithmetic arithmetic(pending);
    const double got = arithmetic.storeDouble(v);
    if (x.significand == 0) {
      if (got != 0 || std::signbit(got) != x.negative || pending.pending()) fail("double zero", v);
    } else {
      const Rounded e = roundTo(x.significand, x.exponent, 53, -1074, 1024);
      if (e.overflow) {
        if (pending.number() != 6) fail("double overflow not pending as 6", v);
      } else {
        const double expected = std::ldexp(static_cast<double>(e.r), e.q) * (x.negative ? -1 : 1);
        if (std::bit_cast<uint64_t>(got) != std::bit_cast<uint64_t>(expected)) {
          fail("double rounded wrongly", v);
        }
        if (pending.pending()) fail("double store left an error pending", v);
      }
    }
  }
  {  // 16-bit integer: ulp 1, at most 2^15 in magnitude.
    dulk::PendingError pending;
    dulk::Arithmetic arithmetic(pending);
    const int16_t got = arithmetic.storeInt16(v);
    const Rounded e =
        x.significand == 0 ? Rounded{0, 0, false} : roundTo(x.significand, x.exponent, 64, 0, 64);
    const bool fits =
        !e.overflow && e.q == 0 && (x.negative ? e.r <= 32768 : e.r <= 32767);  // q is 0 below 2^64
    if (!fits) {
      if (got != INT16_MIN || pending.number() != 6) fail("integer range not error 6", v);
    } else {
      const int64_t expected = x.negative ? -static_cast<int64_t>(e.r) : static_cast<int64_t>(e.r);
      if (got != expected || pending.pending()) fail("integer rounded wrongly", v);
    }
  }
}

void checkFormat(float value) {
  static const dulk::test::PowersOfFive pow5;
  static dulk::test::Reference reference(pow5);
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const std::optional<std::string> got = dulk::formatNumber(value);
  const std::optional<std::string> expected = reference.format(bits);
  if (got != expected) {
    std::fprintf(stderr, "number format: %08x gives \"%s\", expected \"%s\"\n", bits,
                 got ? got->c_str() : "(none)", expected ? expected->c_str() : "(none)");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  uint64_t significand;
  uint16_t signExponent;
  std::memcpy(&significand, data, 8);
  std::memcpy(&signExponent, data + 8, 2);
  const int biased = signExponent & 0x7FFF;
  const bool negative = (signExponent & 0x8000) != 0;
  // Canonical encodings only: the explicit integer bit is set exactly when the
  // exponent field is not 0.
  if (biased == 0) {
    significand &= ~(uint64_t{1} << 63);
  } else {
    significand |= uint64_t{1} << 63;
  }
  const Extended v = Extended::fromBits(signExponent, significand);

  if (!v.isFinite()) {
    // An infinity is an overflow in every store, a NaN an invalid operation.
    const int expected = v.isNaN() ? 5 : 6;
    dulk::PendingError pending;
    dulk::Arithmetic arithmetic(pending);
    (void)arithmetic.storeSingle(v);
    if (pending.number() != expected) fail("a non-finite single store", v);
    pending.clear();
    (void)arithmetic.storeDouble(v);
    if (pending.number() != expected) fail("a non-finite double store", v);
    pending.clear();
    if (arithmetic.storeInt16(v) != INT16_MIN || pending.number() != 6) {
      fail("a non-finite integer store", v);
    }
  } else {
    // value = significand x 2^(biased - 16383 - 63); the field 0 has the exponent of 1.
    const Exact x{negative, significand, (biased == 0 ? 1 : biased) - 16383 - 63};
    checkStores(v, x);
  }
  // The binary32 texts: the stored value, and the input's low four bytes as bits.
  dulk::PendingError pending;
  dulk::Arithmetic arithmetic(pending);
  checkFormat(arithmetic.storeSingle(v));
  uint32_t raw;
  std::memcpy(&raw, data, 4);
  checkFormat(std::bit_cast<float>(raw));
  return 0;
}
