// From bytes to input events, the same on every terminal: the keys the decoder
// gives, one at a time; while the decoder waits for the rest of a sequence, more
// bytes for as long as the Escape timeout, and then the timeout; once the bytes
// end, whatever the decoder still held, then the end, as often as asked.
#pragma once

#include <optional>
#include <string>

#include "console/charset.h"
#include "console/console.h"
#include "console/key_decoder.h"

namespace dulk {

class KeyReader {
 public:
  // Where the bytes come from: a terminal, the page's input ring, a script.
  class Bytes {
   public:
    enum class Wait { kFed, kTimedOut, kEnded };

    virtual ~Bytes() = default;
    // Waits up to timeoutMs (-1: with no limit) for bytes, feeds those that came
    // to the decoder and says so (kFed also when something else woke it); or the
    // time ran out with none, or the bytes ended for good.
    virtual Wait wait(KeyDecoder& decoder, int timeoutMs) = 0;
    // An event that comes before the next key (a window change), if one waits.
    virtual std::optional<InputEvent> pendingEvent() { return std::nullopt; }
  };

  KeyReader(int escapeTimeoutMs, KeyDecoder::Timing timing,
            const Charset& charset = Charset::utf8())
      : escapeTimeoutMs_(escapeTimeoutMs), decoder_(timing, charset) {}

  // Answers from the terminal (console/key_decoder.h) are never events: next()
  // drops those nobody took.
  InputEvent next(Bytes& bytes);

  // For a question to the terminal: waits up to timeoutMs for more bytes and
  // takes them in, without handing out keys (they stay for next()). False when
  // none came in that time or the bytes have ended.
  bool readMore(Bytes& bytes, int timeoutMs);
  bool hasReport() const { return decoder_.hasReport(); }
  // The oldest answer taken in; only when hasReport().
  std::string takeReport() { return decoder_.takeReport(); }

 private:
  int escapeTimeoutMs_;
  KeyDecoder decoder_;
  bool ended_ = false;
};

}  // namespace dulk
