/*
 * Holds the tune strings and finds them by index. The text itself stays in the table: cue builds a
 * command from the enumerator's number alone, and lookup turns an index back into text. store must
 * run before lookup, because until then each slot is an empty string, which lookup returns as a
 * found text, not as nullopt.
 */
#include "app/tune_table.h"

#include "sound/tune_player.h"

namespace dulk {

namespace {

// The order must follow the Tune enumerators, whose values serve as indexes: kReturn is 1 and
// means the second entry, whose two adjacent literals join into one string.
constexpr std::array<std::string_view, TuneTable::kCount> kTuneTexts = {
    "T255L64MLO4BAGFEDC<BAGFEDEC<BAGFEDC<BAGFEDC<BAGFEDC",  // menuTune
    "T200L64MLO4C#DD#EFF#GG#AA#B>CC#DD#EFP8.<C#DD#EFF#GG#AA#B>CC#DD#EFFED#DC#C<BA#AG#GGF#FED#"
    "DC#",                                               // returnTune
    "T255L64MLO1BAGFEDC<BAGFEDCP16>CDEFGAB>CDEFGABP32",  // calculatorTune
    "T150L64MSO4BGEC<AFL16D",                            // staccatoTune1
    "T150L64MSO4BFC<GD<AL16E",                           // staccatoTune2
    "T150L64MSO4BE<AD<GC<L32F",                          // staccatoTune3
    "T255L64MLO2BCADGEFEGDACBCADGEFEGDACB",              // cascadeTune2
    "T255L64MLO3BCADGEFEGDACBCADGEFEGDACB",              // cascadeTune3
    "T255L64MLO4BCADGEFEGDACBCADGEFEGDACB",              // cascadeTune4
    "T255L64MLO5BCADGEFEGDACBCADGEFEGDACB",              // cascadeTune5
    "T255L64MsO4C#DD#EFF#GG#AA#B>CC#DD#EF",              // usToImperialTune
    "T255L64O4CDEFGABO3CDEFGABO2CDEFGAB",                // kmToMilesTune
    "T255L32O4mlDGD<G>DGDDGDGBAGF#EE",                   // milesToKmTune
    "",                                                  // the unnamed fourth tune
};

}  // namespace

void TuneTable::store() {
  for (size_t i = 0; i < kCount; ++i) texts_[i] = kTuneTexts[i];
}

std::optional<std::string_view> TuneTable::lookup(uint32_t index) const {
  if (index >= kCount) return std::nullopt;
  // The view points into texts_, so it must not outlive the table or a later store.
  return std::string_view(texts_[index]);
}

std::string TuneTable::cue(Tune tune) { return "X" + tuneReference(static_cast<uint32_t>(tune)); }

}  // namespace dulk
