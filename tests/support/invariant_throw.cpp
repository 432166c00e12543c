// The test executables' invariantFailed: throws instead of aborting, so that a
// test can show that a check holds its ground.
#include <string>

#include "runtime/invariant.h"

namespace dulk {

void invariantFailed(const char* what, const char* file, int line) {
  throw InvariantFailure(std::string(what) + " (" + file + ":" + std::to_string(line) + ")");
}

}  // namespace dulk
