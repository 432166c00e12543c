// Decides when an audio stream has stalled: its device has asked for no samples
// for a whole limit of time while the sound clock needed units from it. Pure: the
// caller brings the stream's progress and the time of each look.
#pragma once

#include <cstdint>

namespace dulk {

class StallWatch {
 public:
  explicit StallWatch(uint64_t limitNs) : limitNs_(limitNs) {}

  // The clock needs no units: nothing the stream does now is a stall, and the
  // next look starts a new watch.
  void pause() { watching_ = false; }
  // One look while the clock needs units; `progress` counts the samples the
  // stream has rendered. True once it has not moved for the limit.
  bool stalled(uint64_t progress, uint64_t nowNs) {
    if (!watching_ || progress != progress_) {
      watching_ = true;
      progress_ = progress;
      sinceNs_ = nowNs;
      return false;
    }
    return nowNs - sinceNs_ >= limitNs_;
  }

 private:
  uint64_t limitNs_;
  bool watching_ = false;
  uint64_t progress_ = 0;
  uint64_t sinceNs_ = 0;
};

}  // namespace dulk
