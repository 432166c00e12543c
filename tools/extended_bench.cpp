// Cost per operation of the software extended format against the machine's own
// long double, side by side in one run: the bare operation, and on the machine's
// side also the operation with its exception flags cleared before and tested
// after, as an arithmetic layer reading the flags must do. On x86-64 long double
// is the x87 unit; elsewhere it is usually a wider format done in software.
//   extended_bench [--pairs=N] [--rounds=N]
#include <cfenv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "number/extended.h"

namespace {

using dulk::Extended;
using Clock = std::chrono::steady_clock;

// Steps state by a fixed odd constant and mixes only a copy of it, so state stays a plain counter
// and the same seed gives the same operands in every run.
uint64_t nextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Index i holds the same number on both sides: a[i] equals la[i] and b[i] equals lb[i]. All four
// vectors have the same length, which the timed loops rely on.
struct Operands {
  std::vector<Extended> a, b;
  std::vector<long double> la, lb;
};

// Finite values of moderate size, as the program's numbers are: the same
// values on both sides (a binary64 value is exact in both formats).
Operands makeOperands(size_t pairs) {
  Operands o;
  uint64_t state = 20261223;
  auto value = [&state] {
    // Dropping 11 of the 64 bits leaves 53, as many as a double holds exactly; dividing by 2^53
    // then gives a value from 0 up to but not including 1.
    const auto mantissa = static_cast<double>(nextRandom(state) >> 11) / 9007199254740992.0;
    // The remainder 0..79 becomes an exponent of -40..39.
    const int exponent = static_cast<int>(nextRandom(state) % 80) - 40;
    const double sign = (nextRandom(state) & 1) != 0 ? -1.0 : 1.0;
    // The magnitude lies between 2^-40 and 2^40 and is never zero, so the divide row has no zero
    // divisor and the single-precision store stays within float's range.
    return sign * (1.0 + mantissa) * __builtin_ldexp(1.0, exponent);
  };
  for (size_t i = 0; i < pairs; ++i) {
    // Separate statements fix the order of the two draws, which the evaluation order of function
    // arguments would not.
    const double x = value();
    const double y = value();
    o.a.emplace_back(x);
    o.b.emplace_back(y);
    o.la.push_back(x);
    o.lb.push_back(y);
  }
  return o;
}

// Nanoseconds per operation: the best of `rounds` passes over all pairs.
template <typename Body>
double timePerOp(size_t pairs, int rounds, Body body) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    body();
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    // The minimum is kept because interruptions by other work only add time. When rounds is zero
    // or less the body never runs and 1e30 is returned.
    best = std::min(best, elapsed.count() / static_cast<double>(pairs));
  }
  return best;
}

