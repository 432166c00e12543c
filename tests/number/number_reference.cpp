#include "tests/number/number_reference.h"

#include <gmp.h>

#include <cstdio>
#include <cstdlib>

namespace dulk::test {

// Sign and exponent, then the significand, in hexadecimal.
std::string bits(Extended v) {
  char text[32];
  std::snprintf(text, sizeof text, "%04x:%016llx", v.signExponent(),
                static_cast<unsigned long long>(v.significand()));
  return text;
}

namespace {

constexpr int kUlpBias = 16446;  // a normal value is significand x 2^(biased - 16446)
constexpr long kMinUlp = -16445;

class Mpz {
 public:
  Mpz() { mpz_init(v_); }
  explicit Mpz(unsigned long value) { mpz_init_set_ui(v_, value); }
  Mpz(const Mpz& other) { mpz_init_set(v_, other.v_); }
  Mpz& operator=(const Mpz&) = delete;
  ~Mpz() { mpz_clear(v_); }
  mpz_ptr get() { return v_; }
  mpz_srcptr get() const { return v_; }

 private:
  mpz_t v_;
};

Mpz fromU64(uint64_t value) {
  Mpz z;
  mpz_import(z.get(), 1, 1, sizeof value, 0, 0, &value);
  return z;
}

Mpz pow10(unsigned n) {
  Mpz z;
  mpz_ui_pow_ui(z.get(), 10, n);
  return z;
}

// The positive rational num / den rounded to nearest, ties to even, to the
// extended format (64-bit significand, ulp never below 2^-16445).
Extended roundRational(const Mpz& num, const Mpz& den) {
  long e = static_cast<long>(mpz_sizeinbase(num.get(), 2)) -
           static_cast<long>(mpz_sizeinbase(den.get(), 2)) - 64;
  Mpz q, r;
  for (;;) {
    if (e < -16445) e = -16445;
    Mpz n(num), d(den);
    if (e >= 0) {
      mpz_mul_2exp(d.get(), d.get(), static_cast<mp_bitcnt_t>(e));
    } else {
      mpz_mul_2exp(n.get(), n.get(), static_cast<mp_bitcnt_t>(-e));
    }
    mpz_fdiv_qr(q.get(), r.get(), n.get(), d.get());
    if (mpz_sizeinbase(q.get(), 2) > 64) {
      ++e;
      continue;
    }
    if (e > -16445 && mpz_sizeinbase(q.get(), 2) < 64) {
      --e;
      continue;
    }
    mpz_mul_2exp(r.get(), r.get(), 1);
    const int c = mpz_cmp(r.get(), d.get());
    if (c > 0 || (c == 0 && mpz_odd_p(q.get()))) mpz_add_ui(q.get(), q.get(), 1);
    break;
  }
  if (mpz_sizeinbase(q.get(), 2) > 64) {
    mpz_fdiv_q_2exp(q.get(), q.get(), 1);
    ++e;
  }
  uint64_t s = 0;
  size_t count = 0;
  mpz_export(&s, &count, 1, sizeof s, 0, 0, q.get());
  // s x 2^e: normal with the leading bit in bit 63, or subnormal at e = -16445.
  if ((s >> 63) != 0) return Extended::fromBits(static_cast<uint16_t>(e + kUlpBias), s);
  return Extended::fromBits(0, s);
}

// The exact rational of a finite positive extended value (it is a dyadic number).
void exactRational(Extended v, Mpz& num, Mpz& den) {
  const long e = v.biasedExponent() == 0 ? kMinUlp : v.biasedExponent() - kUlpBias;
  Mpz n = fromU64(v.significand());
  mpz_set(num.get(), n.get());
  mpz_set_ui(den.get(), 1);
  if (e >= 0) {
    mpz_mul_2exp(num.get(), num.get(), static_cast<mp_bitcnt_t>(e));
  } else {
    mpz_mul_2exp(den.get(), den.get(), static_cast<mp_bitcnt_t>(-e));
  }
}

}  // namespace

Extended referencePowerOfTen(unsigned n) { return roundRational(pow10(n), Mpz(1)); }

// M x 10^k as the reader forms it, with exact arithmetic: 10^|k| rounded, then
// one rounded multiplication or division; below 10^-4932 the exact value rounded.
Extended referenceValue(uint64_t m, long k) {
  const Mpz mz = fromU64(m);
  if (k < -4932) return roundRational(mz, pow10(static_cast<unsigned>(-k)));
  const Extended p = referencePowerOfTen(static_cast<unsigned>(std::labs(k)));
  Mpz pn, pd;
  exactRational(p, pn, pd);
  if (k >= 0) {
    Mpz n;
    mpz_mul(n.get(), mz.get(), pn.get());
    return roundRational(n, pd);
  }
  Mpz n, d;
  mpz_mul(n.get(), mz.get(), pd.get());
  mpz_set(d.get(), pn.get());
  return roundRational(n, d);
}

Extended referenceReading(uint64_t m, long k) {
  long digits = 0;
  for (uint64_t rest = m; rest != 0; rest /= 10) ++digits;
  const long e = k + digits;  // the value is 0.d1d2... x 10^e
  if (e >= 4933) return Extended(0x1p127);
  if (e <= -4933) return Extended();
  return referenceValue(m, k);
}

}  // namespace dulk::test
