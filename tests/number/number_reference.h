// Test helper: an exact reference for the number reader, built on GMP.
#pragma once

#include <cstdint>
#include <string>

#include "number/extended.h"

namespace dulk::test {

// Sign and exponent, then the significand, in hexadecimal, for messages.
std::string bits(Extended v);

// 10^n correctly rounded to the extended format (to nearest, ties to even).
Extended referencePowerOfTen(unsigned n);
// M x 10^k as the reader forms it, with exact arithmetic: 10^|k| rounded, then
// one rounded multiplication or division; below 10^-4932 the exact value rounded.
Extended referenceValue(uint64_t m, long k);
// What the reader gives for M > 0 (at most 18 digits) and k: referenceValue,
// except that a decimal exponent (value = 0.d1d2... x 10^e) of 4933 or more
// gives 2^127 and one of -4933 or less gives zero.
Extended referenceReading(uint64_t m, long k);

}  // namespace dulk::test
