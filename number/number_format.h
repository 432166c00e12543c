// The text of a single-precision number: a sign position ("-" or blank), at most
// seven significant digits in integer, fixed or exponent form, and one trailing
// blank. The seven digits come from the exact decimal value rounded to 18
// significant digits (ties to even), whose eighth digit alone decides the
// rounding to seven.
#pragma once

#include <optional>
#include <string>

namespace dulk {

// nullopt for an infinity or a NaN.
std::optional<std::string> formatNumber(float value);

}  // namespace dulk
