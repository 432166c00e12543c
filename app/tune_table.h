// The program's tunes: thirteen named tune strings, stored once at start-up and
// never changed, plus the one the reference page names but never gives any text.
// Every cue is played as "X" followed by a five-byte reference to a stored
// string; the player interprets the stored text in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dulk {

enum class Tune : uint32_t {
  kMenu,
  kReturn,
  kCalculator,
  kStaccato1,
  kStaccato2,
  kStaccato3,
  kCascade2,
  kCascade3,
  kCascade4,
  kCascade5,
  kUsToImperial,
  kKmToMiles,
  kMilesToKm,
  kUnnamed,  // named by the reference page after its third tune; holds no text
};

class TuneTable {
 public:
  static constexpr size_t kCount = 14;

  // Stores the tune strings in their variables (start-up only).
  void store();
  // The stored text for a reference's locating bytes, or nullopt when nothing is there.
  std::optional<std::string_view> lookup(uint32_t index) const;
  // The one-command text that plays a tune: "X" and its five-byte reference.
  static std::string cue(Tune tune);

 private:
  std::array<std::string, kCount> texts_;
};

}  // namespace dulk
