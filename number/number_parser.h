// Reading one number from a typed line: blanks, then the decimal form (sign,
// digits with at most one point, an exponent after E/e/D/d capped at 9999) or the
// radix form after "&" (&H, &O, &Q, &B, or octal), then blanks and an optional
// comma with blanks. Never fails: no number reads as zero (negative zero after a
// "-"). The first 18 significant digits M (later ones are dropped, not rounded)
// and the exponent k give M x 10^k: 10^|k| correctly rounded to extended, then
// one rounded multiplication or division. Below 10^-4932, where 10^|k| has no
// extended value, M x 10^k itself is rounded (often to a subnormal). A decimal
// exponent E (value = 0.d1d2... x 10^E) of 4933 or more gives 2^127 with the
// sign, -4933 or less zero with the sign.
#pragma once

#include <cstddef>
#include <string_view>

#include "number/extended.h"

namespace dulk {

struct ParsedNumber {
  Extended value;
  size_t end = 0;  // read position after the number and what follows it
};

ParsedNumber parseNumber(std::string_view line);

// 10^n correctly rounded to the extended format, for 0 <= n <= 4932 (NaN
// outside that range).
Extended powerOfTen(int n);

}  // namespace dulk
