// The tune-string player: interprets music macro language text (notes A-G with
// accidentals, lengths and dots, P rests, N note numbers, L, O, T, < and >, MN ML
// MS MF MB, X tune references, "," and ";") and queues one entry per note and
// rest. Settings carry over from one call to the next; only construction sets
// them (octave 4, length 4, tempo 120, whole note 1165 units, normal, foreground).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sound/note_sink.h"

namespace dulk {

enum class Articulation { kNormal, kLegato, kStaccato };

struct PlayerSettings {
  int octave = 4;
  int defaultLength = 4;
  int tempo = 120;
  uint16_t wholeNote = 1165;  // sound units
  Articulation articulation = Articulation::kNormal;
  bool background = false;

  friend bool operator==(const PlayerSettings&, const PlayerSettings&) = default;
};

// A tune reference: the kind byte 3 and four bytes that locate a stored tune
// string (its index in the tune table, little-endian).
std::string tuneReference(uint32_t index);

class TunePlayer {
 public:
  // Finds the stored string for the four locating bytes of a reference, or
  // nullopt when none is stored there (error 5). The string must stay in place
  // while it plays: it is read where it is stored, never copied.
  using TuneLookup = std::function<std::optional<std::string_view>(uint32_t index)>;
  // What bounds the work of one call. References nest at most kMaxDepth deep,
  // and one call follows at most kMaxReferences of them; the reference one level
  // deeper (a string that refers to itself, say), or one more than that, is
  // error 5. The text and each string a reference leads to are read once, front
  // to back, and every entry comes from at least one of their bytes, so one call
  // reads, and queues, at most the length of its text plus kMaxReferences times
  // the length of the longest stored string (the program's own calls follow one
  // reference each).
  static constexpr int kMaxDepth = 16;
  static constexpr int kMaxReferences = 256;

  TunePlayer(NoteSink& notes, TuneLookup lookup);

  // Plays one tune string. Returns 0, or the run-time error number (5) for a
  // faulty string: parsing stops at the fault, entries queued before it stay
  // queued and settings changed before it keep their values. At the end of the
  // text, in foreground mode, waits for the end of the tune (waitForegroundEnd);
  // in background mode returns at once. Numbers are read as unsigned 16-bit
  // values; a run of digits above 65,535 counts as 65,535 (out of range for every
  // command). A command's arguments never run on past the end of a referenced
  // string into the text that refers to it.
  [[nodiscard]] uint16_t playTune(std::string_view text);
  const PlayerSettings& settings() const { return settings_; }

 private:
  NoteSink& notes_;
  TuneLookup lookup_;
  PlayerSettings settings_;
};

}  // namespace dulk
