// The audio callback's thread, raised above ordinary processes. SDL's
// pipewire driver calls the callback on a thread of its own at the ordinary
// priority, with a graph cycle (5 to 11 ms) to deliver in: beside busy
// processes that thread often misses it, and the sink plays silence. The
// servers' own threads and SDL's other audio threads run at real-time
// priority; this one is raised the same way where the system lets the
// program (root, or a real-time limit such as an audio group's).
#pragma once

namespace dulk {

// The real-time priority asked for: low among real-time threads (PipeWire's
// own run at 83 and 88), above every ordinary process.
inline constexpr int kCallbackPriority = 20;

enum class CallbackPriority {
  kRaised,     // round-robin real-time, at kCallbackPriority
  kAsIs,       // the system does not allow it: the thread keeps its priority
  kUnchanged,  // already real-time (the driver's own choice): left alone
};

// The calling thread; a system call, no lock, nothing that blocks, so the
// callback may call it on its first call on a thread.
CallbackPriority raiseCallbackThread();

}  // namespace dulk
