// Reading one number from a typed line.
//
// Scanning (text -> sign, significant digits, decimal exponent, end position) is
// kept apart from the conversion (-> extended value). The conversion needs exact
// integer arithmetic twice: for 10^n correctly rounded, and for the few values
// whose power of ten lies beyond the extended range; a small unsigned big
// integer does both.
#include "number/number_parser.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace dulk {

namespace {

// ---- Exact arithmetic ------------------------------------------------------

// An unsigned integer of any size: 32-bit limbs, least significant first, no
// leading zero limbs (zero is the empty vector).
class BigUint {
 public:
  explicit BigUint(uint64_t value) {
    for (; value != 0; value >>= 32) limbs_.push_back(static_cast<uint32_t>(value));
  }

  void multiplySmall(uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs_) {
      uint64_t product = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<uint32_t>(carry));
  }

  void shiftLeft(int64_t bits) {
    if (limbs_.empty() || bits <= 0) return;
    const size_t limbShift = static_cast<size_t>(bits / 32);
    const int bitShift = static_cast<int>(bits % 32);
    limbs_.insert(limbs_.begin(), limbShift, 0);
    if (bitShift == 0) return;
    uint32_t carry = 0;
    for (size_t i = limbShift; i < limbs_.size(); ++i) {
      const uint32_t limb = limbs_[i];
      limbs_[i] = (limb << bitShift) | carry;
      carry = limb >> (32 - bitShift);
    }
    if (carry != 0) limbs_.push_back(carry);
  }

  void shiftRightOne() {
    for (size_t i = 0; i < limbs_.size(); ++i) {
      const uint32_t high = i + 1 < limbs_.size() ? limbs_[i + 1] : 0;
      limbs_[i] = (limbs_[i] >> 1) | (high << 31);
    }
    trim();
  }

  // Requires *this >= other.
  void subtract(const BigUint& other) {
    int64_t borrow = 0;
    for (size_t i = 0; i < limbs_.size(); ++i) {
      int64_t diff = int64_t{limbs_[i]} - borrow - (i < other.limbs_.size() ? other.limbs_[i] : 0);
      borrow = diff < 0 ? 1 : 0;
      limbs_[i] = static_cast<uint32_t>(diff + (borrow << 32));
    }
    trim();
  }

  int64_t bitLength() const {
    if (limbs_.empty()) return 0;
    return int64_t{32} * static_cast<int64_t>(limbs_.size() - 1) +
           (32 - __builtin_clz(limbs_.back()));
  }

  bool isZero() const { return limbs_.empty(); }

  friend int compare(const BigUint& a, const BigUint& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }

  std::vector<uint32_t> limbs_;
};

BigUint powerOfFive(int n) {
  constexpr int kStep = 13;  // 5^13 is the largest power of five below 2^32
  constexpr uint32_t kFiveToStep = 1220703125;
  BigUint result(1);
  for (; n >= kStep; n -= kStep) result.multiplySmall(kFiveToStep);
  for (; n > 0; --n) result.multiplySmall(5);
  return result;
}

// The smallest binary exponent of the extended format: its subnormals are
// multiples of 2^-16445, its normal numbers start at 2^63 x 2^-16445.
constexpr int64_t kMinUlpExponent = -16445;

