// Checked invariants: DULK_CHECK(condition, what) states a fact the code relies
// on and checks it in every build type (it is never compiled out, and the
// condition is evaluated exactly once). When it does not hold, invariantFailed
// is called: in the program it writes "dulk: internal error: WHAT (FILE:LINE)"
// to standard error (through the copy of runtime/diagnostics.h) and aborts (the
// terminal is given back by the abort signal's handler); the test executables
// link a version that throws InvariantFailure with that text instead, so that a
// test can show the check.
#pragma once

#include <stdexcept>

namespace dulk {

struct InvariantFailure : std::logic_error {
  using std::logic_error::logic_error;
};

[[noreturn]] void invariantFailed(const char* what, const char* file, int line);

// The program's version of invariantFailed: the message, then abort.
[[noreturn]] void abortOnInvariant(const char* what, const char* file, int line);

}  // namespace dulk

#define DULK_CHECK(condition, what) \
  ((condition) ? static_cast<void>(0) : ::dulk::invariantFailed((what), __FILE__, __LINE__))
