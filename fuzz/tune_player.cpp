// The tune player on random tune strings and stored strings that refer to one
// another, against a second interpreter of the tune language written from its
// rules (recursive where the player keeps a stack of texts): the same entries in
// the same order, the same error, the same settings afterwards, and again for a
// second call. Besides, every entry is a note of the semitone table in octave 0
// to 6 or a rest, with a sounding part of at least one unit; the end wait comes
// once, last, only after a foreground tune that succeeded. The work of one call
// stays within the bound stated by the player: at most kMaxReferences
// references followed, and no more entries than the bytes of the text and of
// the strings it followed. Afterwards the depth is 0: the next call, "C",
// queues one note and succeeds.
#include "sound/tune_player.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sound/note_sink.h"

namespace {

using dulk::TunePlayer;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "tune player: %s\n", what);
  std::abort();
}

bool validDivisor(uint16_t divisor) {
  constexpr std::array<uint16_t, 12> kOctave0 = {18078, 17016, 16070, 15225, 14463, 13559,
                                                 12761, 12052, 11418, 10847, 10220, 9642};
  if (divisor == dulk::kSilentDivisor) return true;
  for (uint16_t d : kOctave0) {
    for (int octave = 0; octave <= 6; ++octave) {
      if (divisor == (d >> octave)) return true;
    }
  }
  return false;
}

struct Entry {
  uint16_t divisor;
  uint32_t sounding;
  uint16_t gap;
  friend bool operator==(const Entry&, const Entry&) = default;
};

class CheckingSink : public dulk::NoteSink {
 public:
  void queueNote(uint16_t divisor, uint32_t sounding, uint16_t gap) override {
    if (ended) fail("an entry after the end wait");
    if (!validDivisor(divisor)) fail("a divisor that is no note");
    if (sounding == 0) fail("an entry with no sounding unit");
    ++entries;
    queued.push_back({divisor, sounding, gap});
  }
  void waitForegroundEnd() override {
    if (ended) fail("a second end wait");
    ended = true;
  }
  void stopSound() override { fail("the player stopped the sound"); }

  size_t entries = 0;
  bool ended = false;
  std::vector<Entry> queued;
};

// The second interpreter. One string is read by one call of run(); a reference
// reads its string by a call of its own, one level deeper.
class Model {
 public:
  explicit Model(const std::vector<std::string>& stored) : stored_(stored) {}

  // 0 or 5, and the entries queued.
  int play(std::string_view text, std::vector<Entry>& out) {
    out_ = &out;
    references_ = 0;
    return run(text, 0) ? 0 : 5;
  }

  int octave = 4;
  int length = 4;
  int tempo = 120;
  uint32_t whole = 1165;
  int silentShift = 3;  // normal 3, legato 16, staccato 1
  bool background = false;

 private:
  static constexpr uint16_t kTable[12] = {18078, 17016, 16070, 15225, 14463, 13559,
                                          12761, 12052, 11418, 10847, 10220, 9642};

  struct Reader {
    std::string_view text;
    size_t at = 0;
    bool end() const { return at >= text.size(); }
    int peek() const { return end() ? -1 : static_cast<unsigned char>(text[at]); }
    void blanks() {
      while (peek() == ' ' || peek() == '\t' || peek() == '\n') ++at;
    }
    // Blanks, then digits (their value held at 65,535 at most); -1 for none.
    long number() {
      blanks();
      if (peek() < '0' || peek() > '9') return -1;
      long n = 0;
      while (peek() >= '0' && peek() <= '9') n = std::min(65535L, n * 10 + (text[at++] - '0'));
      return n;
    }
  };

  static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

  void queue(Reader& r, uint16_t divisor, uint32_t base) {
    uint32_t step = base;
    uint32_t total = base;
    for (;;) {
      r.blanks();
      if (r.peek() != '.') break;
      ++r.at;
      step /= 2;
      total += step;
    }
    const auto gap = static_cast<uint16_t>(total >> silentShift);
    out_->push_back({divisor, total - gap, gap});
  }

  // After a note's divisor or a rest: the optional length, the dots.
  bool lengthThenQueue(Reader& r, uint16_t divisor) {
    const long n = r.number();
    if (n == 0 || n > 64) return false;
    queue(r, divisor, whole / static_cast<uint32_t>(n < 0 ? length : n));
    return true;
  }

