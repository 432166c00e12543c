// The renderer's feed of decided speaker changes: what the consumer gets, how
// far the speaker is known, the claim while released, and the overflow.
#include "sound/speaker_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace dulk {
namespace {

std::vector<SpeakerEvent> drain(SpeakerFeed& feed) {
  std::vector<SpeakerEvent> out;
  while (const SpeakerEvent* e = feed.front()) {
    out.push_back(*e);
    feed.pop();
  }
  return out;
}

TEST(SpeakerFeed, ChangesArriveInOrderAndSkipToGivesTheSpeakerThere) {
  SpeakerFeed feed(8);
  feed.close();
  feed.changed(3, 100);
  feed.changed(7, 0);
  feed.changed(9, 200);
  feed.knownUntil(10);
  EXPECT_EQ(feed.known(), 10u);
  EXPECT_EQ(feed.skipTo(5), 100);  // the change at 3 applies from 3 to 6
  EXPECT_EQ(feed.skipTo(7), 0);
  const std::vector<SpeakerEvent> rest = drain(feed);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].unit, 9u);
  EXPECT_EQ(feed.divisor(), 200);
}

TEST(SpeakerFeed, WhileOpenTheConsumerClaimsAndCloseReturnsWhereItGot) {
  SpeakerFeed feed(8);
  EXPECT_EQ(feed.claim(40), 40u) << "released at the start: anything may be claimed";
  EXPECT_EQ(feed.claim(30), 40u);
  EXPECT_EQ(feed.close(), 40u);
  EXPECT_EQ(feed.claim(60), 40u) << "closed: only what is decided";
  feed.knownUntil(45);
  EXPECT_EQ(feed.claim(60), 45u);
  feed.openFrom(50);
  EXPECT_EQ(feed.known(), 50u);
  EXPECT_EQ(feed.claim(70), 70u);
  feed.knownUntil(60);  // never moves back, and leaves it open
  EXPECT_EQ(feed.claim(80), 80u);
  EXPECT_EQ(feed.close(), 80u);
}

TEST(SpeakerFeed, AClaimRacingACloseIsEitherSeenOrRefused) {
  for (int round = 0; round < 200; ++round) {
    SpeakerFeed feed(8);
    feed.openFrom(10);
    std::atomic<uint64_t> claimed{0};
    std::thread consumer([&] {
      for (uint64_t u = 11; u < 200; ++u) claimed = feed.claim(u);
    });
    const uint64_t closedAt = feed.close();
    consumer.join();
    // Whatever the consumer was granted, the producer starts at or past it.
    EXPECT_LE(claimed.load(), std::max<uint64_t>(closedAt, 10));
  }
}

TEST(SpeakerFeed, AFullRingKeepsTheLatestChangeForARestart) {
  SpeakerFeed feed(4);
  feed.close();
  for (uint64_t u = 1; u <= 4; ++u) feed.changed(u, static_cast<uint16_t>(100 + u));
  EXPECT_FALSE(feed.takeRestart()) << "full, not overflowed";
  feed.changed(5, 105);  // overflows
  feed.changed(6, 106);
  const auto restart = feed.takeRestart();
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->unit, 6u);
  EXPECT_EQ(restart->divisor, 106);
  EXPECT_EQ(feed.divisor(), 106);
  EXPECT_EQ(feed.front(), nullptr) << "the changes queued before the overflow are dropped";
  feed.changed(7, 0);  // after the restart the ring takes changes again
  const std::vector<SpeakerEvent> rest = drain(feed);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].unit, 7u);
  EXPECT_FALSE(feed.takeRestart());
}

}  // namespace
}  // namespace dulk
