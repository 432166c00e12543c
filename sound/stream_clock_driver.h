// The sound timeline timed by a conductor thread, and rendered by an audio
// stream when one delivers.
//
// The conductor hands every unit to the clock, in real time: on its own timer
// while no stream renders, and while one does, slaved to the stream's progress
// (the end of its last block, moved on at the stream's rate since that block
// was asked for), a lead ahead of it: a block and kLeadUnits more. So every
// block a device asks for, even at once after the last one, covers only units
// already decided, and the device's clock, not the timer's, sets the pace. It
// decides kBatchUnits at each wake-up (a note lasts 8), and never more than a
// batch per half its length, so that the program, woken by one of them, has
// time to queue before the next batch.
//
// The stream: the device calls render() for its next samples. render() only
// renders the speaker's changes the clock has already decided, which the
// clock's listener streamSpeaker() passes to it through a lock-free ring
// (sound/speaker_feed.h), as a band-limited square wave at the exact sample of
// each change's unit (unit k starts at sample round(k * 2048 * rate /
// 1,193,182), exact integers). It takes no lock and never waits: a late
// callback renders, late, what was decided; a block of any size renders the
// same samples. A block that would reach past what is decided (the conductor
// has not kept up) renders what is decided and silence after it.
//
// Who renders: a stream that has not rendered for the stall limit while the
// clock needs units (or the program waits for the sound to be heard), or whose
// device reports itself lost, stops rendering the timeline; the conductor then
// times on alone from the very unit it had reached. The first render() after
// that takes the rendering back: it begins two blocks and the lead behind what
// the clock has decided, with the speaker as it was there, so the sound heard
// from then on is the clock's own, that little late. A cold sink, a server that
// stopped for a while, a moved stream: every note after the stream delivers
// again is heard, and the program's waits never wait for a stream that stopped.
//
// Late rather than lost: when the clock left the released state at most
// kMaxLagUnits before a stream takes the rendering (the stream was still
// opening, or waking a suspended sink), the stream renders from the first
// change since then instead; the conductor holds the clock until the stream is
// a lead behind it again. The program's waits follow what is heard, so the
// screen keeps with the sound, a little late.
//
// The stream's life (sound/stream_life.h) is kept here: wake() wants a stream
// whatever the device thread is doing, and once the clock has been released
// for the idle hold, the stream is dropped, so the sink can suspend, and the
// conductor then sleeps with no timed wake-up. A start from released waits for
// the next clock tick, which leaves a little time for the stream to open.
//
// Which thread may call what, and the locks: sound/audio_output.h. Only the
// conductor calls SoundClock::onUnit, with the driver's lock held, so the
// clock's listeners, including streamSpeaker(), are called with it held, one
// unit at a time, in order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "sound/speaker_feed.h"
#include "sound/square_wave.h"
#include "sound/stall_watch.h"
#include "sound/stream_life.h"
#include "sound/time_source.h"
#include "sound/timeline.h"
#include "sound/timeline_driver.h"

namespace dulk {

struct StreamTiming {
  // About 23 periods of a 512-sample buffer at 48 kHz: far beyond the bursts a
  // sound server or a loaded machine delays callbacks by, short enough that the
  // screens pause only once and briefly.
  uint64_t stallLimitNs = 250'000'000;
  uint64_t watchPeriodNs = 100'000'000;
  // Released this long, the stream closes. Longer than the pause between two
  // tunes, shorter than a sink's own suspend delay (5 s on PulseAudio).
  uint64_t idleHoldNs = 1'000'000'000;
};

// What carries the stream: a device with a thread of its own that opens and
// closes it. The driver keeps the stream's life (sound/stream_life.h); the
// device thread asks it what to do (StreamClockDriver::nextStreamAction) and
// reports what it did (attach, openFailed, streamClosed).
class StreamDevice {
 public:
  virtual ~StreamDevice() = default;
  // The stream's life has an action for the device thread: wake it. Called
  // with the driver's lock held; returns at once.
  virtual void streamWork() = 0;
};

class StreamClockDriver final : public TimelineDriver {
 public:
  // Units the clock is decided at least beyond the end of the block a device
  // may ask for next (about 7 ms; a batch less one more just after a wake-up):
  // room for a callback that comes a little early.
  static constexpr uint64_t kLeadUnits = 4;
  // Units the conductor decides at one wake-up while the stream paces it.
  static constexpr uint64_t kBatchUnits = 6;
  // Blocks a device may hold beyond the heard estimate (see awaitPlayedOut).
  static constexpr uint64_t kPlayOutBlocks = 2;

  // `time` times the conductor; `device` (may be null: the stream is then
  // attached by whoever calls nextStreamAction) is woken for the stream's life.
  // With `openAtStart` a stream is wanted before any sound.
  StreamClockDriver(TimeSource& time, float amplitude, StreamTiming timing = {},
                    StreamDevice* device = nullptr, bool openAtStart = false);
  ~StreamClockDriver() override;
  StreamClockDriver(const StreamClockDriver&) = delete;
  StreamClockDriver& operator=(const StreamClockDriver&) = delete;

