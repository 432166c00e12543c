// Test helper: an independent reference for the number format. It takes the
// exact decimal expansion of a binary32 value from GMP, rounds its digit string
// to 18 digits (ties to even), and then follows the seven-digit and layout rules
// on strings.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <optional>
#include <string>

namespace dulk::test {

// Powers of five up to 5^149, shared read-only by the threads.
class PowersOfFive {
 public:
  PowersOfFive() {
    for (int i = 0; i < kCount; ++i) {
      mpz_init(p_[i]);
      mpz_ui_pow_ui(p_[i], 5, static_cast<unsigned long>(i));
    }
  }
  ~PowersOfFive() {
    for (int i = 0; i < kCount; ++i) mpz_clear(p_[i]);
  }
  PowersOfFive(const PowersOfFive&) = delete;
  PowersOfFive& operator=(const PowersOfFive&) = delete;
  const mpz_t& operator[](int i) const { return p_[i]; }

 private:
  static constexpr int kCount = 150;
  mpz_t p_[kCount];
};

class Reference {
 public:
  explicit Reference(const PowersOfFive& pow5) : pow5_(pow5) { mpz_init(n_); }
  ~Reference() { mpz_clear(n_); }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  // The text formatNumber gives for these binary32 bits; nullopt for an
  // infinity or a NaN.
  std::optional<std::string> format(uint32_t bits);

 private:
  const PowersOfFive& pow5_;
  mpz_t n_;
  char buffer_[256];
};

}  // namespace dulk::test
