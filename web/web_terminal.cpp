/*
 * Drains key bytes from the shared ring into the decoder, sleeping on the write index while the
 * ring is empty.
 */
#include "web/web_terminal.h"

#include <algorithm>
#include <cstdint>

namespace dulk::web {

bool WebTerminal::InputRing::readKeys(KeyDecoder& decoder) {
  const auto w = static_cast<uint32_t>(shared.load(kInWrite));
  auto r = static_cast<uint32_t>(shared.load(kInRead));
  if (r == w) return false;
  // Indices run freely and are masked only here, which needs a power-of-two kSize.
  for (; r != w; ++r) decoder.feed(shared.in.data[r & (shared.in.kSize - 1)]);
  shared.store(kInRead, static_cast<int32_t>(r));
  shared.wake(kInRead);
  return true;
}

KeyReader::Bytes::Wait WebTerminal::InputRing::wait(KeyDecoder& decoder, int timeoutMs) {
  // Taken before draining, so a write landing in between ends the wait below at once.
  const int32_t seen = shared.load(kInWrite);
  if (readKeys(decoder)) return Wait::kFed;
  if (timeoutMs >= 0) {
    shared.waitWhile(kInWrite, seen, timeoutMs);
    return readKeys(decoder) ? Wait::kFed : Wait::kTimedOut;
  }
  shared.store(kWaitingAt, seen);
  shared.store(kWaiting, 1);
  shared.wake(kWaiting);
  shared.waitWhile(kInWrite, seen);
  shared.store(kWaiting, 0);
  // Nothing was fed after waking; the next call drains the ring.
  return Wait::kFed;
}

InputEvent WebTerminal::next() { return reader_.next(input_); }

}  // namespace dulk::web
