/*
 * Turns bytes into events in a loop: hand out what is ready, otherwise wait for the decoder to be
 * fed and look again. Both methods share the decoder and the ended flag, so keys decoded during
 * readMore come out of a later next.
 */
#include "console/key_reader.h"

namespace dulk {

InputEvent KeyReader::next(Bytes& bytes) {
  for (;;) {
    if (std::optional<InputEvent> event = bytes.pendingEvent()) return *event;
    while (decoder_.hasReport()) decoder_.takeReport();
    if (decoder_.hasKey()) {
      InputEvent event;
      event.kind = InputEvent::Kind::kKey;
      event.key = decoder_.takeKey();
      return event;
    }
    // Tested after the keys, so those that endOfInput flushes still come out before the end.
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

bool KeyReader::readMore(Bytes& bytes, int timeoutMs) {
  if (ended_) return false;
  switch (bytes.wait(decoder_, timeoutMs)) {
    case Bytes::Wait::kFed:
      return true;
    case Bytes::Wait::kTimedOut:
      // An unfinished sequence is left to next() and its Escape timeout.
      return false;
    case Bytes::Wait::kEnded:
      ended_ = true;
      decoder_.endOfInput();
      return false;
  }
  return false;
}

}  // namespace dulk
