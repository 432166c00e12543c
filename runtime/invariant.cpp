#include "runtime/invariant.h"

#include <cstdlib>
#include <string_view>

#include "runtime/diagnostics.h"

namespace dulk {
namespace {

// `value` in decimal at `out`, which holds at least 11 characters; returns the
// end. Async-signal-safe, unlike the stdio formatting.
char* putDecimal(char* out, int value) {
  char digits[12];
  int count = 0;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  return out;
}

}  // namespace

void abortOnInvariant(const char* what, const char* file, int line) {
  // Written piece by piece with write() alone: a check may fail anywhere, with
  // any lock held, in any thread.
  char number[12];
  writeDiagnostic("\ndulk: internal error: ");
  writeDiagnostic(what);
  writeDiagnostic(" (");
  writeDiagnostic(file);
  writeDiagnostic(":");
  writeDiagnostic(std::string_view(number, static_cast<size_t>(putDecimal(number, line) - number)));
  writeDiagnostic(")\n");
  std::abort();
}

// Weak, so that the test executables can link their throwing version instead.
[[gnu::weak]] void invariantFailed(const char* what, const char* file, int line) {
  abortOnInvariant(what, file, line);
}

}  // namespace dulk