// The first matching argument wins. For "--pairs=1000" the name is 7 characters long, so '=' is at
// index 7 and the number is read from index 8; text that is not a number reads as 0.
long parseOption(int argc, char** argv, const char* name, long fallback) {
  const size_t length = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') {
      return std::strtol(argv[i] + length + 1, nullptr, 10);
    }
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const auto pairs = static_cast<size_t>(parseOption(argc, argv, "--pairs", 1 << 16));
  const int rounds = static_cast<int>(parseOption(argc, argv, "--rounds", 20));
  const Operands o = makeOperands(pairs);
  // The result arrays are allocated here, outside the timed passes, so that no allocation is
  // counted.
  std::vector<Extended> out(pairs);
  std::vector<long double> lout(pairs);
  std::vector<float> fout(pairs);
  bool anyFlag = false;
  int raisedFlags = 0;
  // FE_INEXACT is left out, since ordinary rounding raises it.
  const int kFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

  struct Row {
    const char* name;
    double software, hardware, hardwareWithFlags;
  };
  std::vector<Row> rows;

  // Times one two-operand operation in three passes over the same operands and adds a row. The
  // operations come in as generic parameters, so each lambda keeps its own type and can be inlined
  // into the loop.
  auto binary = [&](const char* name, auto softwareOp, auto hardwareOp) {
    Row row{name, 0, 0, 0};
    row.software = timePerOp(pairs, rounds, [&] {
      for (size_t i = 0; i < pairs; ++i) {
        const dulk::Flagged<Extended> r = softwareOp(o.a[i], o.b[i]);
        out[i] = r.value;
        anyFlag = anyFlag || r.flags.any();
      }
    });
    row.hardware = timePerOp(pairs, rounds, [&] {
      for (size_t i = 0; i < pairs; ++i) lout[i] = hardwareOp(o.la[i], o.lb[i]);
    });
    row.hardwareWithFlags = timePerOp(pairs, rounds, [&] {
      for (size_t i = 0; i < pairs; ++i) {
        // Exception flags are sticky: without a clear for each operation, the test below would
        // also report what earlier ones raised.
        std::feclearexcept(FE_ALL_EXCEPT);
        // The volatile store makes the result exist before the flags are tested; otherwise the
        // compiler could move the arithmetic past the test.
        volatile long double r = hardwareOp(o.la[i], o.lb[i]);
        raisedFlags |= std::fetestexcept(kFlags);
        lout[i] = r;
      }
    });
    rows.push_back(row);
  };

  binary(
      "add", [](Extended x, Extended y) { return dulk::add(x, y); },
      [](long double x, long double y) { return x + y; });
  binary(
      "multiply", [](Extended x, Extended y) { return dulk::multiply(x, y); },
      [](long double x, long double y) { return x * y; });
  binary(
      "divide", [](Extended x, Extended y) { return dulk::divide(x, y); },
      [](long double x, long double y) { return x / y; });

  // Narrowing takes one operand, so it cannot go through binary; only a and la are used.
  Row store{"store single", 0, 0, 0};
  store.software = timePerOp(pairs, rounds, [&] {
    for (size_t i = 0; i < pairs; ++i) {
      const dulk::Flagged<float> r = dulk::toSingle(o.a[i]);
      fout[i] = r.value;
      anyFlag = anyFlag || r.flags.any();
    }
  });
  store.hardware = timePerOp(pairs, rounds, [&] {
    for (size_t i = 0; i < pairs; ++i) fout[i] = static_cast<float>(o.la[i]);
  });
  store.hardwareWithFlags = timePerOp(pairs, rounds, [&] {
    for (size_t i = 0; i < pairs; ++i) {
      std::feclearexcept(FE_ALL_EXCEPT);
      volatile float r = static_cast<float>(o.la[i]);
      raisedFlags |= std::fetestexcept(kFlags);
      fout[i] = r;
    }
  });
  rows.push_back(store);

  // Elements are int rather than bool, because vector<bool> packs bits and would add masking to
  // each store.
  std::vector<int> less(pairs);
  Row comparison{"compare", 0, 0, 0};
  comparison.software = timePerOp(pairs, rounds, [&] {
    for (size_t i = 0; i < pairs; ++i)
      less[i] = dulk::compare(o.a[i], o.b[i]) == dulk::Ordering::kLess;
  });
  comparison.hardware = timePerOp(pairs, rounds, [&] {
    for (size_t i = 0; i < pairs; ++i) less[i] = o.la[i] < o.lb[i];
  });
  comparison.hardwareWithFlags = timePerOp(pairs, rounds, [&] {
    for (size_t i = 0; i < pairs; ++i) {
      std::feclearexcept(FE_ALL_EXCEPT);
      volatile int r = o.la[i] < o.lb[i];
      raisedFlags |= std::fetestexcept(kFlags);
      less[i] = r;
    }
  });
  rows.push_back(comparison);

  // Keep every result alive.
  long double sum = 0;
  // Divide is the last operation to go through binary, so lout and out hold quotients here; the
  // sums and products have been overwritten.
  for (size_t i = 0; i < pairs; ++i) sum += lout[i] + fout[i] + less[i];
  uint64_t softwareSum = 0;
  for (const Extended& e : out) softwareSum += e.significand();

  std::printf(
      "software extended format against long double (%d-bit significand), %zu pairs,"
      " best of %d rounds\n",
      __LDBL_MANT_DIG__, pairs, rounds);
  std::printf("%-14s %12s %12s %8s %16s %8s\n", "operation", "software ns", "long double", "ratio",
              "with fenv flags", "ratio");
  for (const Row& r : rows) {
    // A ratio above 1 means the software format is slower: 12 ns against 3 ns prints 4.00. The
    // second ratio uses the time that includes flag handling.
    std::printf("%-14s %12.2f %12.2f %8.2f %16.2f %8.2f\n", r.name, r.software, r.hardware,
                r.software / r.hardware, r.hardwareWithFlags, r.software / r.hardwareWithFlags);
  }
  std::printf("(checksums %d %d %.3Lg %llu)\n", anyFlag ? 1 : 0, raisedFlags, sum,
              static_cast<unsigned long long>(softwareSum));
  return 0;
}
