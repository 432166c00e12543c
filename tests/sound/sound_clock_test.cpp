#include "sound/sound_clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "virtual_clock.h"

namespace dulk {
namespace {

using test::SpeakerChange;
using test::VirtualClock;
using Changes = std::vector<SpeakerChange>;
using Units = std::vector<uint64_t>;

// The clock in virtual time; the program side runs on a second thread whenever a
// call may block.
class SoundClockTest : public ::testing::Test {
 protected:
  // From released: one entry queued at unit `at`; the clock starts at the next tick.
  void startWith(uint64_t at, NoteEntry entry) {
    v.runTo(at);
    v.runProgram([&] { v.clock.queueNote(entry.divisor, entry.sounding, entry.gap); });
  }
  const Changes& changes() const { return v.driver.changes; }
  const Units& heard() const { return v.driver.heard; }

  VirtualClock v;
};

TEST_F(SoundClockTest, StartFromReleasedBeginsTheEntryOneUnitAfterTheNextTick) {
  startWith(5, {1000, 8, 0});
  EXPECT_EQ(v.handled(), 33u);  // queueNote returned once the tick at 32 was handled
  EXPECT_EQ(v.driver.wakes, 1);
  EXPECT_TRUE(heard().empty()) << "queueNote does not wait for the sound to be heard";
  EXPECT_EQ(v.clock.state(), ClockState::kPlaying);
  v.run(200);
  EXPECT_EQ(changes(), (Changes{{32, 36}, {33, 1000}, {41, 36}, {96, 0}}));
  EXPECT_EQ(v.clock.state(), ClockState::kReleased);
}

TEST_F(SoundClockTest, StartRightOnATickWaitsForTheFollowingTick) {
  // The clock has handled units up to 31, so the tick at 32 is the next one.
  startWith(32, {1000, 8, 0});
  EXPECT_EQ(v.handled(), 33u);  // started by the tick at 32
  v.run(1);
  EXPECT_EQ(changes(), (Changes{{32, 36}, {33, 1000}}));
}

TEST_F(SoundClockTest, ReleasedOnlyWhenNoStartIsPending) {
  EXPECT_TRUE(v.clock.onUnit(0).released);
  startWith(1, {1000, 8, 0});
  EXPECT_FALSE(v.clock.onUnit(v.handled()).released);
}

TEST_F(SoundClockTest, EntryQueuedInTheIdleWindowStartsAtTheNextUnit) {
  startWith(1, {1000, 8, 0});  // plays 33..40, idle from 41
  v.runTo(70);
  ASSERT_EQ(v.clock.state(), ClockState::kIdle);
  v.clock.queueNote(500, 4, 0);  // does not block
  v.run(100);
  EXPECT_EQ(changes(), (Changes{{32, 36}, {33, 1000}, {41, 36}, {70, 500}, {74, 36}, {128, 0}}));
  EXPECT_EQ(v.driver.wakes, 1);
}

TEST_F(SoundClockTest, EntriesFollowWithNoBreakAndSilentDivisorsStaySilent) {
  startWith(1, {602, 8, 0});
  v.clock.queueNote(677, 8, 0);
  v.clock.queueNote(36, 8, 0);
  v.clock.queueNote(12, 8, 0);
  v.clock.queueNote(753, 8, 2);
  v.run(100);
  EXPECT_EQ(changes(),
            (Changes{{32, 36}, {33, 602}, {41, 677}, {49, 36}, {65, 753}, {73, 36}, {128, 0}}));
}

TEST_F(SoundClockTest, ThirtySixNotesAreQueuedInFullOnlyAfterTheFourthStarted) {
  std::vector<uint64_t> returnedAfter;
  v.runTo(1);
  v.runProgram([&] {
    for (uint16_t i = 0; i < 36; ++i) {
      v.clock.queueNote(static_cast<uint16_t>(1000 + i), 8, 0);
      returnedAfter.push_back(v.handled());
    }
  });
  // Notes start at 33, 41, 49, 57: the 33rd to 36th calls wait for one each,
  // and return as soon as their entry is stored, not when it is heard.
  EXPECT_TRUE(heard().empty());
  EXPECT_EQ(returnedAfter[0], 33u);
  EXPECT_EQ(returnedAfter[31], 33u);
  EXPECT_EQ(returnedAfter[32], 34u);
  EXPECT_EQ(returnedAfter[33], 42u);
  EXPECT_EQ(returnedAfter[34], 50u);
  EXPECT_EQ(returnedAfter[35], 58u);
  v.run(400);
  ASSERT_EQ(changes().size(), 39u);
  for (size_t i = 0; i < 36; ++i) {
    EXPECT_EQ(changes()[1 + i], (SpeakerChange{33 + 8 * i, static_cast<uint16_t>(1000 + i)}));
  }
  EXPECT_EQ(changes()[37], (SpeakerChange{33 + 288, 36}));
}

// A driver may hand over many units in one go (an audio callback) and runs
// ahead of what is heard: the start, the entries that wait for a place and the
// stop are still timed to the unit, and a first note far shorter than a burst is
// followed by the next with no break, since queueNote does not wait for the
// sound to be heard.
TEST_F(SoundClockTest, TheSoundDoesNotDependOnHowManyUnitsTheDriverHandsOverAtOnce) {
  struct Played {
    Changes changes;
    Units heard;
  };
  const auto play = [](uint64_t burst) {
    VirtualClock sim;
    sim.runTo(1);
    sim.runProgram(
        [&] {
          sim.clock.queueNote(500, 8, 0);
          for (uint16_t i = 0; i < 40; ++i)
            sim.clock.queueNote(static_cast<uint16_t>(600 + i), 3, 1);
          sim.clock.waitForegroundEnd();
          sim.clock.waitWhilePlaying();
        },
        burst);
    sim.runTo(900);
    return Played{sim.driver.changes, sim.driver.heard};
  };
  const Played expected = play(1);
  // Entry k (0-based) of the 40 starts at 41 + 4k; the last at 197, ending at 201.
  ASSERT_EQ(expected.changes.size(), 1u + 1 + 80 + 1);
  EXPECT_EQ(expected.changes[1], (SpeakerChange{33, 500}));
  EXPECT_EQ(expected.changes[2], (SpeakerChange{41, 600}));
  EXPECT_EQ(expected.changes.back(), (SpeakerChange{256, 0}));  // second tick after 201
  // Only the end of the tune and the end of play wait for what is heard.
  EXPECT_EQ(expected.heard, (Units{197, 201}));
  for (uint64_t burst : {2, 7, 32, 64, 100}) {
    SCOPED_TRACE(burst);
    const Played played = play(burst);
    EXPECT_EQ(played.changes, expected.changes);
    EXPECT_EQ(played.heard, expected.heard);
  }
}

TEST_F(SoundClockTest, StopSoundLetsTheToneRunToTheNextTickAndDropsWhatWaits) {
  startWith(1, {1000, 500, 0});
  v.clock.queueNote(2000, 8, 0);
  v.clock.queueNote(3000, 8, 0);
  v.runTo(40);
  v.runProgram([&] { v.clock.stopSound(); });
  EXPECT_EQ(heard(), Units{64});
  EXPECT_EQ(v.handled(), 65u);
  EXPECT_EQ(v.clock.state(), ClockState::kReleased);
  EXPECT_TRUE(v.clock.onUnit(v.handled()).released);
  v.run(1000);
  EXPECT_EQ(changes(), (Changes{{32, 36}, {33, 1000}, {64, 0}}));

  // The next queueNote starts a fresh queue from released.
  v.runProgram([&] { v.clock.queueNote(4000, 5, 0); });
  v.run(100);
  const Changes tail(changes().begin() + 3, changes().end());
  EXPECT_EQ(tail, (Changes{{1088, 36}, {1089, 4000}, {1094, 36}, {1152, 0}}));
  EXPECT_EQ(v.driver.wakes, 2);
}

TEST_F(SoundClockTest, StopSoundWhenReleasedReturnsAtOnce) {
  v.clock.stopSound();  // would block forever if it waited: nothing steps the clock here
  EXPECT_TRUE(heard().empty());
  EXPECT_TRUE(changes().empty());
}

TEST_F(SoundClockTest, FinishSoundStopsAtTheFirstTickAfterTheLastGap) {
  struct Case {
    const char* name;
    uint32_t sounding;
    uint16_t gap;
    uint64_t callAt;  // units handled when finishSound is called
    uint64_t stopAt;
  };
  const Case cases[] = {
      {"playing, ends inside a tick", 20, 10, 40, 64},          // ends at 63
      {"playing, last gap ends on a tick", 20, 11, 40, 96},     // ends at 64
      {"playing, ends one unit after a tick", 20, 12, 40, 96},  // ends at 65
      {"idle", 4, 0, 45, 64},                                   // idle since 37
      {"idle, right after a tick", 4, 0, 65, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    clock.runTo(1);
    clock.runProgram([&] { clock.clock.queueNote(1000, c.sounding, c.gap); });
    clock.runTo(c.callAt);
    clock.runProgram([&] { clock.clock.finishSound(); });
    EXPECT_EQ(clock.driver.heard, Units{c.stopAt});
    EXPECT_EQ(clock.clock.state(), ClockState::kReleased);
    EXPECT_EQ(clock.driver.changes.back(), (SpeakerChange{c.stopAt, 0}));
  }
}

TEST_F(SoundClockTest, FinishSoundWhenReleasedReturnsAtOnce) {
  v.clock.finishSound();
  EXPECT_TRUE(heard().empty());
  EXPECT_EQ(v.clock.state(), ClockState::kReleased);
}

TEST_F(SoundClockTest, WaitWhilePlayingReturnsWhenTheLastGapEnds) {
  startWith(1, {1000, 20, 5});    // 33..52 sounding, 53..57 gap
  v.clock.queueNote(2000, 3, 0);  // 58..60
  v.runProgram([&] { v.clock.waitWhilePlaying(); });
  EXPECT_EQ(heard(), Units{61});
  EXPECT_EQ(v.clock.state(), ClockState::kIdle);
  v.clock.waitWhilePlaying();  // not playing: at once
  EXPECT_EQ(heard(), (Units{61, 61}));
}

TEST_F(SoundClockTest, ForegroundEndComesTenUnitsBeforeThePhaseEnds) {
  startWith(1, {1000, 25, 0});
  v.runTo(34);  // the phase of 25 units has just begun (unit 33)
  v.runProgram([&] { v.clock.waitForegroundEnd(); });
  EXPECT_EQ(heard(), Units{48});  // 15 units after 33
  EXPECT_EQ(v.handled(), 49u);
}

TEST_F(SoundClockTest, ForegroundEndWaitsForEveryWaitingEntryButNotForTheLastGap) {
  startWith(1, {1000, 20, 0});     // 33..52
  v.clock.queueNote(2000, 4, 30);  // 53..56 sounding, 57..86 gap
  v.runProgram([&] { v.clock.waitForegroundEnd(); });
  EXPECT_EQ(heard(), Units{53});  // the last entry started with 4 units
  EXPECT_EQ(v.clock.state(), ClockState::kPlaying);
}

TEST_F(SoundClockTest, ForegroundEndCalledInAGapWaitsUntilTenGapUnitsAreLeft) {
  startWith(1, {1000, 4, 30});  // 33..36 sounding, 37..66 gap
  v.runTo(40);
  v.runProgram([&] { v.clock.waitForegroundEnd(); });
  EXPECT_EQ(heard(), Units{57});
  v.runTo(80);
  v.clock.waitForegroundEnd();  // idle: at once
  EXPECT_EQ(heard().size(), 2u);
}

TEST_F(SoundClockTest, ForegroundEndWhenReleasedReturnsAtOnce) {
  v.clock.waitForegroundEnd();
  EXPECT_EQ(heard(), Units{0});
}

}  // namespace
}  // namespace dulk
