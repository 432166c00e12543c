// The number reader against the GMP reference. Half of the inputs build a
// decimal text whose significant digits M and exponent k are known from how it
// was built (with blanks, a sign, a point, any exponent letter and what follows);
// the other half are raw lines, where the reading may not depend on the bytes
// behind the end it reports.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "number/number_parser.h"
#include "tests/number/number_reference.h"

namespace {

using dulk::Extended;
using dulk::ParsedNumber;
using dulk::parseNumber;
using dulk::test::bits;

[[noreturn]] void fail(const std::string& text, const char* what, Extended got, Extended expected) {
  std::fprintf(stderr, "number reader: %s for \"%s\": got %s, expected %s\n", what, text.c_str(),
               bits(got).c_str(), bits(expected).c_str());
  std::abort();
}

void decimalText(FuzzedDataProvider& in) {
  std::string text(in.ConsumeIntegralInRange<size_t>(0, 3), ' ');
  const int sign = in.ConsumeIntegralInRange<int>(0, 2);
  if (sign == 1) text += '-';
  if (sign == 2) text += '+';
  std::string digits(in.ConsumeIntegralInRange<size_t>(0, 3), '0');
  const size_t leadingZeros = digits.size();
  const int significant = in.ConsumeIntegralInRange<int>(0, 24);
  for (int i = 0; i < significant; ++i) {
    digits += static_cast<char>('0' + in.ConsumeIntegralInRange<int>(i == 0 ? 1 : 0, 9));
  }
  if (digits.empty()) digits = "0";
  // The point somewhere among the digits, or nowhere.
  const int point = in.ConsumeIntegralInRange<int>(-1, static_cast<int>(digits.size()));
  const long pointPos = point < 0 ? static_cast<long>(digits.size()) : point;
  const long p = pointPos - static_cast<long>(leadingZeros);  // digits before the point
  const int exponent = in.ConsumeIntegralInRange<int>(-9900, 9900);
  const bool withExponent = in.ConsumeBool();
  const int m = std::min(significant, 18);
  uint64_t mantissa = 0;
  for (int i = 0; i < m; ++i) mantissa = mantissa * 10 + (digits[leadingZeros + i] - '0');
  const long k = p + (withExponent ? exponent : 0) - m;

  std::string number = digits;
  if (point >= 0) number.insert(static_cast<size_t>(point), ".");
  if (withExponent) {
    number += "eEdD"[in.ConsumeIntegralInRange<int>(0, 3)];
    number += std::to_string(exponent);
  }
  text += number;
  const size_t numberEnd = text.size();
  // What follows starts with no digit, so that it cannot belong to the number.
  const std::string rest = in.ConsumeRemainingBytesAsString();
  if (!rest.empty()) text += " ,x;"[static_cast<unsigned char>(rest[0]) % 4] + rest.substr(1);

  Extended expected = significant == 0 ? Extended() : dulk::test::referenceReading(mantissa, k);
  if (sign == 1) expected = expected.negated();
  const ParsedNumber got = parseNumber(text);
  if (got.value != expected) fail(text, "wrong value", got.value, expected);
  if (got.end < numberEnd || got.end > text.size()) fail(text, "wrong end", got.value, expected);
}

void rawLine(const std::string& line) {
  const ParsedNumber got = parseNumber(line);
  if (got.end > line.size()) fail(line, "end beyond the line", got.value, Extended());
  const ParsedNumber prefix = parseNumber(line.substr(0, got.end));
  if (prefix.value != got.value || prefix.end != got.end) {
    fail(line, "the bytes behind the end changed the reading", prefix.value, got.value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    FuzzedDataProvider in(data + 1, size - 1);
    decimalText(in);
  } else {
    rawLine(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  }
  return 0;
}
