#include "sound/note_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "sound/note_sink.h"
#include "virtual_clock.h"

namespace dulk {
namespace {

using test::SpeakerChange;

// The pure queue stepped unit by unit; unit 0 begins on a clock tick.
class NoteQueueSim : public ::testing::Test {
 protected:
  // Starts the clock on the tick at `unit` (a multiple of 32).
  void startAt(uint64_t unit) {
    runTo(unit);
    ASSERT_TRUE(queue.start());
    record();
  }
  void add(uint16_t divisor, uint32_t sounding, uint16_t gap = 0) {
    ASSERT_TRUE(queue.append({divisor, sounding, gap}));
  }
  // Hands over the units up to, not including, `unit`.
  void runTo(uint64_t unit) {
    while (next < unit) {
      queue.step(next % kUnitsPerTick == 0);
      record();
      ++next;
    }
  }
  void run(uint64_t units) { runTo(next + units); }
  void record() {
    if (queue.speaker() != last) changes.push_back({next, queue.speaker()});
    last = queue.speaker();
  }

  NoteQueue queue;
  uint64_t next = 0;  // the next unit to be handed over
  uint16_t last = 0;
  std::vector<SpeakerChange> changes;
};

TEST_F(NoteQueueSim, ReleasedAtStartDoesNothing) {
  EXPECT_EQ(queue.state(), ClockState::kReleased);
  EXPECT_EQ(queue.speaker(), 0);
  EXPECT_TRUE(queue.foregroundEnded());
  EXPECT_FALSE(queue.append({1000, 8, 0}));
  run(100);
  EXPECT_EQ(queue.state(), ClockState::kReleased);
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(queue.start());
  EXPECT_FALSE(queue.start());
  EXPECT_EQ(queue.state(), ClockState::kIdle);
  EXPECT_EQ(queue.speaker(), kSilentDivisor);
}

TEST_F(NoteQueueSim, FirstEntryStartsOneUnitAfterTheStartingTick) {
  startAt(32);
  next = 33;  // the tick itself is the start, not a unit step
  add(1129, 8);
  EXPECT_EQ(queue.unitsLeft(), 1u);
  EXPECT_EQ(queue.state(), ClockState::kPlaying);
  run(1);
  EXPECT_EQ(changes, (std::vector<SpeakerChange>{{32, 36}, {33, 1129}}));
}

TEST_F(NoteQueueSim, PitchChangesAfterEightUnitsWithNoSilence) {
  startAt(0);
  next = 1;
  add(602, 8);
  add(677, 8);
  run(40);
  EXPECT_EQ(changes, (std::vector<SpeakerChange>{{0, 36}, {1, 602}, {9, 677}, {17, 36}}));
}

TEST_F(NoteQueueSim, DivisorsUpTo36AreSilent) {
  startAt(0);
  next = 1;
  for (uint16_t divisor : {36, 35, 1, 0}) add(divisor, 5);
  add(37, 5);
  run(40);
  EXPECT_EQ(changes, (std::vector<SpeakerChange>{{0, 36}, {21, 37}, {26, 36}}));
}

TEST_F(NoteQueueSim, GapFollowsTheSoundingPart) {
  startAt(0);
  next = 1;
  add(2008, 29, 29);
  add(602, 7, 7);
  run(3);
  EXPECT_EQ(queue.pendingGap(), 29);
  run(80);
  EXPECT_EQ(changes,
            (std::vector<SpeakerChange>{{0, 36}, {1, 2008}, {30, 36}, {59, 602}, {66, 36}}));
  EXPECT_EQ(queue.state(), ClockState::kIdle);
}

TEST_F(NoteQueueSim, HoldsAtMost32WaitingEntriesAndKeepsTheirOrderAcrossTheWrap) {
  startAt(0);
  next = 1;
  uint16_t divisor = 100;
  while (!queue.full()) add(divisor++, 2);
  EXPECT_EQ(queue.count(), NoteQueue::kCapacity);
  EXPECT_FALSE(queue.append({999, 2, 0}));
  EXPECT_EQ(queue.count(), NoteQueue::kCapacity);
  // Keep it topped up: 80 entries pass through the ring of 32.
  while (divisor < 180) {
    run(1);
    if (!queue.full()) add(divisor++, 2);
  }
  run(200);
  std::vector<uint16_t> heard;
  for (const SpeakerChange& change : changes) heard.push_back(change.divisor);
  ASSERT_EQ(heard.size(), 83u);  // silent start, 80 entries, silent end, off
  for (uint16_t i = 0; i < 80; ++i) EXPECT_EQ(heard[1 + i], 100 + i);
  EXPECT_EQ(changes[81].unit, 1u + 80 * 2);
  EXPECT_EQ(queue.state(), ClockState::kReleased);
}

TEST_F(NoteQueueSim, IdleLastsUntilTheSecondTickThenReleases) {
  struct Case {
    uint32_t sounding;  // the one entry, starting at unit 1
    uint64_t idleAt;
    uint64_t releaseAt;
  };
  const Case cases[] = {
      {8, 9, 64},     // a tick and 23 units
      {31, 32, 96},   // ends right on a tick: that tick does not count
      {30, 31, 64},   // one unit before a tick
      {63, 64, 128},  // exactly two ticks
      {32, 33, 96},   // one unit after a tick: 63 units
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sounding);
    queue = NoteQueue{};
    next = 0;
    last = 0;
    changes.clear();
    startAt(0);
    next = 1;
    add(1000, c.sounding);
    runTo(c.idleAt + 1);
    EXPECT_EQ(queue.state(), ClockState::kIdle);
    EXPECT_EQ(queue.graceCount(), 2);
    runTo(c.releaseAt);
    EXPECT_EQ(queue.state(), ClockState::kIdle);
    EXPECT_EQ(queue.graceCount(), 1);
    run(1);
    EXPECT_EQ(queue.state(), ClockState::kReleased);
    EXPECT_EQ(changes,
              (std::vector<SpeakerChange>{{0, 36}, {1, 1000}, {c.idleAt, 36}, {c.releaseAt, 0}}));
  }
}

TEST_F(NoteQueueSim, EntryQueuedWhileIdleStartsAtTheNextUnit) {
  startAt(0);
  next = 1;
  add(1000, 8);
  runTo(50);  // idle since unit 9
  EXPECT_EQ(queue.state(), ClockState::kIdle);
  add(500, 4);
  EXPECT_EQ(queue.unitsLeft(), 1u);
  run(10);
  EXPECT_EQ(changes,
            (std::vector<SpeakerChange>{{0, 36}, {1, 1000}, {9, 36}, {50, 500}, {54, 36}}));
}

TEST_F(NoteQueueSim, StopSilencesAndDropsWhatWaits) {
  startAt(0);
  next = 1;
  add(1000, 100);
  add(2000, 5);
  add(3000, 5);
  runTo(64);
  queue.stop();
  record();
  EXPECT_EQ(queue.state(), ClockState::kReleased);
  EXPECT_EQ(queue.count(), 0);
  EXPECT_TRUE(queue.foregroundEnded());
  run(200);
  // A fresh start plays only the new entry.
  startAt(320);
  next = 321;
  add(4000, 5);
  run(20);
  EXPECT_EQ(changes, (std::vector<SpeakerChange>{
                         {0, 36}, {1, 1000}, {64, 0}, {320, 36}, {321, 4000}, {326, 36}}));
}

TEST_F(NoteQueueSim, ForegroundEndsWhenNothingWaitsAndAtMostTenUnitsAreLeft) {
  EXPECT_TRUE(queue.foregroundEnded());  // released
  startAt(0);
  EXPECT_TRUE(queue.foregroundEnded());  // idle
  next = 1;
  add(1000, 25);
  EXPECT_FALSE(queue.foregroundEnded());
  run(1);  // the phase of 25 units begins
  run(14);
  EXPECT_EQ(queue.unitsLeft(), 11u);
  EXPECT_FALSE(queue.foregroundEnded());
  run(1);
  EXPECT_TRUE(queue.foregroundEnded());
  add(1000, 3);  // an entry waits again
  EXPECT_FALSE(queue.foregroundEnded());
  runTo(26);
  EXPECT_EQ(queue.unitsLeft(), 1u);
  EXPECT_FALSE(queue.foregroundEnded());
  run(1);  // it starts: 3 units left
  EXPECT_TRUE(queue.foregroundEnded());
}

TEST_F(NoteQueueSim, GapUnitsCountForTheForegroundEnd) {
  startAt(0);
  next = 1;
  add(1000, 4, 30);
  run(5);  // the sounding part is over; the gap of 30 is timed
  EXPECT_EQ(queue.unitsLeft(), 30u);
  EXPECT_FALSE(queue.foregroundEnded());
  run(20);
  EXPECT_TRUE(queue.foregroundEnded());
  EXPECT_TRUE(queue.playing());
}

TEST_F(NoteQueueSim, ZeroUnitPhaseLastsOneUnit) {
  startAt(0);
  next = 1;
  add(1000, 0);
  add(2000, 1);
  run(5);
  EXPECT_EQ(changes, (std::vector<SpeakerChange>{{0, 36}, {1, 1000}, {2, 2000}, {3, 36}}));
}

// unitsQueued, counted after the unit before `next`, names the first unit whose
// step finds the queue empty (the clock goes idle there).
TEST_F(NoteQueueSim, UnitsQueuedReachTheUnitThatFindsTheQueueEmpty) {
  struct Case {
    std::vector<NoteEntry> entries;
    uint64_t runFirst;  // units handed over after the entries were appended
  };
  const std::vector<Case> cases = {
      {{{1000, 8, 0}}, 0},
      {{{1000, 8, 0}}, 5},
      {{{1000, 4, 30}, {2000, 0, 0}, {36, 3, 2}}, 0},
      {{{1000, 4, 30}, {2000, 0, 0}, {36, 3, 2}}, 6},
      {{{1000, 1, 1}, {1000, 1, 1}, {1000, 1, 1}}, 2},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    queue = NoteQueue();
    next = 0;
    startAt(0);
    next = 1;
    for (const NoteEntry& e : cases[i].entries) add(e.divisor, e.sounding, e.gap);
    run(cases[i].runFirst);
    const uint64_t dryAt = next - 1 + queue.unitsQueued();
    while (queue.playing()) run(1);
    EXPECT_EQ(next - 1, dryAt);
    EXPECT_EQ(queue.unitsQueued(), 0u);
  }
}

}  // namespace
}  // namespace dulk
