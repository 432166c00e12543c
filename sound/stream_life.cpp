/*
 * Turns what the sound needs and what the device reports into open and close actions. want(),
 * drop() and lost() only set flags; next() moves the phase, and opened() or closed() must answer
 * before it acts again.
 */
#include "sound/stream_life.h"

#include "runtime/invariant.h"

namespace dulk {

void StreamLife::want() {
  wanted_ = true;
  if (phase_ == StreamPhase::kOpening) wantedWhileOpening_ = true;
}

void StreamLife::drop() { wanted_ = false; }

void StreamLife::lost() {
  if (phase_ == StreamPhase::kAttached) lost_ = true;
}

bool StreamLife::hasWork() const {
  switch (phase_) {
    case StreamPhase::kClosed:
      return wanted_;
    case StreamPhase::kAttached:
      return lost_ || !wanted_;
    case StreamPhase::kOpening:
    case StreamPhase::kClosing:
      return false;
  }
  return false;
}

StreamAction StreamLife::next() {
  if (!hasWork()) return StreamAction::kNone;
  if (phase_ == StreamPhase::kClosed) {
    phase_ = StreamPhase::kOpening;
    wantedWhileOpening_ = false;
    return StreamAction::kOpen;
  }
  phase_ = StreamPhase::kClosing;
  // wanted_ stays as it is, so after a loss closed() leaves next() with an open to ask for.
  lost_ = false;
  return StreamAction::kClose;
}

void StreamLife::opened(bool ok) {
  DULK_CHECK(phase_ == StreamPhase::kOpening, "a stream opens only after next() asked for it");
  if (ok) {
    phase_ = StreamPhase::kAttached;
    return;
  }
  phase_ = StreamPhase::kClosed;
  // Both flags are needed: a drop() during the open still cancels a want() made in it.
  wanted_ = wanted_ && wantedWhileOpening_;
}

void StreamLife::closed() {
  DULK_CHECK(phase_ == StreamPhase::kClosing, "a stream closes only after next() asked for it");
  phase_ = StreamPhase::kClosed;
}

}  // namespace dulk
