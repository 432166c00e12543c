// The stream's life alone: every schedule of the sound's wants, drops and losses
// interleaved with what a device thread can do (ask for the next action, finish
// an open well or badly, finish a close), up to a length, checked at every step
// and after the device has then run to rest with opens that succeed.
#include "sound/stream_life.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/invariant.h"

namespace dulk {
namespace {

enum class Move { kWant, kDrop, kLost, kNext, kOpened, kOpenFailed, kClosed };
constexpr Move kMoves[] = {Move::kWant,   Move::kDrop,       Move::kLost,  Move::kNext,
                           Move::kOpened, Move::kOpenFailed, Move::kClosed};

const char* name(Move m) {
  switch (m) {
    case Move::kWant:
      return "want";
    case Move::kDrop:
      return "drop";
    case Move::kLost:
      return "lost";
    case Move::kNext:
      return "next";
    case Move::kOpened:
      return "opened";
    case Move::kOpenFailed:
      return "openFailed";
    case Move::kClosed:
      return "closed";
  }
  return "?";
}

// What the device thread itself knows: the action it is carrying out.
enum class Doing { kNothing, kOpening, kClosing };

struct World {
  StreamLife life;
  Doing doing = Doing::kNothing;
  bool hasStream = false;  // the device's own view: a stream is open
  // For the end checks.
  bool wantStands = false;    // a want() no drop, and no failed open, has spent since
  bool dropStands = false;    // a drop() no want() came after
  bool lostUnclosed = false;  // lost() while attached, not closed since
  bool wantDuringOpen = false;

  explicit World(bool wanted) : life(wanted), wantStands(wanted) {}

