// The software extended format against the cases computed once on the x87
// unit (extended_cases.txt, written by extended_case_generator), on any machine.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "extended_cases.h"

namespace dulk::test {
namespace {

TEST(ExtendedCaseFile, EveryCaseGivesTheSameBitsAndFlags) {
  std::ifstream file(DULK_EXTENDED_CASES);
  ASSERT_TRUE(file.is_open()) << DULK_EXTENDED_CASES;
  std::string line;
  int lines = 0;
  int seen[kOpCount] = {};
  while (std::getline(file, line)) {
    ++lines;
    const auto parsed = parseCase(line);
    ASSERT_TRUE(parsed.has_value()) << "line " << lines << ": " << line;
    const auto& [c, expected] = *parsed;
    ++seen[static_cast<int>(c.op)];
    EXPECT_EQ(formatCase(c, software(c)), line) << "line " << lines;
  }
  for (int op = 0; op < kOpCount; ++op) EXPECT_GT(seen[op], 0) << kOpNames[op];
}

}  // namespace
}  // namespace dulk::test
