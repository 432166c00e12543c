// The screens' scripts run on the real console with scripted keys and a sound
// double that records what is queued, so that the tones of the sweeps, the
// results of each formula and the error reports can be checked exactly.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "console/console.h"
#include "console/terminal_mirror.h"
#include "console/text_grid.h"
#include "sound/audio_output.h"

namespace dulk {
namespace {

// The arguments of one queueNote call, in their order.
struct Entry {
  uint16_t divisor;
  uint32_t sounding;
  uint16_t gap;
};

// Records every entry; nothing waits.
class RecordingSound : public SoundSystem {
 public:
  void queueNote(uint16_t divisor, uint32_t sounding, uint16_t gap) override {
    entries.push_back({divisor, sounding, gap});
  }
  // Returns at once and only counts, so a test never waits for a tune to end.
  void waitForegroundEnd() override { ++foregroundWaits; }
  void stopSound() override {}
  void finishSound() override { ++finishes; }
  void waitWhilePlaying() override {}
  std::string close() override { return ""; }

  std::vector<Entry> entries;
  int foregroundWaits = 0;
  int finishes = 0;
};

class ScriptedKeys : public InputSource {
 public:
  explicit ScriptedKeys(std::string keys) : keys_(std::move(keys)) {}
  // When the keys run out, each further call returns a default-made event.
  InputEvent next() override {
    if (pos_ >= keys_.size()) return {};
    InputEvent e;
    e.kind = InputEvent::Kind::kKey;
    e.key = static_cast<uint8_t>(keys_[pos_++]);
    return e;
  }

 private:
  std::string keys_;
  size_t pos_ = 0;
};

// Drops the mirror's output; the tests read the text grid instead.
class NullSink : public ByteSink {
 public:
  void write(std::string_view) override {}
};

// menuTune's 36 notes come first on every run.
constexpr size_t kMenuNotes = 36;

// The constructor runs the converter to its end, so a test sees the final screen and the complete
// list of entries.
struct ConverterRun {
  explicit ConverterRun(std::string keys) : input(std::move(keys)), console(grid, mirror, input) {
    runConverter(console, sound);
  }
  // Rows and columns count from 1. The text has the full screen width, so the tests trim it before
  // comparing.
  std::string row(int r) const {
    std::string text;
    for (int c = 1; c <= TextGrid::kCols; ++c) text += static_cast<char>(grid.cellAt(r, c).ch);
    return text;
  }
  // The entries queued after the first menu tune.
  std::vector<Entry> afterMenu() const {
    // Needs at least kMenuNotes entries, as an iterator past the end of a shorter vector would be
    // undefined.
    return {sound.entries.begin() + kMenuNotes, sound.entries.end()};
  }

