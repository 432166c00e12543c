// Test helper: a speaker listener that keeps every change it is told of, safe to
// read from the program thread while the clock's thread reports.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sound/sound_clock.h"

namespace dulk {

struct SpeakerChangeRecord {
  uint64_t unit;
  uint16_t divisor;
};

class ChangeLog final : public SpeakerListener {
 public:
  void speakerChanged(uint64_t unit, uint16_t divisor) override {
    std::lock_guard lock(mutex_);
    changes_.push_back({unit, divisor});
  }
  std::vector<SpeakerChangeRecord> changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  std::mutex mutex_;
  std::vector<SpeakerChangeRecord> changes_;
};

}  // namespace dulk