  void start(SoundClock& clock) override;
  // No onUnit call afterwards; render() then only writes silence.
  void stop() override;
  void wake() override;
  // While the stream renders: waits until the samples of `unit` have been
  // played. A render() that begins at sample p at time t had the device's
  // latency still to play before p, so sample s is heard at t + (latency + s -
  // p) / rate, as the last render() places it; the conductor wakes the program
  // then. Returns at once while no stream renders, and as soon as the stream
  // stops rendering.
  void awaitHeard(uint64_t unit) override;
  // Also returns once the clock is within a reserve of `runsDry`: the
  // stream's latency, two blocks and the lead, so that even a device that asks
  // for all it holds at once leaves the program time to queue more. The
  // timeline runs straight on whatever the stream's latency and block size;
  // with a reserve longer than a foreground end (10 units) that means at once,
  // and what the program shows then waits for the end to be heard
  // (SoundClock::paceWith).
  void awaitHeardBefore(uint64_t unit, uint64_t runsDry) override;
  uint64_t nextUnit() const override;
  // Program thread, before the stream closes for good: waits until the device
  // has asked for kPlayOutBlocks blocks past the clock's last decided unit, and
  // their samples are heard as awaitHeard places them. A device may hold more
  // than that estimate puts in it (PipeWire's, asked for two blocks at once when
  // its server goes on after a stop, holds a block more from then on), and a
  // stream that closes drops what it holds: so the program's last sound is
  // played whole before the close. Returns at once while no stream renders, and
  // as soon as the stream stops rendering.
  void awaitPlayedOut();

  // Device thread. What to do next with the stream: kOpen, then attach() or
  // openFailed(); kClose (the stream renders silence from now on), then
  // streamClosed().
  StreamAction nextStreamAction();
  // The open succeeded: a stream at `rate` that still has `latencySamples` to
  // play when render() is called; `lost` (may be empty) is asked by the
  // conductor at every look. render() may be called from the first call on,
  // and not before.
  void attach(uint32_t rate, uint64_t latencySamples, std::function<bool()> lost = {});
  void openFailed();
  // The close asked for has ended: render() is not called any more.
  void streamClosed();
  // The device's request for the next `count` samples. Takes no lock and
  // never waits. One thread at a time.
  void render(float* out, size_t count);

  // render()'s thread: whether render() of `count` samples now would render
  // only samples already decided (no silence for want of them).
  bool decidedFor(size_t count) const;

  // The listener that feeds the stream's renderer; the clock must report to it.
  SpeakerListener& streamSpeaker() { return speakerListener_; }

  // For tests and measurements.
  bool streamRenders() const;  // the conductor times the clock by the stream
  StreamPhase streamPhase() const;
  // The program thread is blocked in a wait for what is heard, and that wait
  // is not over: once it is, a program woken but not yet run no longer counts.
  bool programAwaitsHeard() const;
  uint64_t renderedSamples() const;   // on the timeline's sample scale
  uint64_t lastRenderFrom() const;    // where the last render() began on it
  uint64_t handovers() const;         // the stream stopped rendering the timeline
  uint64_t takeovers() const;         // a stream began rendering it
  uint64_t lastHandoverUnit() const;  // the clock's next unit then
  uint64_t lastTakeoverUnit() const;  // the unit the first sample rendered then begins
  // How far the clock was decided past what render() had reached when the
  // stream last stopped rendering.
  uint64_t lagUnits() const;
  uint64_t starvedSamples() const;  // silence rendered because nothing was decided
  uint64_t conductorWakeUps() const;

 private:
  // The clock's speaker changes, into the renderer's feed, and the first one
  // since the start from released while no stream renders.
  class StreamSpeaker final : public SpeakerListener {
   public:
    explicit StreamSpeaker(StreamClockDriver& owner) : owner_(owner) {}
    void speakerChanged(uint64_t unit, uint16_t divisor) override;

   private:
    StreamClockDriver& owner_;
  };
  // Where the last render() stood, written by render() alone, read by the
  // others as a whole.
  struct RenderMark {
    uint64_t ns = 0;     // when it began
    uint64_t from = 0;   // its first sample
    uint64_t end = 0;    // the first sample after what it rendered
    uint64_t block = 0;  // the samples asked for
  };
  class MarkCell {
   public:
    void store(const RenderMark& m);
    RenderMark load() const;

   private:
    std::atomic<uint64_t> seq_{0};
    std::atomic<uint64_t> ns_{0}, from_{0}, end_{0}, block_{0};
  };

