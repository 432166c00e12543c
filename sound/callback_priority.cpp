#include "sound/callback_priority.h"

#include <pthread.h>
#include <sched.h>

namespace dulk {

CallbackPriority raiseCallbackThread() {
  int policy = SCHED_OTHER;
  sched_param current{};
  if (pthread_getschedparam(pthread_self(), &policy, &current) != 0) {
    return CallbackPriority::kAsIs;
  }
  if (policy == SCHED_FIFO || policy == SCHED_RR) return CallbackPriority::kUnchanged;
  // Round-robin, not FIFO: should the callback ever run long, the other
  // real-time threads at its priority still get their turn.
  const sched_param raised{.sched_priority = kCallbackPriority};
  if (pthread_setschedparam(pthread_self(), SCHED_RR, &raised) != 0) {
    return CallbackPriority::kAsIs;
  }
  return CallbackPriority::kRaised;
}

}  // namespace dulk
