// Reading one number from a typed line: blanks, then the decimal form (sign,
// digits with at most one point, an exponent after E/e/D/d capped at 9999) or the
// radix form after "&" (&H, &O, &Q, &B, or octal), then blanks and an optional
// comma with blanks. Never fails: no number reads as zero (negative zero after a
// "-"). The value is exact-then-rounded in the extended format: the first 18
// significant digits M and the exponent k give M x 10^k from 10^|k| correctly
// rounded to extended and one rounded multiplication or division.
#pragma once

#include <cstddef>
#include <string_view>

namespace dulk {

struct ParsedNumber {
  long double value = 0;
  size_t end = 0;  // read position after the number and what follows it
};

ParsedNumber parseNumber(std::string_view line);

// 10^n correctly rounded to the extended format, for 0 <= n <= 4932.
long double powerOfTen(int n);

}  // namespace dulk
