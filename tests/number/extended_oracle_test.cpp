// The software extended format against the x87 unit: millions of cases, the
// result bits and the invalid, division-by-zero and overflow flags of each.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "extended_cases.h"

namespace dulk::test {
namespace {

constexpr int kCasesPerOp = 600'000;
constexpr int kReportedDifferences = 8;

class AgainstTheX87 : public ::testing::TestWithParam<Op> {};

TEST_P(AgainstTheX87, SameBitsAndFlags) {
  const Op op = GetParam();
  CaseSource source(0x5EED0000 + static_cast<uint64_t>(op));
  int differences = 0;
  for (int i = 0; i < kCasesPerOp; ++i) {
    const Case c = source.next(op);
    const Outcome expected = hardware(c);
    const Outcome got = software(c);
    if (got != expected && ++differences <= kReportedDifferences) {
      ADD_FAILURE() << "x87:      " << formatCase(c, expected)
                    << "\nsoftware: " << formatCase(c, got);
    }
  }
  EXPECT_EQ(differences, 0) << "of " << kCasesPerOp;
}

INSTANTIATE_TEST_SUITE_P(Ops, AgainstTheX87,
                         ::testing::Values(Op::kAdd, Op::kSubtract, Op::kMultiply, Op::kDivide,
                                           Op::kCompare, Op::kToSingle, Op::kToDouble, Op::kToInt16,
                                           Op::kFromSingle, Op::kFromDouble),
                         [](const ::testing::TestParamInfo<Op>& param) {
                           return std::string(kOpNames[static_cast<int>(param.param)]);
                         });

// The case file that machines without an x87 unit check against holds what
// this unit computes.
TEST(CaseFile, HoldsWhatTheX87Computes) {
  std::ifstream file(DULK_EXTENDED_CASES);
  ASSERT_TRUE(file.is_open()) << DULK_EXTENDED_CASES;
  std::string line;
  int lines = 0;
  while (std::getline(file, line)) {
    ++lines;
    const auto parsed = parseCase(line);
    ASSERT_TRUE(parsed.has_value()) << "line " << lines << ": " << line;
    EXPECT_EQ(formatCase(parsed->first, hardware(parsed->first)), line) << "line " << lines;
  }
  EXPECT_GT(lines, 0);
}

}  // namespace
}  // namespace dulk::test
