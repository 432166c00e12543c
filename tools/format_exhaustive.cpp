// Compares formatNumber with an independent reference for every one of the 2^32
// binary32 bit patterns. The reference takes the exact decimal expansion of the
// value from GMP, rounds its digit string to 18 digits (ties to even), and then
// follows the seven-digit and layout rules on strings.
//
// Usage: format_exhaustive [--threads N] [--step S]
//   --step S checks every S-th pattern only (a quick run); the default is 1.
// Exit status 0 when every checked pattern agrees, 1 otherwise.

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "number/number_format.h"
#include "tests/number/format_reference.h"

namespace {

using dulk::test::PowersOfFive;
using dulk::test::Reference;

// ---- Driver ----------------------------------------------------------------

struct Difference {
  uint32_t bits;
  std::optional<std::string> got;
  std::optional<std::string> expected;
};

class Results {
 public:
  void add(const Difference& d) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    if (first_.size() < kKept) first_.push_back(d);
  }
  uint64_t count() const { return count_; }
  std::vector<Difference> first() const {
    std::vector<Difference> sorted = first_;
    std::sort(sorted.begin(), sorted.end(),
              [](const Difference& a, const Difference& b) { return a.bits < b.bits; });
    return sorted;
  }

 private:
  static constexpr size_t kKept = 10;
  std::mutex mutex_;
  uint64_t count_ = 0;
  std::vector<Difference> first_;
};

std::string show(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : std::string("(none)");
}

constexpr uint64_t kPatterns = 1ULL << 32;
constexpr uint64_t kChunk = 1ULL << 20;

void checkChunks(std::atomic<uint64_t>& next, uint64_t step, const PowersOfFive& pow5,
                 Results& results, std::atomic<uint64_t>& checked) {
  Reference reference(pow5);
  uint64_t local = 0;
  for (;;) {
    const uint64_t begin = next.fetch_add(kChunk);
    if (begin >= kPatterns) break;
    const uint64_t end = std::min(begin + kChunk, kPatterns);
    // The first pattern of the chunk that is a multiple of step.
    for (uint64_t i = (begin + step - 1) / step * step; i < end; i += step) {
      const uint32_t bits = static_cast<uint32_t>(i);
      const std::optional<std::string> got = dulk::formatNumber(std::bit_cast<float>(bits));
      const std::optional<std::string> expected = reference.format(bits);
      if (got != expected) results.add({bits, got, expected});
      ++local;
    }
  }
  checked += local;
}

// Nanoseconds per call of formatNumber and of the reference over a spread of
// patterns, measured one after the other in this run on one thread.
void reportSpeed(const PowersOfFive& pow5) {
  constexpr uint32_t kSamples = 1u << 22;
  constexpr uint32_t kStride = 1021;  // odd, so every exponent and sign is visited
  size_t sink = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kSamples; ++i) {
    const auto text = dulk::formatNumber(std::bit_cast<float>(i * kStride));
    sink += text ? text->size() : 0;
  }
  const auto t1 = std::chrono::steady_clock::now();
  Reference reference(pow5);
  for (uint32_t i = 0; i < kSamples; ++i) {
    const auto text = reference.format(i * kStride);
    sink += text ? text->size() : 0;
  }
  const auto t2 = std::chrono::steady_clock::now();
  const double ours = std::chrono::duration<double, std::nano>(t1 - t0).count() / kSamples;
  const double ref = std::chrono::duration<double, std::nano>(t2 - t1).count() / kSamples;
  std::printf("speed on one thread: formatNumber %.1f ns per value, reference %.1f ns (%.1fx)\n",
              ours, ref, ref / ours);
  if (sink == 0) std::printf("(no output)\n");
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  uint64_t step = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const unsigned long long value = std::strtoull(argv[i + 1], nullptr, 10);
    if (option == "--threads" && value > 0) {
      threads = static_cast<unsigned>(value);
    } else if (option == "--step" && value > 0) {
      step = value;
    } else {
      std::fprintf(stderr, "usage: %s [--threads N] [--step S]\n", argv[0]);
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s [--threads N] [--step S]\n", argv[0]);
    return 2;
  }

  const PowersOfFive pow5;
  reportSpeed(pow5);

  Results results;
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> checked{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back(checkChunks, std::ref(next), step, std::cref(pow5), std::ref(results),
                      std::ref(checked));
  }
  for (std::thread& t : pool) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (const Difference& d : results.first()) {
    std::printf("0x%08X (%.9g): formatNumber %s, reference %s\n", d.bits,
                static_cast<double>(std::bit_cast<float>(d.bits)), show(d.got).c_str(),
                show(d.expected).c_str());
  }
  std::printf("%llu patterns checked on %u threads in %.1f s: %llu differences\n",
              static_cast<unsigned long long>(checked.load()), threads, seconds,
              static_cast<unsigned long long>(results.count()));
  return results.count() == 0 ? 0 : 1;
}
