// Every stored tune plays through its five-byte reference without an error and
// queues the notes its text names.
#include "app/tune_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "sound/tune_player.h"
#include "tests/support/menu_tune.h"

namespace dulk {
namespace {

// Keeps the divisor of each queued note in order and drops the other two arguments. Waiting and
// stopping do nothing, so a whole tune plays at once, without a clock.
class CountingSink : public NoteSink {
 public:
  void queueNote(uint16_t divisor, uint32_t, uint16_t) override { divisors.push_back(divisor); }
  void waitForegroundEnd() override {}
  void stopSound() override {}
  std::vector<uint16_t> divisors;
};

TEST(TuneTable, EveryCuePlaysItsStoredTune) {
  struct Case {
    Tune tune;
    size_t notes;
  } cases[] = {
      {Tune::kMenu, 36},      {Tune::kReturn, 53},       {Tune::kCalculator, 30},
      {Tune::kStaccato1, 7},  {Tune::kStaccato2, 7},     {Tune::kStaccato3, 7},
      {Tune::kCascade2, 25},  {Tune::kCascade3, 25},     {Tune::kCascade4, 25},
      {Tune::kCascade5, 25},  {Tune::kUsToImperial, 17}, {Tune::kKmToMiles, 21},
      {Tune::kMilesToKm, 17}, {Tune::kUnnamed, 0},
  };
  TuneTable table;
  table.store();
  // A fresh sink and player for each case keep the counts apart, while the table is filled once
  // and shared by reference. kUnnamed must also play without an error, though it queues no note.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tune));
    CountingSink sink;
    TunePlayer player(sink, [&table](uint32_t index) { return table.lookup(index); });
    std::string cue = TuneTable::cue(c.tune);
    EXPECT_EQ(cue.size(), 6u);
    EXPECT_EQ(player.playTune(cue), 0);
    EXPECT_EQ(sink.divisors.size(), c.notes);
  }
}

TEST(TuneTable, MenuTuneRunsDownFiveOctaves) {
  TuneTable table;
  table.store();
  CountingSink sink;
  TunePlayer player(sink, [&table](uint32_t index) { return table.lookup(index); });
  ASSERT_EQ(player.playTune(TuneTable::cue(Tune::kMenu)), 0);
  // Compares the divisors in order, since a count alone would miss a wrong pitch.
  EXPECT_EQ(sink.divisors, test::menuTuneDivisors());
}

TEST(TuneTable, NothingIsStoredBeyondTheTable) {
  TuneTable table;
  table.store();
  // kCount is the first index past the end. Index 0 must be found, or an empty table would pass
  // too.
  EXPECT_FALSE(table.lookup(TuneTable::kCount).has_value());
  EXPECT_TRUE(table.lookup(0).has_value());
}

}  // namespace
}  // namespace dulk
