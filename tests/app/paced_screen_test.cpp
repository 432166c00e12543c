// The screen paced by the sound: what was held while the program ran ahead is
// shown before the program waits for a key, and the pacing ends with the screen.
#include "app/paced_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dulk {
namespace {

using Log = std::vector<std::string>;

// Catches up as the sound clock does: the pacing, if held, is released.
class CatchingUpSound : public SoundSystem {
 public:
  explicit CatchingUpSound(Log& log) : log_(log) {}
  void queueNote(uint16_t, uint32_t, uint16_t) override {}
  void waitForegroundEnd() override {}
  void stopSound() override {}
  void finishSound() override {}
  void waitWhilePlaying() override {}
  std::string close() override { return ""; }
  void paceWith(HeardPacing* pacing) override { pacing_ = pacing; }
  void catchUp() override {
    log_.push_back("catch up");
    if (pacing_ != nullptr && ahead) pacing_->release();
    ahead = false;
  }
  // What a foreground end that let the program go early does.
  void runAhead() {
    ahead = true;
    pacing_->hold();
  }
  HeardPacing* pacing_ = nullptr;
  bool ahead = false;

 private:
  Log& log_;
};

class LoggedScreen : public HoldableScreen {
 public:
  explicit LoggedScreen(Log& log) : log_(log) {}
  void hold() override { log_.push_back("hold"); }
  void release() override { log_.push_back("release"); }

 private:
  Log& log_;
};

class LoggedKeys : public InputSource {
 public:
  explicit LoggedKeys(Log& log) : log_(log) {}
  InputEvent next() override {
    log_.push_back("key");
    return {};
  }

 private:
  Log& log_;
};

TEST(PacedScreen, ShowsWhatWasHeldBeforeItWaitsForAKey) {
  Log log;
  CatchingUpSound sound(log);
  LoggedScreen screen(log);
  LoggedKeys keys(log);
  {
    PacedScreen paced(screen, keys, sound);
    EXPECT_EQ(sound.pacing_, &paced);
    sound.runAhead();
    EXPECT_EQ(paced.next().kind, InputEvent::Kind::kEnd);
    EXPECT_EQ(log, (Log{"hold", "catch up", "release", "key"}));
    log.clear();
    paced.next();  // caught up already: nothing to show
    EXPECT_EQ(log, (Log{"catch up", "key"}));
  }
  EXPECT_EQ(sound.pacing_, nullptr) << "the pacing ends with the screen";
}

}  // namespace
}  // namespace dulk