// numerator / denominator x 2^binaryExponent, rounded to nearest (ties to even)
// to the extended format; subnormal or zero when it is that small. The caller
// keeps the value within the extended range. numerator must not be zero.
Extended roundToExtended(BigUint numerator, BigUint denominator, int64_t binaryExponent) {
  // The quotient's bit length is lengthDiff or lengthDiff + 1; aim for 64 or 65
  // bits, never below the subnormal ulp.
  const int64_t lengthDiff = numerator.bitLength() - denominator.bitLength();
  const int64_t ulpExponent = std::max(binaryExponent + lengthDiff - 64, kMinUlpExponent);
  const int64_t shift = ulpExponent - binaryExponent;  // quotient = value / 2^ulpExponent
  if (shift > 0) {
    denominator.shiftLeft(shift);
  } else {
    numerator.shiftLeft(-shift);
  }
  // Restoring division: the quotient has at most 65 bits.
  constexpr int kQuotientBits = 66;
  denominator.shiftLeft(kQuotientBits - 1);
  unsigned __int128 quotient = 0;
  for (int bit = kQuotientBits - 1; bit >= 0; --bit) {
    quotient <<= 1;
    if (compare(numerator, denominator) >= 0) {
      numerator.subtract(denominator);
      quotient |= 1;
    }
    if (bit > 0) denominator.shiftRightOne();
  }
  // numerator now holds the remainder r and denominator the divisor d again:
  // value / 2^ulpExponent = quotient + r / d.
  BigUint twiceRemainder = numerator;
  twiceRemainder.shiftLeft(1);
  const int half = compare(twiceRemainder, denominator);  // r / d against 1/2
  int64_t exponent = ulpExponent;
  bool roundUp = half > 0 || (half == 0 && (quotient & 1) != 0);
  if (quotient >> 64 != 0) {
    // 65 bits: the lowest one is the rounding bit, the remainder is sticky.
    const bool roundBit = (quotient & 1) != 0;
    const bool sticky = !numerator.isZero();
    quotient >>= 1;
    ++exponent;
    roundUp = roundBit && (sticky || (quotient & 1) != 0);
  }
  uint64_t significand = static_cast<uint64_t>(quotient);
  if (roundUp) {
    if (significand == std::numeric_limits<uint64_t>::max()) {
      significand = uint64_t{1} << 63;
      ++exponent;
    } else {
      ++significand;
    }
  }
  // Exact: significand fits the 64-bit significand and exponent is in range.
  return Extended::fromScaled(false, significand, exponent).value;
}

// ---- Scanning ----------------------------------------------------------------

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

size_t skipBlanks(std::string_view line, size_t p) {
  while (p < line.size() && isBlank(line[p])) ++p;
  return p;
}

constexpr int kMaxExponentDigitsValue = 9999;
constexpr int kMaxSignificantDigits = 18;

// What the decimal form says, before any rounding.
struct DecimalText {
  bool negative = false;
  int64_t significant = 0;    // n: digits from the first nonzero one on
  int digitsInM = 0;          // m = min(n, 18)
  uint64_t m = 0;             // M: the first m significant digits
  int64_t pointPosition = 0;  // P: significant digits in front of the point, or
                              // minus the zeros between the point and the first one
  int exponent = 0;           // after E/e/D/d, -9999..9999
  size_t end = 0;             // first byte not taken
};

// Digits with at most one point; fills the mantissa fields of text.
size_t scanMantissa(std::string_view line, size_t p, DecimalText& text) {
  bool seenPoint = false;
  for (; p < line.size(); ++p) {
    const char c = line[p];
    if (c == '.' && !seenPoint) {
      seenPoint = true;
      continue;
    }
    if (!isDigit(c)) break;
    if (text.significant == 0 && c == '0') {
      if (seenPoint) --text.pointPosition;  // a zero between the point and the first digit
      continue;
    }
    ++text.significant;
    if (!seenPoint) ++text.pointPosition;
    if (text.digitsInM < kMaxSignificantDigits) {
      text.m = text.m * 10 + static_cast<uint64_t>(c - '0');
      ++text.digitsInM;
    }
  }
  return p;
}