  using Lock = std::unique_lock<std::mutex>;
  static constexpr uint64_t kNoUnit = UINT64_MAX;
  // A stream that takes the rendering at most this far (about 0.22 s) after
  // the first change since the clock's start renders from that change; later
  // than that, it joins a lead behind the clock.
  static constexpr uint64_t kMaxLagUnits = 128;
  static constexpr size_t kFeedEvents = 4096;

  bool needsUnits() const { return running_ || pendingWake_; }
  void askDevice();    // lock held: wakes the device thread if the life has work
  void lifeChanged();  // lock held: after every transition of life_
  void kick();         // lock held: the conductor plans again
  // The renderer's side (render()'s thread only).
  // Begins the rendering afresh, at `minFrom` or later.
  void takeRendering(size_t count, uint64_t minFrom);
  uint64_t renderDecided(float* out, size_t count);
  // How far behind what is decided a stream that takes the rendering with
  // blocks of `count` begins: what the device holds, two blocks and the lead.
  uint64_t behindUnits(size_t count) const;
  // The conductor's side.
  void conduct();
  // A delivering stream has taken the rendering since it was last offered afresh.
  bool streamHasTaken() const;
  void followStream(uint64_t nowNs);
  void handToTimer(uint64_t nowNs);
  void handBatch();  // handNext, and while the stream paces, the rest of a batch
  void handNext();
  uint64_t dueNs(uint64_t unit) const;  // when `unit` is to be decided
  uint64_t timerNext(uint64_t nowNs) const;
  void releasedStep(Lock& lock, uint64_t nowNs);
  uint64_t watchDeadline(uint64_t nowNs) const;
  void waitUntil(Lock& lock, uint64_t ns);
  // The program's waits.
  bool heard(uint64_t sample) const;
  uint64_t heardNs(uint64_t sample) const;  // when the device plays `sample`
  void awaitHeardOr(Lock& lock, uint64_t sample, uint64_t runsDry);
  bool heardWaitOver(uint64_t sample, uint64_t runsDry) const;
  uint64_t reserveUnits() const;
  uint64_t leadSamples(uint64_t block) const;

  TimeSource& time_;
  float amplitude_;
  StreamTiming timing_;
  StreamDevice* device_;
  StreamSpeaker speakerListener_{*this};
  SoundClock* clock_ = nullptr;
  SpeakerFeed feed_{kFeedEvents};

  // Shared with render() through atomics alone.
  std::atomic<bool> delivering_{false};  // render() may render
  std::atomic<uint64_t> epoch_{0};       // moved on each time a stream is to take the rendering
  std::atomic<uint64_t> takenEpoch_{UINT64_MAX};  // the epoch render() took the rendering in
  std::atomic<uint64_t> backlogFrom_{kNoUnit};    // see StreamSpeaker
  std::atomic<uint64_t> renderCalls_{0};
  std::atomic<uint64_t> position_{0};  // the next sample render() writes, on the timeline's scale
  std::atomic<uint64_t> takeovers_{0};
  std::atomic<uint64_t> lastTakeoverUnit_{0};
  std::atomic<uint64_t> starved_{0};
  MarkCell mark_;
  // render()'s own; attach() sets them while render() is not called.
  std::unique_ptr<BlepTable> table_;
  std::optional<SquareWave> wave_;
  uint32_t renderRate_ = 0;
  uint64_t renderLatency_ = 0;  // latencySamples_, for render()
  uint64_t seenEpoch_ = UINT64_MAX;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // conductor and awaitHeard
  // Guarded by mutex_:
  bool stopped_ = false;
  bool running_ = false;        // the clock runs: every unit goes to onUnit
  bool pendingWake_ = false;    // wake() since the clock last reported released
  bool streamRenders_ = false;  // the conductor's view: paced by the stream
  bool backlogOpen_ = false;    // the clock left released while no stream renders
  bool timerCounting_ = false;  // the timer hands units one after another from next_
  uint64_t lostLookNs_ = 0;     // when the device was last asked whether it is lost
  uint64_t kicks_ = 0;
  int heardWaiters_ = 0;
  uint64_t heardSample_ = 0;         // what the waiting program waits to be heard
  uint64_t heardRunsDry_ = kNoUnit;  // and the unit its wait ends short of
  uint64_t runsDry_ = kNoUnit;
  uint64_t next_ = 0;  // the next unit the conductor hands
  uint64_t lastHandNs_ = 0;
  ShiftedTimeline timer_;  // the timer's timeline, from where the stream left it
  StallWatch stall_{0};
  uint64_t releasedSince_ = 0;
  bool releasedHold_ = false;  // releasedSince_ counts
  uint64_t wakeUps_ = 0;
  // The stream.
  StreamLife life_;
  uint32_t rate_ = 0;
  uint64_t latencySamples_ = 0;
  std::function<bool()> deviceLost_;
  // Counts, for tests.
  uint64_t handovers_ = 0;
  uint64_t lastHandoverUnit_ = 0;
  uint64_t lag_ = 0;

  std::thread conductor_;
};

}  // namespace dulk
