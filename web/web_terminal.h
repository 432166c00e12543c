// The page's keyboard as the program sees it: the bytes a terminal would send
// for each key, from the page through the input ring, decoded by the same key
// decoder as on a real terminal, with the same Escape timeout. The page never
// ends the input: the program ends only by itself.
#pragma once

#include "console/console.h"
#include "console/key_decoder.h"
#include "console/key_reader.h"
#include "web/shared_block.h"

namespace dulk::web {

class WebTerminal final : public InputSource {
 public:
  static constexpr int kEscapeTimeoutMs = 40;

  explicit WebTerminal(SharedBlock& shared) : shared_(shared) {}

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
