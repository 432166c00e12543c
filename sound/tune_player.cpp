/*
 * Turns tune text into queued notes and rests, one command at a time. TuneReader's loop takes a
 * command letter from TextStack, and the command's handler then takes its arguments from the same
 * stack. A tune reference pushes a further text; running out of it pops back to the place just
 * after the reference. Handlers write straight into the player's settings through a reference, so
 * later commands and later calls see each change. Any handler that returns false ends the whole
 * call.
 */
#include "sound/tune_player.h"

#include <array>
#include <utility>
#include <vector>

#include "runtime/error_numbers.h"

namespace dulk {
namespace {

constexpr uint8_t kStringKind = 3;
constexpr size_t kReferenceBytes = 5;
// At tempo 120 this gives 139825 / 120 = 1165 units; at 32, the lowest tempo, 4369, which still
// fits uint16_t.
constexpr uint32_t kWholeNoteAtTempo1 = 139825;  // sound units of a whole note times tempo
constexpr int kTopOctave = 6;
// Seven octaves of 12 semitones: number 84 is semitone 11 of octave 6, the last one the table and
// kTopOctave cover.
constexpr uint16_t kHighestNoteNumber = 84;
constexpr uint16_t kMaxLength = 64;  // the shortest note: 1/64 of a whole note
constexpr uint16_t kLowestTempo = 32;
constexpr uint16_t kHighestTempo = 255;

// Divisors of the semitones C, C#, D, ... B of octave 0.
constexpr std::array<uint16_t, 12> kSemitoneDivisor = {18078, 17016, 16070, 15225, 14463, 13559,
                                                       12761, 12052, 11418, 10847, 10220, 9642};
// Semitone index of the note letters A to G.
constexpr std::array<int, 7> kLetterSemitone = {9, 11, 0, 2, 4, 5, 7};

int upper(int c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }
bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// How far a total is shifted right to get its silent part: staccato keeps 1/2 silent, normal 1/8.
// Legato's 16 gives 0, because even a dotted whole note at tempo 32 stays below 2 * 4369 units.
int silentShift(Articulation articulation) {
  switch (articulation) {
    case Articulation::kStaccato:
      return 1;
    case Articulation::kLegato:
      return 16;
    case Articulation::kNormal:
      break;
  }
  return 3;
}

// The texts being read: the text passed to playTune, then one more for each
// tune reference being followed.
class TextStack {
 public:
  static constexpr int kEnd = -1;

  explicit TextStack(std::string_view text) { frames_.push_back({text, 0}); }

  int depth() const { return static_cast<int>(frames_.size()) - 1; }
  bool atEnd() const { return top().pos == top().text.size(); }
  // The cast keeps bytes from 0x80 up positive, so none of them can be mistaken for kEnd.
  int peek() const { return atEnd() ? kEnd : static_cast<unsigned char>(top().text[top().pos]); }
  int take() {
    const int c = peek();
    if (c != kEnd) ++top().pos;
    return c;
  }
  void skipBlanks() {
    while (isBlank(peek())) ++top().pos;
  }
  size_t remaining() const { return top().text.size() - top().pos; }
  void enter(std::string_view text) { frames_.push_back({text, 0}); }
  void leave() { frames_.pop_back(); }

  // Blanks, then a run of digits; nullopt when no digit follows.
  std::optional<uint16_t> number() {
    skipBlanks();
    if (!isDigit(peek())) return std::nullopt;
    uint32_t value = 0;
    while (isDigit(peek())) {
      value = value * 10 + static_cast<uint32_t>(take() - '0');
      // Clamping after each digit keeps the next step at 655,359 or less, so value cannot wrap
      // however long the run is.
      if (value > UINT16_MAX) value = UINT16_MAX;
    }
    return static_cast<uint16_t>(value);
  }

 private:
  struct Frame {
    std::string_view text;
    size_t pos;
  };
  Frame& top() { return frames_.back(); }
  const Frame& top() const { return frames_.back(); }

  std::vector<Frame> frames_;
};

// One call of playTune: reads commands and queues their entries.
class TuneReader {
 public:
  TuneReader(NoteSink& notes, const TunePlayer::TuneLookup& lookup, PlayerSettings& settings,
             std::string_view text)
      : notes_(notes), lookup_(lookup), settings_(settings), text_(text) {}

  // Reads to the end of the text; false at the first fault.
  bool run() {
    for (;;) {
      text_.skipBlanks();
      if (text_.atEnd()) {
        if (text_.depth() == 0) return true;
        // The loop starts over after a pop because the outer text may be at its end too.
        text_.leave();
        continue;
      }
      if (!command(upper(text_.take()))) return false;
    }
  }

 private:
  bool command(int c) {
    if (c >= 'A' && c <= 'G') return note(c);
    switch (c) {
      case 'P':
        return rest();
      case 'N':
        return noteNumber();
      case 'L':
        return setting(1, kMaxLength, [&](uint16_t n) { settings_.defaultLength = n; });
      case 'O':
        return setting(0, kTopOctave, [&](uint16_t n) { settings_.octave = n; });
      case 'T':
        return setting(kLowestTempo, kHighestTempo, [&](uint16_t n) {
          settings_.tempo = n;
          settings_.wholeNote = static_cast<uint16_t>(kWholeNoteAtTempo1 / n);
        });
      // At the lowest or highest octave a step is ignored, not a fault.
      case '<':
        if (settings_.octave > 0) --settings_.octave;
        return true;
      case '>':
        if (settings_.octave < kTopOctave) ++settings_.octave;
        return true;
      case 'M':
        return mode();
      case 'X':
        return reference();
      case ',':
      case ';':
        return true;
      default:
        return false;
    }
  }

