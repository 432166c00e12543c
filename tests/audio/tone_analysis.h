// Spectrum measurements of rendered tones for the audio tests and the sound
// benchmark: a radix-2 FFT, a Kaiser window, and the worst non-harmonic peak.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace dulk::spectrum {

inline void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Twiddles computed directly (not by repeated multiplication) keep the floor
  // of the measurement far below the levels being measured.
  std::vector<std::complex<double>> twiddle(n / 2);
  for (size_t k = 0; k < n / 2; ++k) {
    twiddle[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / n);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t stride = n / len;
    for (size_t i = 0; i < n; i += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k];
        const std::complex<double> v = a[i + k + len / 2] * twiddle[k * stride];
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

inline double besselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 500 && term > sum * 1e-17; ++k) {
    term *= x * x / 4.0 / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// Power spectrum (bins 0..n/2) of `samples` (a power of two long) under a Kaiser window.
inline std::vector<double> powerSpectrum(const std::vector<float>& samples, double beta) {
  const size_t n = samples.size();
  std::vector<std::complex<double>> a(n);
  const double norm = besselI0(beta);
  for (size_t i = 0; i < n; ++i) {
    const double r = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
    a[i] = samples[i] * besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
  }
  fft(a);
  std::vector<double> power(n / 2 + 1);
  for (size_t i = 0; i <= n / 2; ++i) power[i] = std::norm(a[i]);
  return power;
}

struct AliasReport {
  double worstDb;        // largest non-harmonic peak in the band, dB re the fundamental
  double worstHz;        // where it is
  double fundamentalDb;  // the fundamental's peak power, dB (absolute)
};

// The largest peak between loHz and hiHz that is not within maskBins of a
// multiple of f0, relative to the peak at f0.
inline AliasReport worstAlias(const std::vector<double>& power, double rate, double f0,
                              double loHz = 20.0, double hiHz = 20000.0, int maskBins = 9) {
  const double n = 2.0 * static_cast<double>(power.size() - 1);
  const double binHz = rate / n;
  auto peakNear = [&](double hz) {
    const long centre = std::lround(hz / binHz);
    double best = 0.0;
    for (long b = centre - maskBins; b <= centre + maskBins; ++b) {
      if (b >= 0 && b < static_cast<long>(power.size())) best = std::max(best, power[b]);
    }
    return best;
  };
  const double fundamental = peakNear(f0);
  AliasReport report{-400.0, 0.0, 10.0 * std::log10(fundamental)};
  const auto first = static_cast<size_t>(std::ceil(loHz / binHz));
  const auto last = std::min(power.size() - 1, static_cast<size_t>(hiHz / binHz));
  for (size_t b = first; b <= last; ++b) {
    const double hz = static_cast<double>(b) * binHz;
    const double harmonic = std::round(hz / f0) * f0;
    if (std::abs(hz - harmonic) <= maskBins * binHz) continue;
    const double db = 10.0 * std::log10(std::max(power[b], 1e-300) / fundamental);
    if (db > report.worstDb) report = AliasReport{db, hz, report.fundamentalDb};
  }
  return report;
}

}  // namespace dulk::spectrum
