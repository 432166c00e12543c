#include "runtime/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace dulk {

void abortOnInvariant(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\ndulk: internal error: %s (%s:%d)\n", what, file, line);
  std::abort();
}

// Weak, so that the test executables can link their throwing version instead.
[[gnu::weak]] void invariantFailed(const char* what, const char* file, int line) {
  abortOnInvariant(what, file, line);
}

}  // namespace dulk