  // Applies the number only once it is present and in range, so a faulty command leaves its
  // setting as it was.
  template <typename Apply>
  bool setting(uint16_t lowest, uint16_t highest, Apply apply) {
    const std::optional<uint16_t> n = text_.number();
    if (!n || *n < lowest || *n > highest) return false;
    apply(*n);
    return true;
  }

  // E and B take no sharp and C and F no flat, which also keeps semitone within 0..11 for the
  // table.
  bool note(int letter) {
    int semitone = kLetterSemitone[static_cast<size_t>(letter - 'A')];
    text_.skipBlanks();
    const int accidental = text_.peek();
    if (accidental == '#' || accidental == '+') {
      if (letter == 'E' || letter == 'B') return false;
      text_.take();
      ++semitone;
    } else if (accidental == '-') {
      if (letter == 'C' || letter == 'F') return false;
      text_.take();
      --semitone;
    }
    // Each octave up halves the divisor: A in octave 4 is 10847 >> 4 = 677.
    const auto divisor =
        static_cast<uint16_t>(kSemitoneDivisor[static_cast<size_t>(semitone)] >> settings_.octave);
    return lengthAndQueue(divisor);
  }

  bool rest() { return lengthAndQueue(kSilentDivisor); }

  // Steps 4 to 7 of a note: the optional length, the dots, the entry.
  bool lengthAndQueue(uint16_t divisor) {
    // A bad length returns before anything is queued. With no number the default length applies:
    // 1165 / 4 = 291 units.
    const std::optional<uint16_t> length = text_.number();
    if (length && (*length == 0 || *length > kMaxLength)) return false;
    const uint16_t base = settings_.wholeNote / length.value_or(settingsLength());
    queueDotted(divisor, base);
    return true;
  }

  // Number 0 is a rest; the others count semitones from C of octave 0 and ignore the octave
  // setting. Number 58 has index 57, so semitone 9 of octave 4, divisor 677.
  bool noteNumber() {
    const std::optional<uint16_t> n = text_.number();
    if (!n || *n > kHighestNoteNumber) return false;
    uint16_t divisor = kSilentDivisor;
    if (*n > 0) {
      const int index = *n - 1;
      divisor =
          static_cast<uint16_t>(kSemitoneDivisor[static_cast<size_t>(index % 12)] >> (index / 12));
    }
    queueDotted(divisor, settings_.wholeNote / settingsLength());
    return true;
  }

  // Each dot adds half of what was added before: 291 becomes 436 with one dot and 508 with two.
  // Once step reaches 0, further dots add nothing.
  void queueDotted(uint16_t divisor, uint32_t base) {
    uint32_t step = base;
    uint32_t total = base;
    for (;;) {
      text_.skipBlanks();
      if (text_.peek() != '.') break;
      text_.take();
      step /= 2;
      total += step;
    }
    // The gap is taken out of the total, so articulation never changes the tempo: 436 units in
    // normal mode are 382 sounding and 54 silent.
    const auto gap = static_cast<uint16_t>(total >> silentShift(settings_.articulation));
    notes_.queueNote(divisor, total - gap, gap);
  }

  bool mode() {
    switch (upper(text_.take())) {  // the letter follows at once: no blanks skipped
      case 'F':
        settings_.background = false;
        return true;
      case 'B':
        settings_.background = true;
        return true;
      case 'N':
        settings_.articulation = Articulation::kNormal;
        return true;
      case 'L':
        settings_.articulation = Articulation::kLegato;
        return true;
      case 'S':
        settings_.articulation = Articulation::kStaccato;
        return true;
      default:
        return false;
    }
  }

  bool reference() {
    text_.skipBlanks();
    // With five bytes known to be there, the take() calls below cannot return kEnd. They skip no
    // blanks, since an index byte may have any value.
    if (text_.remaining() < kReferenceBytes || text_.take() != kStringKind) return false;
    uint32_t index = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      index |= static_cast<uint32_t>(text_.take()) << shift;
    }
    if (text_.depth() >= TunePlayer::kMaxDepth) return false;
    if (referencesFollowed_ >= TunePlayer::kMaxReferences) return false;
    ++referencesFollowed_;
    // Calling an empty std::function would throw, so a player without a lookup treats every
    // reference as not found.
    const std::optional<std::string_view> tune = lookup_ ? lookup_(index) : std::nullopt;
    if (!tune) return false;
    text_.enter(*tune);
    return true;
  }

  // Stays within 1..64, as only L changes it, so dividing by it is sound.
  uint16_t settingsLength() const { return static_cast<uint16_t>(settings_.defaultLength); }

  NoteSink& notes_;
  const TunePlayer::TuneLookup& lookup_;
  PlayerSettings& settings_;
  TextStack text_;
  // Counts for the whole call and is not lowered when a text is left, unlike the depth.
  int referencesFollowed_ = 0;
};

}  // namespace

// Index 0x0102 gives the bytes 3, 2, 1, 0, 0. Zero bytes can occur, so pass the result on with its
// length, not as a C string.
std::string tuneReference(uint32_t index) {
  std::string reference(1, static_cast<char>(kStringKind));
  for (int shift = 0; shift < 32; shift += 8) {
    reference.push_back(static_cast<char>((index >> shift) & 0xFF));
  }
  return reference;
}

TunePlayer::TunePlayer(NoteSink& notes, TuneLookup lookup)
    : notes_(notes), lookup_(std::move(lookup)) {}

uint16_t TunePlayer::playTune(std::string_view text) {
  TuneReader reader(notes_, lookup_, settings_, text);
  if (!reader.run()) return kErrorBadArgument;
  // Checked after the run, so an MF or MB inside this text already decides; a faulty tune returns
  // without waiting.
  if (!settings_.background) notes_.waitForegroundEnd();
  return 0;
}

}  // namespace dulk