  bool run(std::string_view text, int depth) {
    Reader r{text};
    for (;;) {
      r.blanks();
      if (r.end()) return true;
      const int c = upper(r.peek());
      ++r.at;
      if (c >= 'A' && c <= 'G') {
        static constexpr int kLetter[7] = {9, 11, 0, 2, 4, 5, 7};
        int semitone = kLetter[c - 'A'];
        r.blanks();
        if (r.peek() == '#' || r.peek() == '+') {
          if (c == 'E' || c == 'B') return false;
          ++r.at;
          ++semitone;
        } else if (r.peek() == '-') {
          if (c == 'C' || c == 'F') return false;
          ++r.at;
          --semitone;
        }
        if (!lengthThenQueue(r, static_cast<uint16_t>(kTable[semitone] >> octave))) return false;
        continue;
      }
      long n = 0;
      switch (c) {
        case 'P':
          if (!lengthThenQueue(r, 36)) return false;
          break;
        case 'N':
          n = r.number();
          if (n < 0 || n > 84) return false;
          queue(r, n == 0 ? 36 : static_cast<uint16_t>(kTable[(n - 1) % 12] >> ((n - 1) / 12)),
                whole / static_cast<uint32_t>(length));
          break;
        case 'L':
          n = r.number();
          if (n < 1 || n > 64) return false;
          length = static_cast<int>(n);
          break;
        case 'O':
          n = r.number();
          if (n < 0 || n > 6) return false;
          octave = static_cast<int>(n);
          break;
        case 'T':
          n = r.number();
          if (n < 32 || n > 255) return false;
          tempo = static_cast<int>(n);
          whole = 139825 / static_cast<uint32_t>(n);
          break;
        case '<':
          octave = std::max(0, octave - 1);
          break;
        case '>':
          octave = std::min(6, octave + 1);
          break;
        case 'M': {
          const int m = upper(r.peek());  // at once: no blanks
          ++r.at;
          if (m == 'F' || m == 'B') {
            background = m == 'B';
          } else if (m == 'N' || m == 'L' || m == 'S') {
            silentShift = m == 'N' ? 3 : m == 'L' ? 16 : 1;
          } else {
            return false;
          }
          break;
        }
        case 'X': {
          r.blanks();
          if (text.size() - r.at < 5 || r.peek() != 3) return false;
          uint32_t index = 0;
          for (int i = 0; i < 4; ++i) {
            index |= static_cast<uint32_t>(static_cast<unsigned char>(text[r.at + 1 + i]))
                     << (8 * i);
          }
          r.at += 5;
          if (depth >= TunePlayer::kMaxDepth || references_ >= TunePlayer::kMaxReferences) {
            return false;
          }
          ++references_;
          if (index >= stored_.size() || !run(stored_[index], depth + 1)) return false;
          break;
        }
        case ',':
        case ';':
          break;
        default:
          return false;
      }
    }
  }

  const std::vector<std::string>& stored_;
  std::vector<Entry>* out_ = nullptr;
  int references_ = 0;
};

void compareSettings(const dulk::PlayerSettings& s, const Model& m) {
  const int shift = s.articulation == dulk::Articulation::kNormal   ? 3
                    : s.articulation == dulk::Articulation::kLegato ? 16
                                                                    : 1;
  if (s.octave != m.octave || s.defaultLength != m.length || s.tempo != m.tempo ||
      s.wholeNote != m.whole || shift != m.silentShift || s.background != m.background) {
    fail("the settings differ from the second interpreter's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> stored(in.ConsumeIntegralInRange<size_t>(0, 6));
  for (std::string& s : stored) s = in.ConsumeRandomLengthString(64);
  const std::string text = in.ConsumeRemainingBytesAsString();

  size_t lookups = 0;
  size_t bytesFollowed = 0;
  CheckingSink sink;
  TunePlayer player(sink, [&](uint32_t index) -> std::optional<std::string_view> {
    ++lookups;
    if (index >= stored.size()) return std::nullopt;
    bytesFollowed += stored[index].size();
    return std::string_view(stored[index]);
  });

  Model model(stored);
  std::vector<Entry> expected;
  const int expectedError = model.play(text, expected);

  const uint16_t error = player.playTune(text);
  if (error != expectedError) fail("the error differs from the second interpreter's");
  if (sink.queued != expected) fail("the entries differ from the second interpreter's");
  compareSettings(player.settings(), model);
  if (lookups > static_cast<size_t>(TunePlayer::kMaxReferences)) fail("too many references");
  if (sink.entries > text.size() + bytesFollowed) fail("more entries than bytes read");
  const bool shouldEnd = error == 0 && !player.settings().background;
  if (sink.ended != shouldEnd) fail("the end wait is missing or out of place");

  const dulk::PlayerSettings& s = player.settings();
  if (s.octave < 0 || s.octave > 6 || s.defaultLength < 1 || s.defaultLength > 64 || s.tempo < 32 ||
      s.tempo > 255 || s.wholeNote != 139825 / s.tempo) {
    fail("a setting out of its range");
  }

  sink.ended = false;
  sink.queued.clear();
  expected.clear();
  model.play("C", expected);
  if (player.playTune("C") != 0 || sink.queued.size() != 1) fail("the next call was not fresh");
  if (sink.queued != expected) fail("the next call differs from the second interpreter's");
  return 0;
}
