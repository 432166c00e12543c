#include "tests/number/format_reference.h"

#include <cstring>

namespace dulk::test {

namespace {

// Adds one in the last place of a digit string; true when the carry ran out of
// the first digit (the string was all nines and is now all zeros).
bool incrementDigits(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

}  // namespace

std::optional<std::string> Reference::format(uint32_t bits) {
  const bool negative = (bits >> 31) != 0;
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  const uint32_t fraction = bits & 0x7FFFFF;
  if (biased == 255) return std::nullopt;
  if (biased == 0 && fraction == 0) return std::string(" 0 ");
  const unsigned long m = biased == 0 ? fraction : (fraction | 0x800000u);
  const int e = biased == 0 ? -149 : biased - 150;

  // |x| = 0.digits x 10^p exactly.
  int p = 0;
  if (e >= 0) {
    mpz_set_ui(n_, m);
    mpz_mul_2exp(n_, n_, static_cast<mp_bitcnt_t>(e));
    mpz_get_str(buffer_, 10, n_);
    p = static_cast<int>(std::strlen(buffer_));
  } else {
    // m x 2^e = m x 5^-e / 10^-e.
    mpz_mul_ui(n_, pow5_[-e], m);
    mpz_get_str(buffer_, 10, n_);
    p = static_cast<int>(std::strlen(buffer_)) + e;
  }
  std::string digits(buffer_);

  // 18 significant digits, ties to even.
  if (digits.size() <= 18) {
    digits.append(18 - digits.size(), '0');
  } else {
    const std::string rest = digits.substr(18);
    digits.resize(18);
    bool up;
    if (rest[0] != '5') {
      up = rest[0] > '5';
    } else if (rest.find_first_not_of('0', 1) != std::string::npos) {
      up = true;
    } else {
      up = (digits[17] - '0') % 2 == 1;
    }
    if (up && incrementDigits(digits)) {
      digits = "1" + std::string(17, '0');
      ++p;
    }
  }

  // Seven digits: the eighth alone decides.
  const bool up7 = digits[7] >= '5';
  digits.resize(7);
  if (up7 && incrementDigits(digits)) {
    digits = "1000000";
    ++p;
  }
  while (digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());
  const int exp10 = p - n;

  std::string body;
  if (exp10 >= 0 && n + exp10 <= 7) {
    body = digits + std::string(static_cast<size_t>(exp10), '0');
  } else if (exp10 < 0 && -exp10 <= 7) {
    const int places = -exp10;
    std::string padded = digits;
    if (static_cast<int>(padded.size()) < places) {
      padded.insert(0, static_cast<size_t>(places - n), '0');
    }
    const size_t point = padded.size() - static_cast<size_t>(places);
    body = padded.substr(0, point) + "." + padded.substr(point);
  } else {
    body = digits.substr(0, 1);
    if (n > 1) body += "." + digits.substr(1);
    const int x = p - 1;
    body += x < 0 ? "E-" : "E+";
    body += std::to_string(x < 0 ? -x : x);
  }
  return (negative ? "-" : " ") + body + " ";
}

}  // namespace dulk::test
