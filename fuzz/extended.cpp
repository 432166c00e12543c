// The software extended format against the x87 unit: one operation (add,
// subtract, multiply, divide, compare, the three stores, the two widenings) on
// two canonical operands; the result bits and the invalid, division-by-zero and
// overflow flags must be the unit's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/number/extended_cases.h"

namespace {

using dulk::test::Word;

// Ten bytes of an extended value, made canonical: the integer bit is set exactly
// when the exponent field is not 0.
Word canonical(const uint8_t* bytes) {
  Word w;
  std::memcpy(&w.low, bytes, 8);
  std::memcpy(&w.high, bytes + 8, 2);
  if ((w.high & 0x7FFF) == 0) {
    w.low &= ~(uint64_t{1} << 63);
  } else {
    w.low |= uint64_t{1} << 63;
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 21) return 0;
  dulk::test::Case c;
  c.op = static_cast<dulk::test::Op>(data[0] % dulk::test::kOpCount);
  c.a = canonical(data + 1);
  c.b = canonical(data + 11);
  if (c.op == dulk::test::Op::kFromSingle || c.op == dulk::test::Op::kFromDouble) {
    std::memcpy(&c.a.low, data + 1, 8);  // the bits of a binary32 or binary64 operand
    c.a.high = 0;
  }
  const dulk::test::Outcome expected = dulk::test::hardware(c);
  const dulk::test::Outcome got = dulk::test::software(c);
  if (got != expected) {
    std::fprintf(stderr, "extended:\nx87:      %s\nsoftware: %s\n",
                 dulk::test::formatCase(c, expected).c_str(),
                 dulk::test::formatCase(c, got).c_str());
    std::abort();
  }
  return 0;
}