  // False for a move the device thread cannot make now.
  bool apply(Move m) {
    switch (m) {
      case Move::kWant:
        if (doing == Doing::kOpening) wantDuringOpen = true;
        life.want();
        wantStands = true;
        dropStands = false;
        return true;
      case Move::kDrop:
        life.drop();
        wantStands = false;
        dropStands = true;
        return true;
      case Move::kLost:
        if (life.phase() == StreamPhase::kAttached) lostUnclosed = true;
        life.lost();
        return true;
      case Move::kNext: {
        if (doing != Doing::kNothing) return false;
        const StreamAction a = life.next();
        if (a == StreamAction::kOpen) {
          doing = Doing::kOpening;
          wantDuringOpen = false;
        }
        if (a == StreamAction::kClose) doing = Doing::kClosing;
        return true;
      }
      case Move::kOpened:
        if (doing != Doing::kOpening) return false;
        life.opened(true);
        doing = Doing::kNothing;
        hasStream = true;
        return true;
      case Move::kOpenFailed:
        if (doing != Doing::kOpening) return false;
        // A want that came during this open stands; one from before is spent.
        if (!wantDuringOpen) wantStands = false;
        life.opened(false);
        doing = Doing::kNothing;
        return true;
      case Move::kClosed:
        if (doing != Doing::kClosing) return false;
        life.closed();
        doing = Doing::kNothing;
        hasStream = false;
        lostUnclosed = false;
        return true;
    }
    return false;
  }
};

// The machine agrees with the device thread's own view, at every step.
std::string disagreement(const World& w) {
  const StreamPhase p = w.life.phase();
  if ((w.doing == Doing::kOpening) != (p == StreamPhase::kOpening)) return "opening";
  if ((w.doing == Doing::kClosing) != (p == StreamPhase::kClosing)) return "closing";
  if (w.doing == Doing::kNothing && w.hasStream != (p == StreamPhase::kAttached)) return "attached";
  if (w.life.delivering() && p != StreamPhase::kAttached) return "delivering unattached";
  if (w.life.delivering() && w.lostUnclosed) return "delivering while lost";
  if ((p == StreamPhase::kOpening || p == StreamPhase::kClosing) && w.life.hasWork()) {
    return "work while an action is under way";
  }
  return "";
}

// The device finishes what it does (opens succeed) and acts until there is
// nothing left; then the stream is where the sound's last word puts it.
std::string restCheck(World w) {
  if (w.doing == Doing::kOpening) w.apply(Move::kOpened);
  if (w.doing == Doing::kClosing) w.apply(Move::kClosed);
  bool closedAfterLoss = !w.lostUnclosed;
  for (int i = 0; i < 8 && w.life.hasWork(); ++i) {
    w.apply(Move::kNext);
    if (w.doing == Doing::kOpening) w.apply(Move::kOpened);
    if (w.doing == Doing::kClosing) {
      w.apply(Move::kClosed);
      closedAfterLoss = true;
    }
  }
  if (w.life.hasWork()) return "still work after eight actions";
  if (!closedAfterLoss) return "a lost stream was kept";
  if (w.wantStands && !w.life.delivering()) return "wanted, but no stream delivers";
  if (w.dropStands && w.life.phase() != StreamPhase::kClosed) return "dropped, but not closed";
  return "";
}

void explore(const World& w, std::vector<Move>& path, size_t depth, size_t* schedules) {
  ++*schedules;
  const std::string now = disagreement(w);
  const std::string rest = now.empty() ? restCheck(w) : "";
  if (!now.empty() || !rest.empty()) {
    std::string trace;
    for (Move m : path) trace += std::string(name(m)) + " ";
    ADD_FAILURE() << (now.empty() ? rest : now) << " after: " << trace;
    return;
  }
  if (depth == 0) return;
  for (Move m : kMoves) {
    World next = w;
    if (!next.apply(m)) continue;
    path.push_back(m);
    explore(next, path, depth - 1, schedules);
    path.pop_back();
    if (testing::Test::HasFailure()) return;
  }
}

TEST(StreamLife, EveryScheduleOfWantsDropsLossesAndDeviceStepsEndsWhereTheSoundSaid) {
  for (bool openAtStart : {false, true}) {
    SCOPED_TRACE(openAtStart ? "wanted at start" : "not wanted at start");
    std::vector<Move> path;
    size_t schedules = 0;
    explore(World(openAtStart), path, 9, &schedules);
    EXPECT_GT(schedules, 100000u);
  }
}

// The idle close's race, step by step: the drop has asked for a close, a note
// wants the stream before or while the device closes it.
TEST(StreamLife, AWantDuringTheIdleCloseEndsInAnOpenStream) {
  struct Case {
    const char* name;
    std::vector<Move> moves;
    StreamPhase phaseAfter;
    StreamAction nextAfter;
  };
  const Case cases[] = {
      {"before the device acts: the close is called off",
       {Move::kDrop, Move::kWant},
       StreamPhase::kAttached,
       StreamAction::kNone},
      {"while it closes: an open follows",
       {Move::kDrop, Move::kNext, Move::kWant, Move::kClosed},
       StreamPhase::kClosed,
       StreamAction::kOpen},
      {"a lost stream is closed even when wanted, then opened",
       {Move::kLost, Move::kWant, Move::kNext, Move::kClosed},
       StreamPhase::kClosed,
       StreamAction::kOpen},
      {"dropped while it opens: closed once open",
       {Move::kDrop, Move::kNext, Move::kClosed, Move::kWant, Move::kNext, Move::kDrop,
        Move::kOpened},
       StreamPhase::kAttached,
       StreamAction::kClose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(true);
    ASSERT_TRUE(w.apply(Move::kNext));
    ASSERT_TRUE(w.apply(Move::kOpened));
    for (Move m : c.moves) ASSERT_TRUE(w.apply(m)) << name(m);
    EXPECT_EQ(w.life.phase(), c.phaseAfter);
    EXPECT_EQ(w.life.next(), c.nextAfter);
  }
}

TEST(StreamLife, AFailedOpenSpendsTheWantUnlessWantedAgainDuringIt) {
  StreamLife life(true);
  ASSERT_EQ(life.next(), StreamAction::kOpen);
  life.opened(false);
  EXPECT_EQ(life.next(), StreamAction::kNone);
  life.want();
  ASSERT_EQ(life.next(), StreamAction::kOpen);
  life.want();
  life.opened(false);
  EXPECT_EQ(life.next(), StreamAction::kOpen);
}

TEST(StreamLife, AReportOfAnActionNotAskedForIsAFault) {
  StreamLife life;
  EXPECT_THROW(life.opened(true), InvariantFailure);
  EXPECT_THROW(life.closed(), InvariantFailure);
}

}  // namespace
}  // namespace dulk
