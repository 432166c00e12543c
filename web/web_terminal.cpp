#include "web/web_terminal.h"

#include <cstdint>

namespace dulk::web {

bool WebTerminal::readKeys() {
  const auto w = static_cast<uint32_t>(shared_.load(kInWrite));
  auto r = static_cast<uint32_t>(shared_.load(kInRead));
  if (r == w) return false;
  for (; r != w; ++r) decoder_.feed(shared_.in.data[r & (shared_.in.kSize - 1)]);
  shared_.store(kInRead, static_cast<int32_t>(r));
  shared_.wake(kInRead);
  return true;
}

InputEvent WebTerminal::next() {
  for (;;) {
    if (decoder_.hasKey()) {
      InputEvent event;
      event.kind = InputEvent::Kind::kKey;
      event.key = decoder_.takeKey();
      return event;
    }
    const int32_t seen = shared_.load(kInWrite);
    if (readKeys()) continue;
    if (decoder_.waiting()) {
      // Wait for the rest of a sequence only as long as the Escape timeout.
      shared_.waitWhile(kInWrite, seen, kEscapeTimeoutMs);
      if (!readKeys()) decoder_.timeout();
      continue;
    }
    shared_.store(kWaitingAt, seen);
    shared_.store(kWaiting, 1);
    shared_.wake(kWaiting);
    shared_.waitWhile(kInWrite, seen);
    shared_.store(kWaiting, 0);
  }
}

}  // namespace dulk::web
