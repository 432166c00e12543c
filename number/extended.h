// The extended format in software: a sign, a 15-bit biased exponent and a 64-bit
// significand with an explicit integer bit, the layout of the x87 registers.
// Every operation rounds to nearest with ties to even, underflows gradually into
// the subnormals and returns the faults it raised: invalid operation, division by
// zero, overflow. Underflow and inexact results are not reported.
//
// Only canonical encodings are made and expected: the integer bit is set exactly
// when the biased exponent is not 0. A NaN is quiet when bit 62 is set; an
// operation given a signaling NaN raises invalid and returns it quieted. With two
// NaN operands the result is the one with the larger significand (the quiet one
// when only one is quiet); an invalid operation on other operands gives the
// default NaN, negative with the significand 0xC000000000000000.
#pragma once

#include <cstdint>

namespace dulk {

struct ExtendedFlags {
  bool invalid = false;
  bool divideByZero = false;
  bool overflow = false;

  bool any() const { return invalid || divideByZero || overflow; }
  friend bool operator==(ExtendedFlags, ExtendedFlags) = default;
};

template <typename T>
struct Flagged {
  T value;
  ExtendedFlags flags;
};

enum class Ordering { kLess, kEqual, kGreater, kUnordered };

class Extended {
 public:
  // Positive zero.
  constexpr Extended() = default;
  // Exact conversions, implicit so that the program's constants and variables
  // can be operands as they are; a NaN is made quiet (fromSingle and fromDouble
  // report a signaling one).
  Extended(int32_t value) : Extended(fromInt64(value)) {}
  Extended(float value) : Extended(fromSingle(value).value) {}
  Extended(double value) : Extended(fromDouble(value).value) {}

  static constexpr Extended fromBits(uint16_t signExponent, uint64_t significand) {
    Extended e;
    e.signExponent_ = signExponent;
    e.significand_ = significand;
    return e;
  }
  static Extended fromInt64(int64_t value);
  static Flagged<Extended> fromSingle(float value);
  static Flagged<Extended> fromDouble(double value);
  // (-1)^negative x m x 2^exponent, rounded; overflow gives an infinity.
  static Flagged<Extended> fromScaled(bool negative, uint64_t m, int64_t exponent);

  static constexpr Extended infinity(bool negative = false) {
    return fromBits(negative ? 0xFFFF : 0x7FFF, uint64_t{1} << 63);
  }
  static constexpr Extended defaultNaN() { return fromBits(0xFFFF, uint64_t{3} << 62); }

  constexpr uint16_t signExponent() const { return signExponent_; }
  constexpr uint64_t significand() const { return significand_; }

  constexpr bool negative() const { return (signExponent_ & 0x8000) != 0; }
  constexpr int biasedExponent() const { return signExponent_ & 0x7FFF; }
  constexpr bool isNaN() const { return biasedExponent() == 0x7FFF && (significand_ << 1) != 0; }
  constexpr bool isInfinity() const {
    return biasedExponent() == 0x7FFF && (significand_ << 1) == 0;
  }
  constexpr bool isFinite() const { return biasedExponent() != 0x7FFF; }
  constexpr bool isZero() const { return biasedExponent() == 0 && significand_ == 0; }
  constexpr bool isSignalingNaN() const {
    return isNaN() && (significand_ & (uint64_t{1} << 62)) == 0;
  }
  // The same value with the other sign; exact, never a fault.
  constexpr Extended negated() const { return fromBits(signExponent_ ^ 0x8000, significand_); }

  friend bool operator==(Extended, Extended) = default;  // the same bits

 private:
  uint16_t signExponent_ = 0;
  uint64_t significand_ = 0;
};

Flagged<Extended> add(Extended a, Extended b);
Flagged<Extended> subtract(Extended a, Extended b);
Flagged<Extended> multiply(Extended a, Extended b);
Flagged<Extended> divide(Extended a, Extended b);

// Never a fault by itself: a NaN operand gives kUnordered.
Ordering compare(Extended a, Extended b);

// Rounded to the narrower format; a value beyond its largest finite number is an
// overflow and gives an infinity. An infinity stays one and a NaN stays a NaN
// (quieted) without a fault, apart from a signaling NaN.
Flagged<float> toSingle(Extended v);
Flagged<double> toDouble(Extended v);
// Rounded to the nearest integer, ties to even; a NaN, an infinity or a rounded
// value outside -32768..32767 is invalid and gives -32768.
Flagged<int16_t> toInt16(Extended v);

}  // namespace dulk
