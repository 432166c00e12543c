// The dulk program an end-to-end test starts: this build's own (DULK_EXE, given
// to each test's target), or the one DULK_UNDER_TEST names. The ASan + UBSan and
// the arm64 suites run this build's end-to-end tests against their own program
// that way, so the tests themselves are built once.
#pragma once

#include <cstdlib>
#include <string>

namespace dulk::test {

#ifdef DULK_EXE
inline std::string programUnderTest() {
  const char* other = std::getenv("DULK_UNDER_TEST");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(DULK_EXE);
}
#endif

// The program under test was built with AddressSanitizer (DULK_UNDER_TEST_ASAN=1
// beside DULK_UNDER_TEST, or this build is itself one), which reports a crash
// itself before the signal's own ending.
inline bool programUnderTestHasAsan() {
#ifdef __SANITIZE_ADDRESS__
  return true;
#else
  const char* asan = std::getenv("DULK_UNDER_TEST_ASAN");
  return asan != nullptr && std::string(asan) == "1";
#endif
}

}  // namespace dulk::test
