// Writes the case file of the software extended format: for every operation a
// fixed draw of cases, then near-ties of sums and differences, each with the
// outcome of the x87 unit. Run on x86-64:
//   extended_case_generator > tests/number/extended_cases.txt
#include <cstdio>

#include "extended_cases.h"

int main() {
  using namespace dulk::test;
  constexpr int kCasesPerOp = 400;
  for (int op = 0; op < kOpCount; ++op) {
    CaseSource source(0xCA5E0000 + static_cast<uint64_t>(op));
    for (int i = 0; i < kCasesPerOp; ++i) {
      const Case c = source.next(static_cast<Op>(op));
      std::printf("%s\n", formatCase(c, hardware(c)).c_str());
    }
  }
  // Then sums and differences that are near-ties, which the draws above rarely
  // meet.
  constexpr int kNearTiesPerOp = 100;
  for (const Op op : {Op::kAdd, Op::kSubtract}) {
    CaseSource source(0x7E1E0000 + static_cast<uint64_t>(op));
    for (int i = 0; i < kNearTiesPerOp; ++i) {
      const Case c = source.nearTieSum(op);
      std::printf("%s\n", formatCase(c, hardware(c)).c_str());
    }
  }
  return 0;
}
