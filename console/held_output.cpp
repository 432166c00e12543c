/*
 * Screen bytes go straight out, or gather in one string until release.
 */
#include "console/held_output.h"

#include <utility>

namespace dulk {

void HeldOutput::write(std::string_view bytes) {
  if (holding_) {
    kept_ += bytes;
    return;
  }
  out_.write(bytes);
}

void HeldOutput::release() {
  holding_ = false;
  if (kept_.empty()) return;
  // Emptied before the write, so a throw leaves nothing to send twice.
  const std::string kept = std::exchange(kept_, {});
  out_.write(kept);
}

}  // namespace dulk
