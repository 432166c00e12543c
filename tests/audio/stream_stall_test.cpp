// The stream driver on virtual time: the "device" is the test thread calling
// render(), virtual time moves only when the test moves it, and the program runs
// a tune on its own thread. A stream that stops delivering hands the timeline to
// the timer, and takes it back when it delivers again, at a unit boundary: the
// clock gets every unit once, in order, and the samples from the moment the
// stream is back are the ones the recording holds. The real conductor thread
// runs, so these tests also run in the ThreadSanitizer build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sound/stall_watch.h"
#include "sound/stream_clock_driver.h"
#include "sound/timeline.h"
#include "sound/tune_player.h"
#include "sound/wav_recorder.h"
#include "tests/audio/change_log.h"
#include "tests/audio/wav_analysis.h"
#include "tests/support/menu_tune.h"

namespace dulk {
namespace {

TEST(StallWatch, StallsOnlyAfterTheLimitWithoutProgressWhileUnitsAreNeeded) {
  struct Look {
    bool needed;
    uint64_t progress;
    uint64_t ns;
    bool stalled;
  };
  struct Case {
    const char* name;
    std::vector<Look> looks;
  };
  const Case cases[] = {
      {"progress every look",
       {{true, 0, 0, false}, {true, 512, 300, false}, {true, 1024, 600, false}}},
      {"no progress for the limit",
       {{true, 512, 0, false}, {true, 512, 249, false}, {true, 512, 250, true}}},
      {"progress restarts the watch",
       {{true, 0, 0, false},
        {true, 0, 200, false},
        {true, 512, 240, false},
        {true, 512, 489, false},
        {true, 512, 490, true}}},
      {"time released does not count",
       {{true, 512, 0, false},
        {false, 512, 0, false},
        {true, 512, 1000, false},
        {true, 512, 1249, false},
        {true, 512, 1250, true}}},
      {"the first look only starts the watch", {{true, 7, 5000, false}, {true, 7, 5100, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StallWatch watch(250);
    for (size_t i = 0; i < c.looks.size(); ++i) {
      const Look& look = c.looks[i];
      if (!look.needed) {
        watch.pause();
        continue;
      }
      EXPECT_EQ(watch.stalled(look.progress, look.ns), look.stalled) << "look " << i;
    }
  }
}

// Time that moves only with advance(); a waiting driver thread is woken by it.
class VirtualTime final : public TimeSource {
 public:
  uint64_t nowNs() override { return now_.load(); }
  void sleepUntilNs(uint64_t ns) override {
    std::unique_lock lock(mutex_);
    own_.wait(lock, [&] { return now_.load() >= ns; });
  }
  void waitUntilNs(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t ns,
                   const std::function<bool()>& done) override {
    {
      std::lock_guard guard(mutex_);
      waiterMutex_ = lock.mutex();
      waiterCv_ = &cv;
      waiterDone_ = &done;
      deadline_ = ns;
      if (ns != UINT64_MAX) ++timedWaits_;
    }
    cv.wait(lock, [&] { return done() || now_.load() >= ns; });
    std::lock_guard guard(mutex_);
    waiterMutex_ = nullptr;
    waiterCv_ = nullptr;
  }
  // Returns once the driver's thread has done everything due by now and waits
  // for a later time (or for no time at all).
  void settle() {
    for (;;) {
      std::mutex* waiterMutex = nullptr;
      {
        std::lock_guard guard(mutex_);
        waiterMutex = waiterMutex_;
      }
      if (waiterMutex != nullptr) {
        // With the waiter's lock held it is either waiting or not registered.
        std::lock_guard waiter(*waiterMutex);
        std::lock_guard guard(mutex_);
        if (waiterCv_ != nullptr && deadline_ > now_.load() && !(*waiterDone_)()) return;
      }
      std::this_thread::yield();
    }
  }
  void advance(uint64_t ns) {
    std::mutex* waiterMutex = nullptr;
    std::condition_variable* waiterCv = nullptr;
    {
      std::lock_guard guard(mutex_);
      now_.fetch_add(ns);
      own_.notify_all();
      waiterMutex = waiterMutex_;
      waiterCv = waiterCv_;
    }
    // The waiter holds its own lock while it registers: taking it here, without
    // ours, waits until it sleeps, so the wake-up is not lost.
    if (waiterCv != nullptr) {
      std::lock_guard waiter(*waiterMutex);
      waiterCv->notify_all();
    }
  }
  // Timed waits begun so far: a driver that sleeps without a deadline adds none.
  uint64_t timedWaits() {
    std::lock_guard guard(mutex_);
    return timedWaits_;
  }

 private:
  std::atomic<uint64_t> now_{0};
  std::mutex mutex_;
  std::condition_variable own_;
  std::mutex* waiterMutex_ = nullptr;
  std::condition_variable* waiterCv_ = nullptr;
  const std::function<bool()>* waiterDone_ = nullptr;
  uint64_t deadline_ = 0;
  uint64_t timedWaits_ = 0;
};

// How often the driver has woken the device thread for the stream's life; the
// test itself acts as that thread (StreamStallTest::deviceActs).
class DeviceRequests final : public StreamDevice {
 public:
  void streamWork() override { ++works; }
  std::atomic<int> works{0};
};

// What the clock reports, to the stream's renderer, a log and optionally a recorder.
class Listeners final : public SpeakerListener {
 public:
  Listeners(SpeakerListener& stream, SpeakerListener* recorder)
      : stream_(stream), recorder_(recorder) {}
  void speakerChanged(uint64_t unit, uint16_t divisor) override {
    stream_.speakerChanged(unit, divisor);
    if (recorder_ != nullptr) recorder_->speakerChanged(unit, divisor);
    log_.speakerChanged(unit, divisor);
  }
  void unitHandled(uint64_t unit) override {
    stream_.unitHandled(unit);
    if (recorder_ != nullptr) recorder_->unitHandled(unit);
  }
  std::vector<SpeakerChangeRecord> changes() { return log_.changes(); }

 private:
  SpeakerListener& stream_;
  SpeakerListener* recorder_;
  ChangeLog log_;
};

constexpr uint32_t kRate = 48000;
constexpr size_t kBlock = 512;
// What the device holds when it asks for a block.
constexpr uint64_t kDeviceLatency = 2 * kBlock;
// How far behind what is decided a stream that takes the rendering begins:
// what the device holds (and the renderer's own delay), two blocks and the lead.
uint64_t takeoverBehindUnits() {
  const uint64_t samples = kDeviceLatency + BlepTable::kDelay + 2 * kBlock +
                           unitStartSample(StreamClockDriver::kLeadUnits, kRate);
  return samples * kInputClockHz / (kUnitPeriods * kRate) + 1;
}
constexpr StreamTiming kTiming{
    .stallLimitNs = 250'000'000, .watchPeriodNs = 100'000'000, .idleHoldNs = 1'000'000'000};

class StreamStallTest : public testing::Test {
 protected:
  std::string wavPath_ = testing::TempDir() + "dulk_stall_" + std::to_string(getpid()) + ".wav";
  VirtualTime time_;
  DeviceRequests requests_;
  StreamClockDriver stream_{time_, 0.5f, kTiming, &requests_, /*openAtStart=*/true};
  std::unique_ptr<WavRecorder> recorder_;
  std::optional<Listeners> listeners_;
  std::optional<SoundClock> clock_;
  std::vector<int16_t> heard_;  // the device's samples, placed on the timeline
  std::atomic<bool> lost_{false};
  // The conductor asks the device whether it is lost with the driver's lock
  // held: on request the question is held there until let go.
  std::mutex holdMutex_;
  std::condition_variable holdChanged_;
  bool holdAsked_ = false;
  bool holding_ = false;
  void holdWhileAsked() {
    std::unique_lock lock(holdMutex_);
    if (!holdAsked_) return;
    holding_ = true;
    holdChanged_.notify_all();
    holdChanged_.wait(lock, [&] { return !holdAsked_; });
    holding_ = false;
  }
  std::thread program_;
  std::atomic<bool> programDone_{false};
  std::atomic<uint64_t> programDoneAt_{0};  // virtual time
  struct Render {
    uint64_t ns;
    uint64_t from;  // the block's first sample on the timeline
  };
  std::vector<Render> renders_;

  void SetUp() override {
    std::string error;
    recorder_ = WavRecorder::open(wavPath_, 0.5f, &error);
    ASSERT_TRUE(recorder_) << error;
    listeners_.emplace(stream_.streamSpeaker(), recorder_.get());
    clock_.emplace(stream_, &*listeners_);
    deviceActs();
    stream_.start(*clock_);
  }
  void TearDown() override {
    if (program_.joinable()) {
      // A failed test: let the program finish on the timer.
      lost_ = true;
      {
        std::lock_guard lock(holdMutex_);
        holdAsked_ = false;
      }
      holdChanged_.notify_all();
      while (!programDone_) time_.advance(1'000'000);
      program_.join();
    }
    stream_.stop();
    std::remove(wavPath_.c_str());
  }

  void startMenuTune(int times = 1) {
    program_ = std::thread([this, times] {
      TunePlayer player(*clock_, [](uint32_t) { return std::nullopt; });
      for (int i = 0; i < times; ++i) EXPECT_EQ(player.playTune(test::kMenuTuneText), 0);
      clock_->finishSound();
      programDoneAt_ = time_.nowNs();
      programDone_ = true;
    });
  }
  // Returns once the program thread waits for the clock or for the stream to be
  // heard (or has finished).
  void awaitProgram() {
    while (!programDone_ && !clock_->programWaiting() && !stream_.programAwaitsHeard()) {
      std::this_thread::yield();
    }
  }
  // One device block, placed on the timeline where the driver says it begins
  // (the samples it rendered of the timeline; silence follows them when the
  // clock had not decided that far).
  void renderBlock(size_t count = kBlock) {
    std::vector<float> block(count);
    const uint64_t ns = time_.nowNs();
    stream_.render(block.data(), count);
    const uint64_t from = stream_.lastRenderFrom();
    const uint64_t end = stream_.renderedSamples();
    renders_.push_back({ns, from});
    if (heard_.size() < end) heard_.resize(end, 0);
    for (uint64_t i = from; i < end; ++i) heard_[i] = toPcm16(block[i - from]);
    for (size_t i = end - from; i < count; ++i) EXPECT_EQ(block[i], 0.0f);
  }
  // Time runs on by `ns` in steps of at most a unit, the program running as
  // far as it can at each, as on a machine with a core for each thread (the
  // conductor hands units in real time, and the program queues in between).
  void passTime(uint64_t ns) {
    while (ns > 0) {
      const uint64_t step = std::min<uint64_t>(ns, 1'000'000);
      time_.advance(step);
      time_.settle();
      awaitProgram();
      ns -= step;
    }
  }
  // The stream delivers, one block each time the program waits, until `enough`.
  void deliverUntil(const std::function<bool()>& enough, size_t block = kBlock) {
    while (!programDone_ && !enough()) {
      awaitProgram();
      renderBlock(block);
      passTime(block * 1'000'000'000ull / kRate);
    }
  }
  // The stream says nothing; time runs on in steps of a unit.
  void silentUntil(const std::function<bool()>& enough) {
    while (!programDone_ && !enough()) {
      awaitProgram();
      time_.advance(1'000'000);
      time_.settle();
    }
  }
  size_t changeCount() { return listeners_->changes().size(); }
  // What the device thread does when woken: every action the stream's life
  // asks for, until none is left; opens succeed.
  void deviceActs() {
    for (;;) {
      switch (stream_.nextStreamAction()) {
        case StreamAction::kOpen:
          ++opens_;
          stream_.attach(kRate, kDeviceLatency, [this] {
            holdWhileAsked();
            return lost_.load();
          });
          break;
        case StreamAction::kClose:
          ++closes_;
          stream_.streamClosed();
          break;
        case StreamAction::kNone:
          return;
      }
    }
  }
  int opens_ = 0;
  int closes_ = 0;
  void finish() {
    program_.join();
    EXPECT_EQ(clock_->state(), ClockState::kReleased);
  }
  // What the stream rendered up to the last speaker change `c` lists is the
  // recording's samples, bit for bit.
  void expectTheRecordingsSamplesUpTo(const std::vector<SpeakerChangeRecord>& c) {
    ASSERT_EQ(recorder_->close(stream_.nextUnit()), "");
    const auto pcm = wav::read(wavPath_);
    ASSERT_TRUE(pcm);
    const uint64_t to = unitStartSample(c.back().unit, kRate);
    ASSERT_LE(to, heard_.size());
    ASSERT_LE(to, pcm->samples.size());
    for (uint64_t i = 0; i < to; ++i) ASSERT_EQ(heard_[i], pcm->samples[i]) << i;
  }
  // The menu tune on the stream to its end, then silent blocks until the idle
  // policy asks the device to close the stream.
  void playMenuTuneUntilTheIdleClose() {
    startMenuTune();
    deliverUntil([] { return false; });
    finish();
    const int works = requests_.works;
    while (requests_.works == works) {
      renderBlock();
      time_.advance(kBlock * 1'000'000'000ull / kRate);
      time_.settle();
    }
  }
  // After the idle close and a pause long enough for any sink to suspend, the
  // menu tune again: the timer carries its first notes while a new stream
  // opens, until the stream is attached. *before: the changes before the tune.
  void startTheNextTuneOnANewStream(size_t* before) {
    playMenuTuneUntilTheIdleClose();
    deviceActs();
    ASSERT_EQ(stream_.streamPhase(), StreamPhase::kClosed);
    time_.advance(10'000'000'000ull);
    *before = changeCount();
    programDone_ = false;
    startMenuTune();
    awaitProgram();
    time_.settle();
    silentUntil([&] { return changeCount() >= *before + 3; });  // the stream is opening
    deviceActs();
    ASSERT_EQ(stream_.streamPhase(), StreamPhase::kAttached);
  }
};

// The menu tune's 36 notes of 8 units (`times` over) follow the start at a clock
// tick one after the other; then the speaker is silent while idle and goes off at
// a later tick.
void expectWholeTune(const std::vector<SpeakerChangeRecord>& c, size_t times = 1) {
  std::vector<uint16_t> divisors;
  for (size_t t = 0; t < times; ++t) {
    divisors.insert(divisors.end(), test::menuTuneDivisors().begin(),
                    test::menuTuneDivisors().end());
  }
  ASSERT_EQ(c.size(), divisors.size() + 3);
  EXPECT_EQ(c[0].divisor, 36);
  EXPECT_EQ(c[0].unit % 32, 0u);
  for (size_t i = 0; i <= divisors.size(); ++i) {
    EXPECT_EQ(c[1 + i].divisor, i < divisors.size() ? divisors[i] : 36) << i;
    EXPECT_EQ(c[1 + i].unit, c[0].unit + 1 + 8 * i) << i;
  }
  EXPECT_EQ(c.back().divisor, 0);
  EXPECT_EQ(c.back().unit % 32, 0u);
}

TEST_F(StreamStallTest, TheTimelineGoesToTheTimerAndBackWithEveryNoteInPlace) {
  startMenuTune(2);  // long enough for a stall and the stream's return
  deliverUntil([&] { return changeCount() >= 4; });  // three notes on the stream
  const uint64_t renderedBeforeStall = heard_.size();
  silentUntil([&] { return stream_.handovers() == 1; });
  // The clock went on in real time through the stall limit, a late stream's
  // notes decided for it; then the timer carried on from there.
  const uint64_t handover = stream_.lastHandoverUnit();
  const uint64_t lag = stream_.lagUnits();
  const size_t changesAtHandover = changeCount();
  EXPECT_FALSE(stream_.streamRenders());
  silentUntil([&] { return changeCount() >= changesAtHandover + 6; });  // the timer times six
  deliverUntil([] { return false; });  // the stream is back to the end
  finish();
  ASSERT_EQ(stream_.takeovers(), 2u);
  const uint64_t takeover = stream_.lastTakeoverUnit();
  ASSERT_EQ(recorder_->close(stream_.nextUnit()), "");

  const std::vector<SpeakerChangeRecord> c = listeners_->changes();
  ASSERT_NO_FATAL_FAILURE(expectWholeTune(c, 2));
  ASSERT_LT(changesAtHandover + 6, c.size() - 5);
  EXPECT_GT(handover, c[3].unit);
  EXPECT_LT(handover, c[changesAtHandover].unit);
  // It renders from what the device holds, two blocks and the lead behind
  // what the timer had decided.
  EXPECT_GE(takeover + takeoverBehindUnits(), c[changesAtHandover + 5].unit);
  EXPECT_GT(takeover, handover);
  EXPECT_LT(takeover, c[c.size() - 5].unit);
  // The clock went on through the stall limit (146 units) from the stream's
  // last block and its lead, no further.
  EXPECT_GE(handover - c[3].unit, 140u);
  EXPECT_LE(handover - c[3].unit, 170u);

  // The stream's samples are the recording's up to the handover, and again from
  // the first note that starts after it took the timeline back (the note under
  // way then starts afresh; its band-limited edges settle within 48 samples).
  const auto pcm = wav::read(wavPath_);
  ASSERT_TRUE(pcm);
  ASSERT_GT(pcm->samples.size(), unitStartSample(c.back().unit, kRate));
  // The lag is how far the clock had gone past the first unit not begun in
  // what was rendered.
  EXPECT_GE(unitStartSample(handover - lag, kRate), renderedBeforeStall);
  EXPECT_LT(unitStartSample(handover - lag - 1, kRate), renderedBeforeStall);
  for (uint64_t i = 0; i < renderedBeforeStall; ++i) ASSERT_EQ(heard_[i], pcm->samples[i]) << i;
  const uint64_t noteAfter = c[0].unit + 1 + 8 * ((takeover - c[0].unit - 1) / 8 + 1);
  const uint64_t from = unitStartSample(noteAfter, kRate) + 48;
  const uint64_t to = std::min<uint64_t>(heard_.size(), pcm->samples.size());
  ASSERT_GT(to, from + 10000);
  for (uint64_t i = from; i < to; ++i) ASSERT_EQ(heard_[i], pcm->samples[i]) << i;
  // Between handover and takeover the stream played nothing.
  for (uint64_t i = renderedBeforeStall; i < unitStartSample(takeover, kRate); ++i) {
    ASSERT_EQ(heard_[i], 0) << i;
  }
  // The note under way at the takeover sounds on from there at its own pitch:
  // the stream does not restart it with the speaker off.
  const size_t note = (takeover - c[0].unit - 1) / 8;
  const uint16_t divisor = c[1 + note].divisor;
  ASSERT_GT(divisor, kSilentDivisor);
  const uint64_t noteFrom = unitStartSample(takeover, kRate) + 48;
  const uint64_t noteTo = unitStartSample(noteAfter, kRate);
  ASSERT_GT(noteTo, noteFrom);
  uint64_t loud = 0;
  uint64_t crossings = 0;
  for (uint64_t i = noteFrom; i < noteTo; ++i) {
    if (std::abs(heard_[i]) > 8000) ++loud;
    if (i > noteFrom && (heard_[i] >= 0) != (heard_[i - 1] >= 0)) ++crossings;
  }
  EXPECT_GT(loud, (noteTo - noteFrom) * 8 / 10) << "the note under way is not heard";
  const double expected = 2.0 * kInputClockHz / divisor * (noteTo - noteFrom) / kRate;
  EXPECT_NEAR(static_cast<double>(crossings), expected, 2.5);
}

// The program queues the next tune as soon as the first one's foreground end has
// been heard, or sooner when the queue would run dry first: the stream's latency
// (two blocks, more than a foreground end's 10 units) puts no gap between the
// tunes.
TEST_F(StreamStallTest, TunesPlayedOneAfterAnotherRunStraightOnOnTheStream) {
  startMenuTune(2);
  deliverUntil([] { return false; });
  finish();
  EXPECT_EQ(stream_.handovers(), 0u);
  ASSERT_NO_FATAL_FAILURE(expectWholeTune(listeners_->changes(), 2));
}

// Notes, in virtual time, when the program's screen is held and let go.
class NotedPacing final : public HeardPacing {
 public:
  explicit NotedPacing(TimeSource& time) : time_(time) {}
  void hold() override { holds.push_back(time_.nowNs()); }
  void release() override { releases.push_back(time_.nowNs()); }
  std::vector<uint64_t> holds;  // program thread; read once it has ended
  std::vector<uint64_t> releases;

 private:
  TimeSource& time_;
};

// A foreground tune's end lets the program go before it is heard, so that the
// next tune follows straight on; what the program shows from then on is held
// until the end is heard, while the program queues the next tune.
TEST_F(StreamStallTest, WhatTheProgramShowsAfterATuneEndIsHeldUntilThatEndIsHeard) {
  NotedPacing pacing(time_);
  clock_->paceWith(&pacing);
  uint64_t returnedAt = 0;  // the first tune's foreground end let the program go
  size_t releasesThen = 0;
  program_ = std::thread([&] {
    TunePlayer player(*clock_, [](uint32_t) { return std::nullopt; });
    EXPECT_EQ(player.playTune(test::kMenuTuneText), 0);
    returnedAt = time_.nowNs();
    releasesThen = pacing.releases.size();
    EXPECT_EQ(player.playTune(test::kMenuTuneText), 0);
    clock_->finishSound();
    programDone_ = true;
  });
  deliverUntil([] { return false; });
  finish();
  const std::vector<SpeakerChangeRecord>& c = listeners_->changes();
  ASSERT_NO_FATAL_FAILURE(expectWholeTune(c, 2));
  // The first tune ends with its last note: nothing waits and 8 units are left.
  const uint64_t end = unitStartSample(c[36].unit, kRate);
  const auto in = std::find_if(renders_.begin(), renders_.end(),
                               [&](const Render& r) { return r.from + kBlock > end; });
  ASSERT_NE(in, renders_.end());
  const uint64_t ahead = 2 * kBlock + BlepTable::kDelay + end - in->from;
  const uint64_t heardAt = in->ns + (ahead * 1'000'000'000 + kRate - 1) / kRate;
  EXPECT_LT(returnedAt, heardAt) << "the program was let go before the end was heard";
  ASSERT_EQ(pacing.releases.size(), pacing.holds.size());
  ASSERT_LT(releasesThen, pacing.releases.size());
  EXPECT_LT(pacing.holds[releasesThen], heardAt) << "held while the program ran ahead";
  EXPECT_GE(pacing.releases[releasesThen], heardAt);
  EXPECT_LE(pacing.releases[releasesThen], heardAt + 1'000'000) << "a time step after it at most";
}

// The program's last wait ends when the device plays the stop: a render() that
// began at sample p at time t had the device's latency (two blocks here, and the
// renderer's own delay) still to play before p. No render is needed to end it.
TEST_F(StreamStallTest, TheStopIsAwaitedUntilTheDevicePlaysIt) {
  startMenuTune();
  deliverUntil([&] { return changeCount() > 0 && listeners_->changes().back().divisor == 0; });
  ASSERT_FALSE(programDone_);
  const uint64_t stop = unitStartSample(listeners_->changes().back().unit, kRate);
  // The clock decides ahead of the stream: on to the block that renders the stop.
  deliverUntil([&] { return stream_.renderedSamples() > stop; });
  ASSERT_FALSE(programDone_);
  const Render last = renders_.back();
  ASSERT_LE(last.from, stop);
  ASSERT_LT(stop, last.from + kBlock);
  const uint64_t ahead = 2 * kBlock + BlepTable::kDelay + stop - last.from;
  const uint64_t heardAt = last.ns + (ahead * 1'000'000'000 + kRate - 1) / kRate;
  ASSERT_LT(time_.nowNs(), heardAt);
  awaitProgram();  // in finishSound's wait for the stop to be heard
  time_.advance(heardAt - 1 - time_.nowNs());
  time_.settle();
  EXPECT_FALSE(programDone_);
  EXPECT_TRUE(stream_.programAwaitsHeard());
  time_.advance(1);
  time_.settle();
  // The conductor wakes the program at that very moment; time stands still.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!programDone_ && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(programDone_) << "the program was not woken when the stop was heard";
  EXPECT_EQ(programDoneAt_.load(), heardAt);
  finish();
}

// A device may hold more than the heard estimate puts in it: PipeWire's, asked
// for two blocks at once when its server goes on after a stop, plays from the
// first of them on and asks a block at a time from then on, so each render()
// comes a block before the device plays its first sample. The program's last
// wait may then end while the device still holds the stop; a stream that closed
// there would drop the end of the last sound. The close waits until the device
// has asked for the blocks past the stop and played them: here with a device
// that holds as many blocks more as the close allows for (asked for three at
// once), where the program's last wait always ends before the stop is played.
TEST_F(StreamStallTest, TheCloseWaitsUntilADeviceThatHoldsMoreHasPlayedTheStop) {
  startMenuTune();
  awaitProgram();
  for (uint64_t i = 0; i < StreamClockDriver::kPlayOutBlocks; ++i) renderBlock();
  deliverUntil([] { return false; });
  finish();
  // The device plays its blocks one after another at its rate from the first
  // on, with its latency (two blocks here, and the renderer's own delay) before
  // them; a sample of the timeline is played where the block that rendered it
  // stands among them.
  const auto playedAt = [&](uint64_t sample) {
    size_t k = 0;
    while (k + 1 < renders_.size() && renders_[k + 1].from <= sample) ++k;
    const uint64_t ahead = 2 * kBlock + BlepTable::kDelay + k * kBlock + sample - renders_[k].from;
    return renders_.front().ns + (ahead * 1'000'000'000 + kRate - 1) / kRate;
  };
  const uint64_t stop = unitStartSample(listeners_->changes().back().unit, kRate);
  ASSERT_LT(programDoneAt_.load(), playedAt(stop))
      << "the program's last wait ended after the device played the stop";
  std::atomic<bool> closed{false};
  std::atomic<uint64_t> closedAt{0};
  std::thread closer([&] {
    stream_.awaitPlayedOut();
    closedAt = time_.nowNs();
    closed = true;
  });
  while (!closed && !stream_.programAwaitsHeard()) std::this_thread::yield();
  for (int i = 0; i < 50 && !closed; ++i) {
    renderBlock();
    for (uint64_t left = kBlock * 1'000'000'000ull / kRate; left > 0 && !closed;) {
      const uint64_t step = std::min<uint64_t>(left, 1'000'000);
      time_.advance(step);
      time_.settle();
      left -= step;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!closed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  if (!closed) stream_.stop();
  closer.join();
  ASSERT_TRUE(closed) << "the close waited on after the device asked for 50 blocks";
  EXPECT_GE(closedAt.load(), playedAt(stop))
      << "the stream closed before the device played the stop";
  EXPECT_GT(stream_.renderedSamples(), stop + StreamClockDriver::kPlayOutBlocks * kBlock);
}

TEST_F(StreamStallTest, ALostDeviceHandsOverAtOnceAndGetsSilenceUntilAttachedAgain) {
  startMenuTune();
  deliverUntil([&] { return changeCount() >= 4; });
  lost_ = true;
  // The device still calls back; the conductor's next look hands over.
  while (stream_.handovers() == 0) {
    awaitProgram();
    renderBlock();
    passTime(10'000'000);
  }
  const uint64_t handover = stream_.lastHandoverUnit();
  for (int i = 0; i < 4; ++i) renderBlock();
  EXPECT_FALSE(stream_.streamRenders());
  EXPECT_EQ(stream_.takeovers(), 1u);
  EXPECT_GT(requests_.works, 0);
  // The device comes back: the lost stream is closed and a new one opened.
  silentUntil([&] { return changeCount() >= 12; });
  lost_ = false;
  deviceActs();
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(opens_, 2);
  deliverUntil([] { return false; });
  finish();
  EXPECT_EQ(stream_.takeovers(), 2u);
  const std::vector<SpeakerChangeRecord> c = listeners_->changes();
  ASSERT_NO_FATAL_FAILURE(expectWholeTune(c));
  EXPECT_GT(handover, c[3].unit);
  // The new stream begins where the timer had got to, less what the device
  // holds, two blocks and the lead (the blocks it asks for at once then cover
  // only units already decided).
  EXPECT_GE(stream_.lastTakeoverUnit() + takeoverBehindUnits(), c[11].unit);
  EXPECT_LE(stream_.lastTakeoverUnit(), c[12].unit);
}

TEST_F(StreamStallTest, IdleTheStreamClosesAndNothingWakesUntilTheNextNote) {
  startMenuTune();
  deliverUntil([] { return false; });
  finish();
  ASSERT_TRUE(stream_.streamRenders());
  const int works = requests_.works;
  // Released, the stream plays silence for the idle hold, then is dropped. The
  // hold begins when the program's last wait ends (time stands still from
  // then until the program has noted when that was).
  const uint64_t released = programDoneAt_;
  constexpr uint64_t kBlockNs = kBlock * 1'000'000'000ull / kRate;
  while (requests_.works == works) {
    renderBlock();
    time_.advance(kBlockNs);
    time_.settle();
  }
  EXPECT_GE(time_.nowNs() + kBlockNs, released + kTiming.idleHoldNs);
  // The conductor sees the release at its next look.
  EXPECT_LT(time_.nowNs(), released + kTiming.idleHoldNs + kTiming.watchPeriodNs + 11'000'000);
  deviceActs();
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(stream_.streamPhase(), StreamPhase::kClosed);
  EXPECT_FALSE(stream_.streamRenders());
  const uint64_t waits = time_.timedWaits();
  time_.advance(60'000'000'000ull);
  const uint64_t reached = stream_.nextUnit();
  EXPECT_EQ(time_.timedWaits(), waits) << "a timed wake-up while nothing plays";
  const int wantsBefore = requests_.works;
  programDone_ = false;
  // The next note asks for the stream again and starts on the timer at the next tick.
  program_ = std::thread([this] {
    clock_->queueNote(1129, 4, 0);
    clock_->finishSound();
    programDone_ = true;
  });
  awaitProgram();
  time_.settle();  // the timer has seen the wake before time moves on
  silentUntil([] { return false; });
  program_.join();
  EXPECT_EQ(requests_.works, wantsBefore + 1);
  EXPECT_EQ(stream_.streamPhase(), StreamPhase::kClosed) << "the device has not acted yet";
  const std::vector<SpeakerChangeRecord> c = listeners_->changes();
  // The note's start at the tick, the note, its silence, the stop at a tick.
  ASSERT_GE(c.size(), 4u);
  const SpeakerChangeRecord start = c[c.size() - 4];
  EXPECT_EQ(start.unit, (reached + 31) / 32 * 32);
  EXPECT_EQ(c[c.size() - 3].divisor, 1129);
  EXPECT_EQ(c[c.size() - 3].unit, start.unit + 1);
}

// The idle close's race: the conductor has dropped the idle stream and the
// device thread has not closed it yet (or is closing it) when the next note is
// queued. The note's wake comes while the stream is still attached; it must
// still end in a stream that plays the note.
TEST_F(StreamStallTest, ANoteQueuedWhileTheIdleStreamClosesIsPlayedOnAStream) {
  struct Case {
    const char* name;
    bool closeBegun;  // the device has taken the close before the note comes
    int closes;       // closes the device then makes
    int opens;        // opens it then makes
  };
  const Case cases[] = {{"before the device acts", false, 0, 0},
                        {"while the device closes", true, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    programDone_ = false;
    playMenuTuneUntilTheIdleClose();
    ASSERT_EQ(stream_.streamPhase(), StreamPhase::kAttached);
    const int closesBefore = closes_;
    const int opensBefore = opens_;
    bool closing = false;
    if (c.closeBegun) {
      ASSERT_EQ(stream_.nextStreamAction(), StreamAction::kClose);
      closing = true;
    }
    const uint64_t takeoversBefore = stream_.takeovers();
    const size_t changesBefore = changeCount();
    programDone_ = false;
    program_ = std::thread([this] {
      clock_->queueNote(1129, 40, 0);
      clock_->finishSound();
      programDone_ = true;
    });
    awaitProgram();  // the note waits for the clock's start at the next tick
    if (closing) {
      ++closes_;
      stream_.streamClosed();
    }
    deviceActs();
    EXPECT_EQ(closes_ - closesBefore, c.closes);
    EXPECT_EQ(opens_ - opensBefore, c.opens);
    ASSERT_EQ(stream_.streamPhase(), StreamPhase::kAttached);
    deliverUntil([] { return false; });
    program_.join();
    EXPECT_EQ(stream_.takeovers(), takeoversBefore + 1) << "the note did not play on the stream";
    const std::vector<SpeakerChangeRecord> changes = listeners_->changes();
    ASSERT_GE(changes.size(), changesBefore + 2);
    EXPECT_EQ(changes[changesBefore + 1].divisor, 1129);
    EXPECT_GE(changes[changesBefore + 1].unit, stream_.lastTakeoverUnit());
  }
}

// After the idle close the sink may have suspended: the stream opens while the
// timer carries the next tune's first notes. The stream renders from the first
// of them, so the tune is heard whole, from its first sample, a little late,
// and the program's waits follow what is heard.
TEST_F(StreamStallTest, AfterTheIdleCloseTheNextTuneIsHeardWholeFromItsFirstSample) {
  size_t before = 0;
  ASSERT_NO_FATAL_FAILURE(startTheNextTuneOnANewStream(&before));
  deliverUntil([] { return false; });
  finish();
  const std::vector<SpeakerChangeRecord> c = listeners_->changes();
  const uint64_t tuneStart = c[before].unit;
  EXPECT_LE(stream_.lastTakeoverUnit(), tuneStart);
  ASSERT_EQ(recorder_->close(stream_.nextUnit()), "");
  const auto pcm = wav::read(wavPath_);
  ASSERT_TRUE(pcm);
  const uint64_t from = unitStartSample(tuneStart, kRate);
  const uint64_t to = std::min<uint64_t>(heard_.size(), pcm->samples.size());
  ASSERT_GT(to, unitStartSample(c.back().unit, kRate));
  for (uint64_t i = from; i < to; ++i) ASSERT_EQ(heard_[i], pcm->samples[i]) << i - from;
  // The program's last wait ended when the stop was heard, late as it is.
  const uint64_t stop = unitStartSample(c.back().unit, kRate);
  bool rendered = false;
  for (const Render& r : renders_) {
    if (r.from + kBlock > stop && r.from <= stop) {
      rendered = true;
      EXPECT_GE(programDoneAt_.load(), r.ns) << "the program went on before the stop was heard";
    }
  }
  EXPECT_TRUE(rendered);
}

// A device that starts asks for as much as it holds, and a block more, at once
// (pipewire-pulse: three blocks within a few milliseconds, before the
// conductor has decided more): a stream that joins a tune under way renders
// them all from what the clock has decided, with no silence in between.
TEST_F(StreamStallTest, AStreamThatJoinsATuneFillsWhatTheDeviceHoldsWithoutSilence) {
  size_t before = 0;
  ASSERT_NO_FATAL_FAILURE(startTheNextTuneOnANewStream(&before));
  const uint64_t starved = stream_.starvedSamples();
  for (uint64_t i = 0; i < kDeviceLatency / kBlock + 1; ++i) renderBlock();
  EXPECT_EQ(stream_.starvedSamples(), starved) << "silence among the first blocks";
  deliverUntil([] { return false; });
  finish();
  const std::vector<SpeakerChangeRecord> c = listeners_->changes();
  EXPECT_LE(stream_.lastTakeoverUnit(), c[before].unit);
}

// The samples of the timeline do not depend on how the device cuts it into
// blocks: with a callback of 512, 1,024 or 2,048 samples the stream renders
// the recording's samples, bit for bit, the tune whole and never handed over.
class StreamBlockSizeTest : public StreamStallTest, public testing::WithParamInterface<size_t> {};

TEST_P(StreamBlockSizeTest, RendersTheRecordingsSamples) {
  const size_t block = GetParam();
  startMenuTune(2);
  deliverUntil([] { return false; }, block);
  finish();
  EXPECT_EQ(stream_.handovers(), 0u);
  const std::vector<SpeakerChangeRecord> c = listeners_->changes();
  ASSERT_NO_FATAL_FAILURE(expectWholeTune(c, 2));
  expectTheRecordingsSamplesUpTo(c);
}

INSTANTIATE_TEST_SUITE_P(Blocks, StreamBlockSizeTest, testing::Values(512, 1024, 2048));

// A callback that comes late, short of the stall limit, renders what the
// clock decided meanwhile: every sample is the recording's, only later; the
// clock waits for the stream and nothing is handed to the timer.
TEST_F(StreamStallTest, ALateCallbackRendersTheDecidedChangesBitForBit) {
  startMenuTune();
  deliverUntil([&] { return changeCount() >= 6; });
  const uint64_t rendered = stream_.renderedSamples();
  const size_t changes = changeCount();
  passTime(120'000'000);  // no callback for 120 ms
  EXPECT_GT(changeCount(), changes) << "the clock stood still while the callback was late";
  EXPECT_EQ(stream_.renderedSamples(), rendered);
  EXPECT_TRUE(stream_.streamRenders());
  deliverUntil([] { return false; });
  finish();
  EXPECT_EQ(stream_.handovers(), 0u);
  EXPECT_EQ(stream_.takeovers(), 1u);
  const std::vector<SpeakerChangeRecord> c = listeners_->changes();
  ASSERT_NO_FATAL_FAILURE(expectWholeTune(c));
  expectTheRecordingsSamplesUpTo(c);
}

// render() takes no lock the other threads take: while the conductor holds
// the driver's lock (asking the device whether it is lost) and the program
// waits, the device's callbacks still render every sample already decided.
TEST_F(StreamStallTest, RenderNeverWaitsForTheDriversLock) {
  startMenuTune();
  deliverUntil([&] { return changeCount() >= 6; });
  {
    std::unique_lock lock(holdMutex_);
    holdAsked_ = true;
  }
  // The conductor asks the device once a watch period; time runs on (with no
  // settle(), which would wait for the held lock) until it does.
  bool held = false;
  for (uint64_t ns = 0; !held && ns <= 2 * kTiming.watchPeriodNs; ns += 1'000'000) {
    time_.advance(1'000'000);
    std::unique_lock lock(holdMutex_);
    held = holdChanged_.wait_for(lock, std::chrono::milliseconds(20), [&] { return holding_; });
  }
  ASSERT_TRUE(held) << "the conductor did not ask the device";
  // The lock is held now; the callbacks render on, on another thread, with a
  // deadline that only a blocked render() would miss.
  const uint64_t before = stream_.renderedSamples();
  std::atomic<bool> rendered{false};
  std::thread device([&] {
    for (int i = 0; i < 2; ++i) renderBlock();
    rendered = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!rendered && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(rendered) << "render() waited while the driver's lock was held";
  {
    std::lock_guard lock(holdMutex_);
    holdAsked_ = false;
  }
  holdChanged_.notify_all();
  device.join();
  EXPECT_EQ(stream_.renderedSamples(), before + 2 * kBlock) << "a decided block not rendered";
  deliverUntil([] { return false; });
  finish();
  ASSERT_NO_FATAL_FAILURE(expectWholeTune(listeners_->changes()));
  ASSERT_EQ(recorder_->close(stream_.nextUnit()), "");
  const auto pcm = wav::read(wavPath_);
  ASSERT_TRUE(pcm);
  const uint64_t to = std::min<uint64_t>(heard_.size(), pcm->samples.size());
  for (uint64_t i = 0; i < to; ++i) ASSERT_EQ(heard_[i], pcm->samples[i]) << i;
}

}  // namespace
}  // namespace dulk
