// The page's keyboard as the program sees it: the bytes a terminal would send
// for each key, from the page through the input ring, decoded by the same key
// decoder as on a real terminal, with the same Escape timeout. The page never
// ends the input: the program ends only by itself.
#pragma once

#include "console/console.h"
#include "console/key_decoder.h"
#include "web/shared_block.h"

namespace dulk::web {

class WebTerminal final : public InputSource {
 public:
  static constexpr int kEscapeTimeoutMs = 40;

  explicit WebTerminal(SharedBlock& shared) : shared_(shared) {}

  InputEvent next() override;

 private:
  // Feeds every byte waiting in the ring to the decoder; false when none did.
  bool readKeys();

  SharedBlock& shared_;
  KeyDecoder decoder_{KeyDecoder::Timing::kTimed};
};

}  // namespace dulk::web
