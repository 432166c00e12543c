// A note sink that records every call, in order, for table tests of the tune
// player and the tone generator.
#pragma once

#include <ostream>
#include <vector>

#include "sound/note_queue.h"
#include "sound/note_sink.h"

namespace dulk::test {

// One recorded call as a plain value, so that a test can compare whole vectors and a failure
// prints readable calls.
struct SinkCall {
  enum Kind { kNote, kForegroundEnd, kStop };
  Kind kind = kNote;
  NoteEntry entry{};  // kNote only

  // The entry is compared for every kind, so calls other than kNote must leave it empty to match.
  friend bool operator==(const SinkCall&, const SinkCall&) = default;
  friend std::ostream& operator<<(std::ostream& os, const SinkCall& call) {
    switch (call.kind) {
      case kNote:
        return os << "note(" << call.entry.divisor << ", " << call.entry.sounding << ", "
                  << call.entry.gap << ")";
      case kForegroundEnd:
        return os << "waitForegroundEnd";
      case kStop:
        return os << "stopSound";
    }
    // Reached only by a kind outside the enum, which prints nothing.
    return os;
  }
};

inline SinkCall note(uint16_t divisor, uint32_t sounding, uint16_t gap = 0) {
  return {SinkCall::kNote, {divisor, sounding, gap}};
}
inline const SinkCall kForegroundEnd{SinkCall::kForegroundEnd, {}};
inline const SinkCall kStop{SinkCall::kStop, {}};

// All three calls append to one vector, which keeps their order across kinds. The wait returns at
// once, so no clock or second thread is needed.
class RecordingSink : public NoteSink {
 public:
  void queueNote(uint16_t divisor, uint32_t sounding, uint16_t gap) override {
    calls.push_back(note(divisor, sounding, gap));
  }
  void waitForegroundEnd() override { calls.push_back(kForegroundEnd); }
  void stopSound() override { calls.push_back(kStop); }

  std::vector<SinkCall> calls;
};

}  // namespace dulk::test
