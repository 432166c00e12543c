/*
 * Checks the text formatNumber gives for single-precision values: plain digits, fixed point,
 * exponent form, signs, and the values that have no text. Two tables of hand-written strings go
 * through one helper that compares them whole, blanks included. The other two tests loop over
 * values and check a relation between two texts, or the absence of one.
 */
#include "number/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace dulk {
namespace {

// The expected text belongs to the nearest float, not to the decimal in the source. 999999.95f is
// stored as 999999.9375, whose eighth digit is 3, so seven digits give 999999.9 and not 1000000.
struct Case {
  const char* name;
  float value;
  const char* text;
};

void expectTexts(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->name);
    const std::optional<std::string> text = formatNumber(c->value);
    // Guards the dereference below. A missing text leaves this helper at once and skips the rest
    // of the table, while a wrong text is reported and the loop goes on.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c->text);
  }
}

TEST(FormatNumber, TableOfValues) {
  const Case cases[] = {
      {"35.3125", 35.3125f, " 35.3125 "},
      {"1/3", 1.0f / 3.0f, " .3333333 "},
      {"100/3", 100.0f / 3.0f, " 33.33333 "},
      {"37.666668", 37.666668f, " 37.66667 "},
      {"62.129997", 62.129997f, " 62.13 "},
      {"28.25", 28.25f, " 28.25 "},
      {"1E7", 10000000.0f, " 1E+7 "},
      {"0.0015", 0.0015f, " .0015 "},
      {"123456789", 123456789.0f, " 1.234568E+8 "},
      {"12345678", 12345678.0f, " 1.234568E+7 "},
      {"9999999", 9999999.0f, " 9999999 "},
      {"1000000", 1000000.0f, " 1000000 "},
      {"100", 100.0f, " 100 "},
      {"-0.25", -0.25f, "-.25 "},
      {"-2.5", -2.5f, "-2.5 "},
      {"0.5", 0.5f, " .5 "},
      {"0", 0.0f, " 0 "},
      {"-0", -0.0f, " 0 "},
      {"999999.95", 999999.95f, " 999999.9 "},
      {"0.0123", 0.0123f, " .0123 "},
      {"0.01234567", 0.01234567f, " 1.234567E-2 "},
      {"0.0000001", 0.0000001f, " .0000001 "},
      {"0.00000012", 0.00000012f, " 1.2E-7 "},
      {"below 1E-32 (carry through seven 9s)", std::nextafter(1e-32f, 0.0f), " 1E-32 "},
      {"largest single", FLT_MAX, " 3.402823E+38 "},
      {"smallest normal", FLT_MIN, " 1.175494E-38 "},
      {"smallest subnormal", std::numeric_limits<float>::denorm_min(), " 1.401298E-45 "},
  };
  expectTexts(std::begin(cases), std::end(cases));
}

// The form follows from the seven rounded digits without their trailing zeros. 0.1f is slightly
// above 0.1, but its digits round to 1000000, so one place is enough. 99999992 rounds to 9999999
// with eight places before the point, which forces the exponent.
TEST(FormatNumber, FormBoundaries) {
  const Case cases[] = {
      // Integer form up to seven digits, also with trailing zeros.
      {"1", 1.0f, " 1 "},
      {"7 digits with zeros", 5000000.0f, " 5000000 "},
      {"eight digits", 99999992.0f, " 9.999999E+7 "},
      {"1E+10", 1e10f, " 1E+10 "},
      // The eighth digit 5 with nothing after it rounds up, not to even.
      {"12345665", 12345665.0f, " 1.234567E+7 "},
      {"16777215", 16777215.0f, " 1.677722E+7 "},
      // Fixed form: digits before and after the point, and exactly seven places.
      {"1234.5", 1234.5f, " 1234.5 "},
      {"1.5", 1.5f, " 1.5 "},
      {"0.1", 0.1f, " .1 "},
      {"0.0000005", 0.0000005f, " .0000005 "},
      {"-0.0000001", -0.0000001f, "-.0000001 "},
      // Below 1E-7 always the exponent form.
      {"0.00000001", 0.00000001f, " 1E-8 "},
      {"0.000000015", 0.000000015f, " 1.5E-8 "},
      // A carry that makes a new leading digit.
      {"0.99999999", 0.99999999f, " 1 "},
      {"9.9999999", 9.9999999f, " 10 "},
      {"-1E38", -1e38f, "-1E+38 "},
  };
  expectTexts(std::begin(cases), std::end(cases));
}

// Zero has to stay out of these values: -0.0f prints as " 0 " with no minus, so the relation would
// not hold.
TEST(FormatNumber, NegativeTextIsThePositiveWithMinusInTheSignPosition) {
  const float values[] = {35.3125f, 0.0015f, 123456789.0f, 9999999.0f, 1.2e-7f,
                          FLT_MAX,  FLT_MIN, 1e-45f,       0.33333334f};
  for (float v : values) {
    SCOPED_TRACE(v);
    const std::string positive = formatNumber(v).value();
    const std::string negative = formatNumber(-v).value();
    EXPECT_EQ(negative, "-" + positive.substr(1));
    EXPECT_EQ(positive.front(), ' ');
    EXPECT_EQ(positive.back(), ' ');
  }
}

TEST(FormatNumber, InfinityAndNaNHaveNoText) {
  const float values[] = {
      std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::quiet_NaN(), std::bit_cast<float>(0xFF800001u),  // signalling
      std::bit_cast<float>(0x7FFFFFFFu)};
  for (float v : values) {
    // Traced as the bit pattern, in decimal, because a printed NaN does not show its payload.
    SCOPED_TRACE(std::bit_cast<uint32_t>(v));
    EXPECT_EQ(formatNumber(v), std::nullopt);
  }
}

}  // namespace
}  // namespace dulk
