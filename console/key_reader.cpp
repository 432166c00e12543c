#include "console/key_reader.h"

namespace dulk {

InputEvent KeyReader::next(Bytes& bytes) {
  for (;;) {
    if (std::optional<InputEvent> event = bytes.pendingEvent()) return *event;
    if (decoder_.hasKey()) {
      InputEvent event;
      event.kind = InputEvent::Kind::kKey;
      event.key = decoder_.takeKey();
      return event;
    }
    if (ended_) return InputEvent{};  // kEnd
    switch (bytes.wait(decoder_, decoder_.waiting() ? escapeTimeoutMs_ : -1)) {
      case Bytes::Wait::kFed:
        break;
      case Bytes::Wait::kTimedOut:
        decoder_.timeout();
        break;
      case Bytes::Wait::kEnded:
        ended_ = true;
        decoder_.endOfInput();
        break;
    }
  }
}

}  // namespace dulk