bool isExponentLetter(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// The letter at p, an optional sign, digits (their value capped at 9999).
size_t scanExponent(std::string_view line, size_t p, int& exponent) {
  ++p;
  bool negative = false;
  if (p < line.size() && (line[p] == '+' || line[p] == '-')) {
    negative = line[p] == '-';
    ++p;
  }
  int value = 0;
  for (; p < line.size() && isDigit(line[p]); ++p) {
    value = std::min(value * 10 + (line[p] - '0'), kMaxExponentDigitsValue);
  }
  exponent = negative ? -value : value;
  return p;
}

DecimalText scanDecimal(std::string_view line, size_t p) {
  DecimalText text;
  if (p < line.size() && (line[p] == '+' || line[p] == '-')) {
    text.negative = line[p] == '-';
    ++p;
  }
  p = scanMantissa(line, p, text);
  if (p < line.size() && isExponentLetter(line[p])) p = scanExponent(line, p, text.exponent);
  text.end = p;
  return text;
}

// ---- Decimal value -----------------------------------------------------------

constexpr int64_t kOverflowDecimalExponent = 4933;  // E from here on gives 2^127
constexpr int kMaxPowerOfTen = 4932;

Extended exactlyRounded(uint64_t m, int64_t k) {
  // Only for k < -4932: M / 10^|k| = M / (5^|k| x 2^|k|).
  return roundToExtended(BigUint(m), powerOfFive(static_cast<int>(-k)), k);
}

Extended decimalValue(const DecimalText& text) {
  // No digit, or only zeros: zero, negative after a "-".
  if (text.significant == 0) return text.negative ? Extended().negated() : Extended();
  const int64_t decimalExponent = text.pointPosition + text.exponent;  // E
  if (decimalExponent >= kOverflowDecimalExponent) {
    return Extended::fromScaled(text.negative, 1, 127).value;
  }
  if (decimalExponent <= -kOverflowDecimalExponent) {
    return text.negative ? Extended().negated() : Extended();
  }
  const int64_t k = decimalExponent - text.digitsInM;
  // Exact: M < 10^18 < 2^63. The product and the quotient stay below 10^4932,
  // inside the extended range, so neither can fault.
  const Extended m = Extended::fromInt64(static_cast<int64_t>(text.m));
  Extended magnitude;
  if (k >= 0) {
    magnitude = multiply(m, powerOfTen(static_cast<int>(k))).value;
  } else if (k >= -kMaxPowerOfTen) {
    magnitude = divide(m, powerOfTen(static_cast<int>(-k))).value;
  } else {
    magnitude = exactlyRounded(text.m, k);
  }
  return text.negative ? magnitude.negated() : magnitude;
}

// ---- Radix form --------------------------------------------------------------

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

int radixBase(char c) {
  switch (c) {
    case 'H':
    case 'h':
      return 16;
    case 'O':
    case 'o':
    case 'Q':
    case 'q':
      return 8;
    case 'B':
    case 'b':
      return 2;
    default:
      return 0;  // not a base letter
  }
}

// p stands behind the "&". The digits accumulate in 16 bits; passing 65535, or
// no digit at all, gives 0; otherwise the 16 bits are read as a signed integer.
ParsedNumber scanRadix(std::string_view line, size_t p) {
  constexpr int kDefaultBase = 8;
  constexpr uint32_t kLimit = 0xFFFF;
  int base = p < line.size() ? radixBase(line[p]) : 0;
  if (base != 0) {
    ++p;
  } else {
    base = kDefaultBase;
  }
  uint32_t value = 0;
  bool anyDigit = false;
  bool overflow = false;
  for (; p < line.size(); ++p) {
    const int digit = digitValue(line[p]);
    if (digit < 0 || digit >= base) break;
    anyDigit = true;
    if (!overflow) value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
    overflow = overflow || value > kLimit;
  }
  if (!anyDigit || overflow) return {Extended(), p};
  const auto bits = static_cast<uint16_t>(value);
  return {Extended(int32_t{static_cast<int16_t>(bits)}), p};
}

}  // namespace

Extended powerOfTen(int n) {
  if (n < 0 || n > kMaxPowerOfTen) return Extended::defaultNaN();
  // 10^n = 5^n x 2^n.
  return roundToExtended(powerOfFive(n), BigUint(1), n);
}

ParsedNumber parseNumber(std::string_view line) {
  size_t p = skipBlanks(line, 0);
  ParsedNumber result;
  if (p < line.size() && line[p] == '&') {
    result = scanRadix(line, p + 1);
  } else {
    const DecimalText text = scanDecimal(line, p);
    result = {decimalValue(text), text.end};
  }
  p = skipBlanks(line, result.end);
  if (p < line.size() && line[p] == ',') p = skipBlanks(line, p + 1);
  result.end = p;
  return result;
}

}  // namespace dulk
