// The page's terminal as the program sees it: bytes out through the terminal
// ring to xterm.js, keys in through the input ring from xterm.js, decoded by the
// same key decoder as on a real terminal, with the same Escape timeout. The
// window is always 80 x 25 (the page scales its font instead), so there are no
// resizes, and the page never ends the input: the program ends only by itself.
#pragma once

#include <string_view>

#include "console/console.h"
#include "console/key_decoder.h"
#include "console/key_reader.h"
#include "console/terminal_mirror.h"
#include "web/shared_block.h"

namespace dulk::web {

class WebTerminal final : public ByteSink, public InputSource {
 public:
  static constexpr int kEscapeTimeoutMs = 40;

  explicit WebTerminal(SharedBlock& shared) : shared_(shared) {}

  // Waits while the ring is full (the page takes bytes as fast as xterm.js
  // accepts them).
  void write(std::string_view bytes) override;
  InputEvent next() override;

 private:
  // The input ring, for the key reader; it never ends.
  struct InputRing final : KeyReader::Bytes {
    explicit InputRing(SharedBlock& s) : shared(s) {}
    Wait wait(KeyDecoder& decoder, int timeoutMs) override;
    // Feeds every byte waiting in the ring to the decoder; false when none did.
    bool readKeys(KeyDecoder& decoder);
    SharedBlock& shared;
  };

  SharedBlock& shared_;
  InputRing input_{shared_};
  KeyReader reader_{kEscapeTimeoutMs, KeyDecoder::Timing::kTimed};
};

}  // namespace dulk::web
