/*
 * Plays tune strings through a TunePlayer into a RecordingSink and compares the queued calls, the
 * returned error code and the settings left behind. Tunes named by X come from a map that the
 * fixture hands to the player as a lookup. A tune that ends without a fault in the foreground adds
 * one end wait; a fault returns 5, keeps the notes already queued and adds no end wait. The
 * fixture's player carries its settings from one tune to the next, while the table tests build a
 * fresh player for each row.
 */
#include "sound/tune_player.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "recording_sink.h"
#include "tests/support/menu_tune.h"

namespace dulk {
namespace {

using test::kForegroundEnd;
using test::note;
using test::RecordingSink;
using test::SinkCall;
using Calls = std::vector<SinkCall>;

constexpr char kReturnTune[] =
    "T200L64MLO4C#DD#EFF#GG#AA#B>CC#DD#EFP8.<C#DD#EFF#GG#AA#B>CC#DD#EFFED#DC#C<BA#AG#GGF#FED#"
    "DC#";
// At tempo 150 a length of 64 lasts 932 / 64 = 14 units and L16 makes the last note 58. Staccato
// halves both, giving 7 + 7 and 29 + 29.
constexpr char kStaccatoTune1[] = "T150L64MSO4BGEC<AFL16D";
// Has no M command, so how its notes split into sound and gap depends on the tune played before
// it.
constexpr char kKmToMilesTune[] = "T255L64O4CDEFGABO3CDEFGABO2CDEFGAB";

Calls notesOf(const std::vector<uint16_t>& divisors, uint32_t sounding, uint16_t gap) {
  Calls calls;
  for (uint16_t divisor : divisors) calls.push_back(note(divisor, sounding, gap));
  return calls;
}
Calls operator+(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class TunePlayerTest : public ::testing::Test {
 protected:
  // The lookup returns a view into the map's own string, so an entry must stay unchanged while the
  // player reads it. An index that is not in the map gives nullopt, which ends the tune with error
  // 5.
  TunePlayerTest()
      : player(sink, [this](uint32_t index) -> std::optional<std::string_view> {
          const auto found = tunes.find(index);
          if (found == tunes.end()) return std::nullopt;
          return std::string_view(found->second);
        }) {}

  // Plays `text` and hands back what it queued.
  Calls play(std::string_view text, uint16_t expectedError = 0) {
    // Clearing first makes the result hold this tune's calls alone. The player is not reset.
    sink.calls.clear();
    EXPECT_EQ(player.playTune(text), expectedError) << text;
    return sink.calls;
  }
  // A reference holds raw bytes, zeros among them, so the text must stay a std::string with its
  // own length, not a C string.
  static std::string x(uint32_t index) { return "X" + tuneReference(index); }

  std::map<uint32_t, std::string> tunes;
  RecordingSink sink;
  TunePlayer player;
};

TEST_F(TunePlayerTest, MenuTune) {
  const Calls expected =
      notesOf(test::menuTuneDivisors(), test::kMenuTuneNoteUnits, 0) + Calls{kForegroundEnd};
  tunes[0] = test::kMenuTuneText;
  EXPECT_EQ(play(x(0)), expected);
  // The octave is where the tune ended, O4 less four < shifts. The extra parentheses keep the
  // preprocessor from splitting the macro's argument at the commas inside the braces.
  EXPECT_EQ(player.settings(), (PlayerSettings{.octave = 0,
                                               .defaultLength = 64,
                                               .tempo = 255,
                                               .wholeNote = 548,
                                               .articulation = Articulation::kLegato,
                                               .background = false}));
}

TEST_F(TunePlayerTest, StaccatoTune1) {
  const Calls expected =
      notesOf({602, 753, 903, 1129, 1355, 1694}, 7, 7) + Calls{note(2008, 29, 29), kForegroundEnd};
  EXPECT_EQ(play(kStaccatoTune1), expected);
  EXPECT_EQ(player.settings(), (PlayerSettings{.octave = 3,
                                               .defaultLength = 16,
                                               .tempo = 150,
                                               .wholeNote = 932,
                                               .articulation = Articulation::kStaccato,
                                               .background = false}));
}

TEST_F(TunePlayerTest, ReturnTuneHasADottedRestOf130Units) {
  const Calls calls = play(kReturnTune);
  // ASSERT, because the fixed indexes below would read past the end of a shorter list.
  ASSERT_EQ(calls.size(), 53u + 1);
  EXPECT_EQ(calls[0], note(1063, 10));   // octave 4 C#
  EXPECT_EQ(calls[16], note(423, 10));   // octave 5 F
  EXPECT_EQ(calls[17], note(36, 130));   // P8.: 87 + 43, legato
  EXPECT_EQ(calls[18], note(1063, 10));  // back in octave 4
  EXPECT_EQ(calls[52], note(1063, 10));
  EXPECT_EQ(calls[53], kForegroundEnd);
  for (size_t i = 0; i < 53; ++i) {
    if (i != 17) {
      EXPECT_EQ(calls[i].entry.sounding, 10u) << i;
    }
  }
}

TEST_F(TunePlayerTest, KmToMilesTuneInheritsTheArticulation) {
  const std::vector<uint16_t> divisors = {1129, 1004, 903,  847,  753,  677,  602,
                                          2259, 2008, 1807, 1694, 1506, 1355, 1205,
                                          4519, 4017, 3615, 3389, 3013, 2711, 2410};
  // Played for its ML: the 8-unit notes (548 / 64) that follow then have no gap.
  play(test::kMenuTuneText);
  EXPECT_EQ(play(kKmToMilesTune), notesOf(divisors, 8, 0) + Calls{kForegroundEnd});
  // A tune of one setting queues no note but changes the next tune: normal articulation splits 8
  // units into 7 + 1.
  play("MN");
  EXPECT_EQ(play(kKmToMilesTune), notesOf(divisors, 7, 1) + Calls{kForegroundEnd});
}

// Lengths divide the whole note and round down: 1165 / 4 = 291 units. The normal gap is an eighth
// of that, 36, which leaves 255 sounding; the staccato gap is half, 145, which leaves 146. Each
// dot adds half of the last part added, and the gap is taken from the sum: C. is 291 + 145 = 436,
// split 382 + 54. A rest is a note with divisor 36, split in the same way.
TEST_F(TunePlayerTest, NotesRestsAndLengths) {
  struct Case {
    const char* text;
    Calls calls;  // followed by the end wait
  };
  // Start settings: octave 4, length 4, tempo 120 (whole note 1165), normal.
  const Case cases[] = {
      {"C", {note(1129, 255, 36)}},
      {"c", {note(1129, 255, 36)}},
      {"C#", {note(1063, 255, 36)}},
      {"C+", {note(1063, 255, 36)}},
      {"B-", {note(638, 255, 36)}},
      {"D-", {note(1063, 255, 36)}},
      {"C8", {note(1129, 127, 18)}},
      {"C64", {note(1129, 16, 2)}},
      {"C.", {note(1129, 382, 54)}},
      {"C...", {note(1129, 476, 68)}},  // 291 + 145 + 72 + 36
      {"P", {note(36, 255, 36)}},
      {"P8", {note(36, 127, 18)}},
      {"P2.", {note(36, 764, 109)}},  // 582 + 291
      {"N0", {note(36, 255, 36)}},
      {"N1", {note(18078, 255, 36)}},
      {"N13", {note(9039, 255, 36)}},
      {"N84", {note(150, 255, 36)}},
      {"N37.", {note(2259, 382, 54)}},
      {"O0C O6B", {note(18078, 255, 36), note(150, 255, 36)}},
      {"O0<C", {note(18078, 255, 36)}},
      {"O6>B", {note(150, 255, 36)}},
      {"O2A", {note(2711, 255, 36)}},
      {"MSC", {note(1129, 146, 145)}},
      {"MLC", {note(1129, 291, 0)}},
      {"MNC", {note(1129, 255, 36)}},
      {"T32C1", {note(1129, 3823, 546)}},  // whole note 4369
      {"T255C1", {note(1129, 480, 68)}},   // whole note 548
      {"L8C", {note(1129, 127, 18)}},
      {"L0064C", {note(1129, 16, 2)}},
      {"", {}},
      {",;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new player for each row, since a row such as T32C1 would otherwise change the tempo of the
    // next. No row uses X, so there is no lookup.
    TunePlayer fresh(sink, nullptr);
    sink.calls.clear();
    EXPECT_EQ(fresh.playTune(c.text), 0);
    EXPECT_EQ(sink.calls, c.calls + Calls{kForegroundEnd});
  }
}

TEST_F(TunePlayerTest, BlanksTabsAndLineFeedsAreSkippedBetweenParts) {
  // Reads as C#8. and lasts 145 + 72 = 217 units, 27 of them gap.
  EXPECT_EQ(play(" \tC \n# \t8 . \n"), (Calls{note(1063, 190, 27), kForegroundEnd}));
  // N counts semitones from octave 0 C, so O3 has no effect on N1.
  EXPECT_EQ(play("T 200 L\t16 O\n3 N 1"), (Calls{note(18078, 38, 5), kForegroundEnd}));
  // Not inside a number: "C1 6" is C1, then a 6 where a command belongs.
  EXPECT_EQ(play("O4T120L4C1 6", 5), (Calls{note(1129, 1020, 145)}));
  // Not between M and its letter; a carriage return is never skipped.
  EXPECT_EQ(play("M L", 5), Calls{});
  EXPECT_EQ(play("M\tS", 5), Calls{});
  EXPECT_EQ(play("C\rD", 5), (Calls{note(1129, 255, 36)}));
  // The closing Mf undoes mb, so the end wait is made.
  EXPECT_EQ(play("mlMsmNmbMf"), Calls{kForegroundEnd});
}

TEST_F(TunePlayerTest, FaultsAreError5AndKeepWhatCameBefore) {
  struct Case {
    const char* text;
    Calls calls;  // queued before the fault; no end wait
  };
  // Many numbers lie one step outside values that play elsewhere: O6 and N84 play, O7 and N85
  // fail; T32 and T255 play, T31 and T256 fail. A note is queued only after its accidental and
  // length have been accepted, so E# and C65 leave nothing behind.
  const Case cases[] = {
      {"L0", {}},
      {"L65", {}},
      {"L", {}},
      {"O7", {}},
      {"O", {}},
      {"T31", {}},
      {"T256", {}},
      {"T", {}},
      {"N85", {}},
      {"N", {}},
      {"P0", {}},
      {"P65", {}},
      {"C0", {}},
      {"C65", {}},
      {"M", {}},
      {"MX", {}},
      {"E#", {}},
      {"E+", {}},
      {"B#", {}},
      {"b+", {}},
      {"C-", {}},
      {"F-", {}},
      {"L65536", {}},
      {"T99999999999", {}},
      {"C#-", {note(1063, 255, 36)}},  // one accidental only
      {"A--", {note(713, 255, 36)}},
      {"CDQ", {note(1129, 255, 36), note(1004, 255, 36)}},
      {"C1 6", {note(1129, 1020, 145)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TunePlayer fresh(sink, nullptr);
    sink.calls.clear();
    EXPECT_EQ(fresh.playTune(c.text), 5);
    EXPECT_EQ(sink.calls, c.calls);
  }
}

TEST_F(TunePlayerTest, EveryOtherByteWhereACommandBelongsIsError5) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    // Built by length, so byte 0 makes a one-byte tune rather than an empty one, which would
    // succeed.
    const std::string text(1, c);
    // A view made from a literal leaves out the closing zero, so byte 0 does not count as a
    // command.
    const bool command =
        std::string_view("ABCDEFGPLMNOTXabcdefgplmnotx<>,; \t\n").find(c) != std::string_view::npos;
    const bool complete =
        std::string_view("ABCDEFGPabcdefgp<>,; \t\n").find(c) != std::string_view::npos;
    SCOPED_TRACE(byte);
    TunePlayer fresh(sink, nullptr);
    if (!command) {
      EXPECT_EQ(fresh.playTune(text), 5);
    } else {
      // A command letter alone is fine unless it needs an argument.
      EXPECT_EQ(fresh.playTune(text), complete ? 0 : 5);
    }
  }
}

TEST_F(TunePlayerTest, SettingsChangedBeforeAFaultKeepTheirValues) {
  // Nothing is rolled back: tempo 200 and length 8 give 699 / 8 = 87 units, split 44 + 43, and the
  // next two tunes play with the same values.
  EXPECT_EQ(play("T200L8O2MSMBCQ", 5), (Calls{note(4519, 44, 43)}));
  EXPECT_EQ(player.settings(), (PlayerSettings{.octave = 2,
                                               .defaultLength = 8,
                                               .tempo = 200,
                                               .wholeNote = 699,
                                               .articulation = Articulation::kStaccato,
                                               .background = true}));
  EXPECT_EQ(play("D"), (Calls{note(4017, 44, 43)}));  // background: no end wait
  EXPECT_EQ(play("MFD"), (Calls{note(4017, 44, 43), kForegroundEnd}));
}

TEST_F(TunePlayerTest, OctaveShiftsStopAtTheEnds) {
  // A shift past either end is ignored and is no fault. The last > is at octave 6 already, so the
  // final C is that octave's, 282.
  EXPECT_EQ(play("O0<<CO6>>B>C"),
            (Calls{note(18078, 255, 36), note(150, 255, 36), note(282, 255, 36), kForegroundEnd}));
  EXPECT_EQ(player.settings().octave, 6);
}

TEST_F(TunePlayerTest, TuneReferences) {
  tunes[0] = "CD";
  tunes[1] = "";
  tunes[2] = x(0) + "E";
  // The index is made of two spaces, a tab and a line feed, so skipping blanks within the
  // reference would lose it.
  tunes[0x0A092020] = "G";  // locating bytes that look like blanks
  const Calls cd = {note(1129, 255, 36), note(1004, 255, 36)};
  EXPECT_EQ(play(x(0)), cd + Calls{kForegroundEnd});
  EXPECT_EQ(play(" X \t" + tuneReference(0)), cd + Calls{kForegroundEnd});
  EXPECT_EQ(play(x(0) + "F"), (cd + Calls{note(847, 255, 36), kForegroundEnd}));
  // When a referenced string ends, reading goes on in the text that named it. One end wait closes
  // the whole tune, not one for each string.
  EXPECT_EQ(play(x(2)), (cd + Calls{note(903, 255, 36), kForegroundEnd}));
  EXPECT_EQ(play(x(0x0A092020)), (Calls{note(753, 255, 36), kForegroundEnd}));
  // An empty string queues nothing; the end wait is still made.
  EXPECT_EQ(play(x(1)), Calls{kForegroundEnd});
  // The mode that counts is the one in force when the outermost text ends, here MF.
  EXPECT_EQ(play("MB" + x(1) + "MF"), Calls{kForegroundEnd});
}

TEST_F(TunePlayerTest, BadReferencesAreError5) {
  tunes[0] = "CD";
  tunes[4] = "CQ";
  tunes[5] = "L";
  tunes[6] = "M";
  EXPECT_EQ(play(x(99), 5), Calls{});                        // nothing stored there
  // The explicit length keeps the zero bytes, where a C string would stop at the first.
  EXPECT_EQ(play(std::string("X\x03\0\0", 4), 5), Calls{});  // fewer than five bytes
  EXPECT_EQ(play("X", 5), Calls{});
  EXPECT_EQ(play(std::string("X\x04\0\0\0\0", 6), 5), Calls{});  // not a string
  EXPECT_EQ(play(x(5) + "8C", 5), Calls{});  // arguments end with the referenced string
  EXPECT_EQ(play(x(6) + "L", 5), Calls{});
  // A fault inside a reference: its notes stay, and the next tune starts at depth 0.
  EXPECT_EQ(play(x(4) + "D", 5), (Calls{note(1129, 255, 36)}));
  EXPECT_EQ(play("E"), (Calls{note(903, 255, 36), kForegroundEnd}));
}

TEST_F(TunePlayerTest, ASelfReferenceStopsAtTheNestingBound) {
  // Each level plays one C and then names itself, so the number of notes is the depth reached. The
  // reference that would go one deeper is the fault.
  tunes[3] = "C" + x(3);
  const Calls calls = play(x(3), 5);
  EXPECT_EQ(calls, Calls(TunePlayer::kMaxDepth, note(1129, 255, 36)));
  // Back at depth 0: the next tune ends with its end wait.
  EXPECT_EQ(play("D"), (Calls{note(1004, 255, 36), kForegroundEnd}));
}

TEST_F(TunePlayerTest, OneCallFollowsAtMostTheReferenceBound) {
  // The call's own reference, then all but one of the bound from the stored
  // string: the next one is error 5, after the notes the others queued.
  constexpr int kBound = TunePlayer::kMaxReferences;
  tunes[0] = "";
  // Ten references more than the bound, so that the tune cannot simply run out first. They stand
  // side by side, so the nesting stays at two levels and the depth bound plays no part.
  for (int i = 0; i < kBound + 10; ++i) tunes[0] += x(1);
  tunes[1] = "C";
  EXPECT_EQ(play(x(0), 5), Calls(kBound - 1, note(1129, 255, 36)));
  // The bound is per call: the next call follows references again.
  EXPECT_EQ(play(x(1)), (Calls{note(1129, 255, 36), kForegroundEnd}));
}

TEST_F(TunePlayerTest, NestedFanOutEndsAtTheReferenceBound) {
  // Twelve levels that each name the next four times: 4^12 notes without a bound.
  for (uint32_t level = 0; level < 12; ++level) {
    const std::string next = x(level + 1);
    tunes[level] = next + next + next + next;
  }
  tunes[12] = "C";
  const Calls calls = play(x(0), 5);
  // The first C lies 13 references deep, so the depth bound must allow that many for a note to
  // appear.
  EXPECT_FALSE(calls.empty());
  // Each note costs a reference of its own and the levels above cost more, so there are fewer
  // notes than references.
  EXPECT_LT(calls.size(), static_cast<size_t>(TunePlayer::kMaxReferences));
}

}  // namespace
}  // namespace dulk