  // The order matters: the mirror is built on the sink, and the console on the grid, the mirror
  // and the input.
  NullSink sink;
  TextGrid grid;
  TerminalMirror mirror{sink};
  ScriptedKeys input;
  Console console;
  RecordingSound sound;
};

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Integer division drops the fraction: 924 Hz gives 1291. The result fits 16 bits from 19 Hz up.
uint16_t divisorFor(int hz) { return static_cast<uint16_t>(1193182 / hz); }

// Each pass is a tone of 26 units and one of 13, so eleven passes make 11 * 39 = 429 units. Even
// entries are the tangent tones, odd ones the sine tones.
TEST(ConversionScreens, OptionOneSweepsElevenPassesOfTwoTones) {
  ConverterRun run("1\r10\r");
  std::vector<Entry> tones = run.afterMenu();
  // An assertion that stops the test, because the fixed indexes below need all 22 entries.
  ASSERT_EQ(tones.size(), 22u);
  uint32_t units = 0;
  for (size_t i = 0; i < tones.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tones[i].sounding, i % 2 == 0 ? 26u : 13u);
    EXPECT_EQ(tones[i].gap, 0u);
    units += tones[i].sounding;
  }
  EXPECT_EQ(units, 429u);
  EXPECT_EQ(tones.front().divisor, divisorFor(924));
  EXPECT_EQ(tones[1].divisor, divisorFor(965));
  EXPECT_EQ(tones[20].divisor, divisorFor(831));
  EXPECT_EQ(tones[21].divisor, divisorFor(1047));
  // The tangent tones fall and the sine tones rise.
  for (size_t i = 2; i < tones.size(); i += 2) {
    // A divisor grows as the pitch falls: the tangent tones go from 924 to 831 Hz, so from 1291 to
    // 1435, while the sine tones go from 965 to 1047 Hz, so from 1236 to 1139.
    EXPECT_GE(tones[i].divisor, tones[i - 2].divisor) << i;
    EXPECT_LE(tones[i + 1].divisor, tones[i - 1].divisor) << i;
  }
  EXPECT_EQ(trimRight(run.row(4)), std::string(24, ' ') + "(input) l./100 km.= 10");
  EXPECT_EQ(trimRight(run.row(6)), std::string(32, ' ') + "mpg (imp.)= 28.25");
  EXPECT_EQ(trimRight(run.row(8)), std::string(32, ' ') + "mpg (USA)= 23.52");
}

TEST(ConversionScreens, OptionTwoSweepsSeventyThreeTones) {
  ConverterRun run("2\r40\r");
  std::vector<Entry> tones = run.afterMenu();
  ASSERT_EQ(tones.size(), 73u);
  for (const Entry& e : tones) {
    EXPECT_EQ(e.sounding, 6u);
    // The bounds look swapped because the higher frequency has the smaller divisor: 2050 Hz gives
    // 582 and 1950 Hz gives 611.
    EXPECT_GE(e.divisor, divisorFor(2050));
    EXPECT_LE(e.divisor, divisorFor(1950));
  }
  EXPECT_EQ(tones.front().divisor, divisorFor(2042));
  EXPECT_EQ(tones.back().divisor, divisorFor(1950));
  EXPECT_EQ(trimRight(run.row(5)), std::string(24, ' ') + "(input) mpg (imp.)= 40");
  EXPECT_EQ(trimRight(run.row(7)), std::string(32, ' ') + "litres/100 km.= 7.0625");
}

// Only the pitch must ignore the sign; the printed result keeps it, with the minus in the place of
// the leading blank.
TEST(ConversionScreens, NegativeInputSweepsTheSameTones) {
  ConverterRun positive("1\r10\r");
  ConverterRun negative("1\r-10\r");
  ASSERT_EQ(negative.afterMenu().size(), 22u);
  for (size_t i = 0; i < 22; ++i) {
    EXPECT_EQ(negative.afterMenu()[i].divisor, positive.afterMenu()[i].divisor) << i;
  }
  EXPECT_EQ(trimRight(negative.row(6)), std::string(32, ' ') + "mpg (imp.)=-28.25");
}

// These options show the input on row 5 and the result on row 7. The last case presses Enter
// without a number, which counts as 0.
TEST(ConversionScreens, TableOptionsPrintTheirResults) {
  struct Case {
    const char* keys;
    const char* inputLine;
    const char* resultLine;
  } cases[] = {
      {"3\r40\r", "(input) mpg (USA)= 40", "litres/100 km.= 5.88"},
      {"4\r30\r", "(input) mpg (imp.)= 30", "mpg (USA)= 24.9"},
      {"5\r30\r", "(input) mpg (USA)= 30", "mpg (imp.)=  36"},
      {"6\r100\r", "(input) km.= 100", "miles= 62.13"},
      {"7\r100\r", "(input) miles= 100", "km.= 160.93"},
      {"6\r\r", "(input) km.= 0", "miles= 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ConverterRun run(c.keys);
    EXPECT_EQ(trimRight(run.row(5)), std::string(24, ' ') + c.inputLine);
    EXPECT_EQ(trimRight(run.row(7)), std::string(32, ' ') + c.resultLine);
  }
}

// An entry of 8 units in normal articulation would split into 7 sounding and 1 silent, so a gap of
// 0 on all 21 notes shows that legato is in force.
TEST(ConversionScreens, KmToMilesAfterTheMenuIsLegato) {
  ConverterRun run("6\r100\r");
  std::vector<Entry> notes = run.afterMenu();
  ASSERT_EQ(notes.size(), 21u);
  for (const Entry& e : notes) {
    EXPECT_EQ(e.sounding, 8u);
    EXPECT_EQ(e.gap, 0u);
  }
}

// 1E39 is too large for single precision and fails as it is stored; 3E38 still fits and overflows
// only in the conversion to kilometres. 40000 and -32769 lie outside the signed 16-bit range of
// the menu choice.
TEST(ErrorReports, DivisionByZeroAndOverflowEndTheProgram) {
  struct Case {
    const char* keys;
    int row;
    const char* report;
  } cases[] = {
      // The screen is already cleared: the report stands on row 2.
      {"1\r0\r", 2, "Error 11 at pgm-ctr: 101"},
      {"2\r\r", 2, "Error 11 at pgm-ctr: 201"},
      {"3\r0\r", 2, "Error 11 at pgm-ctr: 301"},
      // The input store overflows below the prompt, before the screen is cleared.
      {"1\r1E39\r", 22, "Error 6 at pgm-ctr: 100"},
      {"7\r3E38\r", 2, "Error 6 at pgm-ctr: 701"},
      {"40000\r", 20, "Error 6 at pgm-ctr: 15"},
      {"-32769\r", 20, "Error 6 at pgm-ctr: 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ConverterRun run(c.keys);
    EXPECT_EQ(trimRight(run.row(c.row)), c.report);
    EXPECT_EQ(run.grid.cellAt(c.row, 1).attr, 0x07);
    // Just the menu tune was queued, so the error came before any tone of the conversion.
    EXPECT_EQ(run.sound.entries.size(), kMenuNotes);
  }
}

// 44 * .54 = 23.76. The whole row is compared because that number stands in it twice, and a search
// for it alone would accept a row without the product.
TEST(Calculator, PrintsTheProductOfQuantityAndFactor) {
  ConverterRun run("8\r44\r.54\r");
  EXPECT_EQ(trimRight(run.row(19)), "                      e.g. 23.76            Product= 23.76");
}

}  // namespace
}  // namespace dulk
