#include "console/key_decoder.h"

#include "console/cp437.h"
#include "runtime/invariant.h"

namespace dulk {

namespace {

constexpr uint8_t kEsc = 0x1b;
constexpr uint8_t kDel = 0x7f;

bool isCsiParameter(uint8_t b) { return b >= 0x30 && b <= 0x3f; }
bool isCsiIntermediate(uint8_t b) { return b >= 0x20 && b <= 0x2f; }
bool isCsiFinal(uint8_t b) { return b >= 0x40 && b <= 0x7e; }
bool isPrintableAscii(uint8_t b) { return b >= 0x20 && b <= 0x7e; }

}  // namespace

void KeyDecoder::feed(uint8_t byte) {
  switch (state_) {
    case State::kGround:
      feedGround(byte);
      return;
    case State::kEscape:
      feedEscape(byte);
      return;
    case State::kCsiStart:
    case State::kCsiParameters:
    case State::kCsiIntermediate:
      feedCsi(byte);
      return;
    case State::kLinuxFunction:
      // ESC [ [ A..E (F1-F5): the letter ends the key, whatever it is.
      state_ = State::kGround;
      if (!isPrintableAscii(byte)) {
        abandon(byte);
        return;
      }
      emit(0);
      return;
    case State::kSs3:
      // ESC O x: one key; ESC O D is the Left arrow in cursor-key application mode.
      state_ = State::kGround;
      if (!isPrintableAscii(byte)) {
        abandon(byte);
        return;
      }
      emit(byte == 'D' ? kKeyLeft : 0);
      return;
    case State::kUtf8:
      feedUtf8(byte);
      return;
    case State::kOscStart:
    case State::kOsc:
    case State::kOscEscape:
      feedOsc(byte);
      return;
  }
}

void KeyDecoder::feedGround(uint8_t byte) {
  if (byte == kEsc) {
    state_ = State::kEscape;
  } else if (byte == kDel || byte == kKeyBackspace) {
    emit(kKeyBackspace);
  } else if (byte < 0x80) {
    emit(byte);
  } else if (!charset_.isUtf8()) {
    emit(charset_.typedByte(byte));
  } else if (byte >= 0xc2 && byte <= 0xf4) {
    // A UTF-8 lead byte: 2, 3 or 4 bytes in all. The first continuation byte's
    // range excludes overlong forms (E0, F0), surrogates (ED) and code points
    // beyond U+10FFFF (F4).
    state_ = State::kUtf8;
    utf8Low_ = 0x80;
    utf8High_ = 0xbf;
    if (byte < 0xe0) {
      utf8Needed_ = 1;
      utf8Value_ = byte & 0x1f;
    } else if (byte < 0xf0) {
      utf8Needed_ = 2;
      utf8Value_ = byte & 0x0f;
      if (byte == 0xe0) utf8Low_ = 0xa0;
      if (byte == 0xed) utf8High_ = 0x9f;
    } else {
      utf8Needed_ = 3;
      utf8Value_ = byte & 0x07;
      if (byte == 0xf0) utf8Low_ = 0x90;
      if (byte == 0xf4) utf8High_ = 0x8f;
    }
  } else {
    emit(0);  // a stray continuation byte or a lead byte that is never valid
  }
}

void KeyDecoder::feedEscape(uint8_t byte) {
  if (byte == '[') {
    state_ = State::kCsiStart;
    return;
  }
  if (byte == 'O') {
    state_ = State::kSs3;
    return;
  }
  if (byte == kEsc) {
    emit(kKeyEscape);  // the first ESC was a lone Escape; the second one waits
    return;
  }
  if (byte == ']' && timing_ == Timing::kTimed) {
    state_ = State::kOscStart;
    sequence_.clear();
    return;
  }
  state_ = State::kGround;
  if (timing_ == Timing::kUntimed) {
    emit(kKeyEscape);
    feedGround(byte);
    return;
  }
  // Alt+key: one key of code 0, also for Alt with a UTF-8 character.
  // An invalid byte after ESC gives its own 0, which stands for the Alt key.
  if (byte >= 0x80 && charset_.isUtf8()) {
    feedGround(byte);
    altPrefix_ = state_ == State::kUtf8;
    return;
  }
  emit(0);
}

void KeyDecoder::feedCsi(uint8_t byte) {
  if (state_ == State::kCsiStart && byte == '[') {
    state_ = State::kLinuxFunction;
    return;
  }
  if (state_ == State::kCsiStart) {
    csiPrivate_ = byte == '?';
    sequence_.clear();
  }
  if (csiPrivate_ && sequence_.size() < kMaxReport) sequence_ += static_cast<char>(byte);
  if (isCsiParameter(byte) && state_ != State::kCsiIntermediate) {
    state_ = State::kCsiParameters;
    return;
  }
  if (isCsiIntermediate(byte)) {
    state_ = State::kCsiIntermediate;
    return;
  }
  if (isCsiFinal(byte)) {
    const bool plain = state_ == State::kCsiStart;
    state_ = State::kGround;
    // ESC [ ? ... c answers a device attributes request.
    if (csiPrivate_ && byte == 'c') {
      reports_.push_back(sequence_);
      return;
    }
    // Only the plain ESC [ D is Left; ESC [ 1 ; 5 D and the like are other keys.
    emit(plain && byte == 'D' ? kKeyLeft : 0);
    return;
  }
  abandon(byte);
}

void KeyDecoder::feedUtf8(uint8_t byte) {
  if (byte < utf8Low_ || byte > utf8High_) {
    abandon(byte);
    return;
  }
  utf8Low_ = 0x80;
  utf8High_ = 0xbf;
  utf8Value_ = (utf8Value_ << 6) | (byte & 0x3f);
  if (--utf8Needed_ > 0) return;
  state_ = State::kGround;
  if (altPrefix_) {
    altPrefix_ = false;
    emit(0);
    return;
  }
  emit(cp437FromCodePoint(utf8Value_));
}

void KeyDecoder::feedOsc(uint8_t byte) {
  if (state_ == State::kOscStart) {
    if (byte < '0' || byte > '9') {
      // Alt+] and a key of its own.
      state_ = State::kGround;
      emit(0);
      feedGround(byte);
      return;
    }
    state_ = State::kOsc;
    sequence_ = static_cast<char>(byte);
    return;
  }
  if (state_ == State::kOscEscape) {
    if (byte == '\\') {
      state_ = State::kGround;
      reports_.push_back(sequence_);
      return;
    }
    replayOsc();
    feed(kEsc);
    feed(byte);
    return;
  }
  if (byte == 0x07) {
    state_ = State::kGround;
    reports_.push_back(sequence_);
  } else if (byte == kEsc) {
    state_ = State::kOscEscape;
  } else if (isPrintableAscii(byte) && sequence_.size() < kMaxReport) {
    sequence_ += static_cast<char>(byte);
  } else {
    replayOsc();
    feed(byte);
  }
}

void KeyDecoder::replayOsc() {
  state_ = State::kGround;
  emit(0);  // Alt+]
  for (char c : sequence_) feedGround(static_cast<uint8_t>(c));
  sequence_.clear();
}

void KeyDecoder::abandon(uint8_t byte) {
  state_ = State::kGround;
  altPrefix_ = false;
  emit(0);
  feedGround(byte);
}

void KeyDecoder::timeout() {
  if (state_ == State::kGround) return;
  if (state_ == State::kOsc || state_ == State::kOscEscape) {
    const bool escapeLast = state_ == State::kOscEscape;
    replayOsc();
    if (escapeLast) emit(kKeyEscape);
    return;
  }
  emit(state_ == State::kEscape ? kKeyEscape : 0);
  state_ = State::kGround;
  altPrefix_ = false;
}

std::string KeyDecoder::takeReport() {
  DULK_CHECK(!reports_.empty(), "takeReport with no report");
  std::string report = std::move(reports_.front());
  reports_.pop_front();
  return report;
}

KeyCode KeyDecoder::takeKey() {
  DULK_CHECK(!keys_.empty(), "takeKey with no key decoded");
  const KeyCode key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace dulk
