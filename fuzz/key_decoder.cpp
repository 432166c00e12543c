// The key decoder with random timing: terminal bytes with Escape timeouts
// between them at random, on a timed and an untimed decoder. Every key is a code
// 0..255 or Left, no byte gives more than one key, a timeout leaves nothing
// waiting, a printable byte with nothing waiting is its own key at once, and a
// timeout while nothing waits changes nothing.
#include "console/key_decoder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using dulk::KeyCode;
using dulk::KeyDecoder;

[[noreturn]] void fail(const char* what, size_t step) {
  std::fprintf(stderr, "key decoder: %s (at input step %zu)\n", what, step);
  std::abort();
}

void drain(KeyDecoder& decoder, std::vector<KeyCode>& keys, size_t step) {
  while (decoder.hasKey()) {
    const KeyCode key = decoder.takeKey();
    if (!((key >= 0 && key <= 0xFF) || key == dulk::kKeyLeft)) fail("key out of range", step);
    keys.push_back(key);
  }
}

struct Event {
  bool timeout;
  uint8_t byte;
};

std::vector<KeyCode> decode(KeyDecoder::Timing timing, const std::vector<Event>& events,
                            bool onlyIdleTimeouts) {
  KeyDecoder decoder(timing);
  std::vector<KeyCode> keys;
  size_t bytes = 0;
  for (size_t step = 0; step < events.size(); ++step) {
    const Event& e = events[step];
    if (e.timeout) {
      if (onlyIdleTimeouts && decoder.waiting()) continue;
      decoder.timeout();
      if (decoder.waiting()) fail("still waiting after a timeout", step);
    } else {
      const bool idle = !decoder.waiting();
      const size_t before = keys.size();
      decoder.feed(e.byte);
      ++bytes;
      drain(decoder, keys, step);
      if (idle && e.byte >= 0x20 && e.byte <= 0x7E &&
          (decoder.waiting() || keys.size() != before + 1 || keys.back() != e.byte)) {
        fail("a printable byte with nothing waiting is not its own key", step);
      }
    }
    drain(decoder, keys, step);
    if (keys.size() > bytes) fail("more keys than bytes", step);
  }
  decoder.endOfInput();
  drain(decoder, keys, events.size());
  if (decoder.waiting()) fail("still waiting at the end of input", events.size());
  if (keys.size() > bytes) fail("more keys than bytes", events.size());
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<Event> events;
  std::vector<Event> bytesOnly;
  while (in.remaining_bytes() > 0) {
    const uint8_t byte = in.ConsumeIntegral<uint8_t>();
    // One byte in eight (by value) is a timeout instead, so that sequences get cut.
    const bool timeout = in.ConsumeProbability<float>() < 0.125f;
    events.push_back({timeout, byte});
    if (!timeout) bytesOnly.push_back({false, byte});
  }
  for (KeyDecoder::Timing timing : {KeyDecoder::Timing::kTimed, KeyDecoder::Timing::kUntimed}) {
    decode(timing, events, false);
    if (decode(timing, events, true) != decode(timing, bytesOnly, false)) {
      fail("a timeout while nothing waited changed the keys", 0);
    }
  }
  return 0;
}
